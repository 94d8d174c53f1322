/*
 * Builds the IRC link's values from the preference store, each key read over the struct's own
 * default, and splits a port text into its number and a TLS flag.
 */
#include "storage/irc_link_settings.h"

#include <charconv>

#include "storage/preferences.h"

namespace qm {

IrcLinkSettings ReadIrcLinkSettings(const PreferenceStore& store) {
    IrcLinkSettings s;
    s.Nick = store.GetText("Nick", s.Nick);
    s.AltNick = store.GetText("AltNick", s.AltNick);
    s.UserID = store.GetText("UserID", s.UserID);
    s.UserInfo = store.GetText("UserInfo", s.UserInfo);
    s.Server = store.GetText("Server", s.Server);
    s.Port = store.GetText("Port", s.Port);
    s.Channel = store.GetText("Channel", s.Channel);
    // Only "true", "1", "false" or "0" change the flag; any other text, or a missing key, leaves
    // it false.
    s.ChannelSpy = store.GetBool("BiDir", s.ChannelSpy);
    s.TlsFingerprint = store.GetText("TlsFingerprint", s.TlsFingerprint);
    s.IrcPassword = store.GetText("IrcPassword", s.IrcPassword);
    s.SaslUser = store.GetText("SaslUser", s.SaslUser);
    s.SaslPassword = store.GetText("SaslPassword", s.SaslPassword);
    // The whole text must be a non-negative number of milliseconds. "1500" gives 1.5 s, while
    // "1500ms", "-5" or an empty value keep the 2000 ms default.
    if (const auto interval = store.Get("IrcSendInterval")) {
        long long ms = 0;
        const auto* end = interval->data() + interval->size();
        const auto [ptr, ec] = std::from_chars(interval->data(), end, ms);
        if (ec == std::errc() && ptr == end && ms >= 0) s.SendInterval = std::chrono::milliseconds(ms);
    }
    return s;
}

IrcPort ParseIrcPort(const std::string& port) {
    // "+6697" gives {"6697", true}, "6697" gives {"6697", false}, and "+" alone gives an empty
    // number with TLS set; the number itself is not checked.
    if (!port.empty() && port.front() == '+') return {port.substr(1), true};
    return {port, false};
}

}  // namespace qm
