#pragma once
// The server's SSH host key: Ed25519, made once and kept in a file of the
// owner's only, so that clients that trusted it on their first connection
// keep trusting the server. Its fingerprint is what a user compares with
// what the client shows on that first connection.
#include <libssh/libssh.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace qm {

// The host key file cannot be read, made or used; what() says which and why.
class SshSetupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct SshKeyFree {
    void operator()(ssh_key key) const { ssh_key_free(key); }
};
using SshKey = std::unique_ptr<std::remove_pointer_t<ssh_key>, SshKeyFree>;

class SshHostKey {
public:
    // The key in `file`; when the file does not exist and `make` is true, a
    // new key is made and written there first (Made() then says so).
    // Throws SshSetupError.
    static SshHostKey Load(const std::filesystem::path& file, bool make);

    // OpenSSH's form: "SHA256:" and the unpadded base64 of the digest.
    const std::string& Fingerprint() const { return fingerprint_; }
    bool Made() const { return made_; }
    // A copy of the private key, for a server to own.
    SshKey Copy() const;

private:
    std::string privateKey_;  // as the file holds it
    std::string fingerprint_;
    bool made_ = false;
};

}  // namespace qm
