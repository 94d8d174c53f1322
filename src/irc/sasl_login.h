#pragma once
// Logging in with SASL PLAIN while registering, as networks that require an
// account ask for it (IRCv3 capability negotiation): "CAP LS 302" goes out
// before NICK and USER, which holds the registration; the server lists its
// capabilities, the client asks for "sasl", sends "AUTHENTICATE PLAIN" and,
// once the server answers "AUTHENTICATE +", the account and password; the
// server's 903 ends the negotiation with "CAP END", which lets the
// registration finish. Anything else (no SASL offered, the capability or
// the login refused) is a failure: the link must not go on unauthenticated.
#include <optional>
#include <string>
#include <vector>

#include "irc/irc_message.h"

namespace qm {

class SaslLogin {
public:
    // What a server line asks of the client.
    struct Step {
        std::vector<std::string> send;
        // Set when the login has failed, with why (the server's words where
        // it gave some); the connection must end.
        std::optional<std::string> failure;
    };

    // Starts a login for `user` (the account) with `password`.
    SaslLogin(std::string user, std::string password);

    static constexpr const char* kOpening = "CAP LS 302";
    const std::string& User() const { return user_; }
    // The server said 903: the login succeeded.
    bool LoggedIn() const { return loggedIn_; }

    // "CAP" lines: LS (possibly over several lines), ACK, NAK.
    Step OnCap(const IrcMessage& msg);
    // "AUTHENTICATE +": the credentials, in chunks of 400 characters.
    Step OnAuthenticate(const IrcMessage& msg);
    // Whether `numeric` belongs to the login (900 to 908).
    static bool IsLoginNumeric(int numeric) { return numeric >= 900 && numeric <= 908; }
    Step OnNumeric(int numeric, const IrcMessage& msg);

private:
    std::string user_;
    std::string password_;
    // Capabilities listed so far in a multi-line LS.
    std::vector<std::string> offered_;
    bool requested_ = false;
    bool loggedIn_ = false;
};

// The standard base64 alphabet, padded.
std::string Base64(std::string_view bytes);

}  // namespace qm
