#include "irc/sasl_login.h"

#include <algorithm>
#include <cstdint>

#include "storage/ascii.h"

namespace qm {

namespace {

// RFC 4616: authorisation identity (empty: the same), account, password.
std::string PlainCredentials(const std::string& user, const std::string& password) {
    std::string credentials;
    credentials.push_back('\0');
    credentials += user;
    credentials.push_back('\0');
    credentials += password;
    return credentials;
}

// ":server CAP <nick> <subcommand> [*] :<capabilities>": the words after the
// subcommand's final parameter.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        if (end > at) words.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

// "sasl" or, from servers speaking CAP 302, "sasl=PLAIN,EXTERNAL".
bool NamesSasl(const std::string& capability) {
    return EqualsIgnoreCase(capability, "sasl") || StartsWithIgnoreCase(capability, "sasl=");
}

SaslLogin::Step Failure(std::string why) { return {{}, std::move(why)}; }

}  // namespace

SaslLogin::SaslLogin(std::string user, std::string password)
    : user_(std::move(user)), password_(std::move(password)) {}

SaslLogin::Step SaslLogin::OnCap(const IrcMessage& msg) {
    const std::string& subcommand = msg.Param(3);
    if (EqualsIgnoreCase(subcommand, "LS")) {
        // "LS * :..." says that more lines follow.
        const bool more = msg.Param(4) == "*";
        for (auto& word : Words(more ? msg.Param(5) : msg.Param(4))) offered_.push_back(std::move(word));
        if (more || requested_) return {};
        if (std::none_of(offered_.begin(), offered_.end(), NamesSasl))
            return Failure("the server offers no SASL login");
        requested_ = true;
        return {{"CAP REQ :sasl"}, std::nullopt};
    }
    if (EqualsIgnoreCase(subcommand, "ACK")) {
        const auto acked = Words(msg.Param(4));
        if (std::any_of(acked.begin(), acked.end(), NamesSasl)) return {{"AUTHENTICATE PLAIN"}, std::nullopt};
        return {};
    }
    if (EqualsIgnoreCase(subcommand, "NAK")) return Failure("the server refused the SASL capability");
    return {};
}

SaslLogin::Step SaslLogin::OnAuthenticate(const IrcMessage& msg) {
    if (msg.Param(2) != "+") return {};
    constexpr std::size_t kChunk = 400;
    const std::string encoded = Base64(PlainCredentials(user_, password_));
    Step step;
    for (std::size_t at = 0; at < encoded.size(); at += kChunk)
        step.send.push_back("AUTHENTICATE " + encoded.substr(at, kChunk));
    // A last chunk of exactly 400 characters would leave the server waiting
    // for more; "+" says there is none.
    if (encoded.size() % kChunk == 0) step.send.push_back("AUTHENTICATE +");
    return step;
}

SaslLogin::Step SaslLogin::OnNumeric(int numeric, const IrcMessage& msg) {
    // The last parameter is the server's own words.
    const auto said = [&] {
        for (std::size_t slot = IrcMessage::kSlots - 1; slot >= 3; --slot)
            if (!msg.Param(slot).empty()) return msg.Param(slot);
        return msg.Param(2);
    };
    switch (numeric) {
        case 903:  // logged in
            loggedIn_ = true;
            return {{"CAP END"}, std::nullopt};
        case 902:                                        // the account is locked
        case 904:                                        // wrong account or password
        case 905:                                        // credentials too long
        case 906: return Failure(said());                // aborted
        default: return {};  // 900 (logged in as), 907 (already), 908 (mechanisms)
    }
}

std::string Base64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string encoded;
    encoded.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        const std::size_t left = std::min<std::size_t>(3, bytes.size() - at);
        std::uint32_t group = 0;
        for (std::size_t i = 0; i < 3; ++i)
            group = (group << 8) | (i < left ? static_cast<unsigned char>(bytes[at + i]) : 0u);
        for (std::size_t i = 0; i < 4; ++i)
            encoded.push_back(i <= left ? kAlphabet[(group >> (18 - 6 * i)) & 0x3F] : '=');
    }
    return encoded;
}

}  // namespace qm
