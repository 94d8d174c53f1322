#include "access/ssh/ssh_way.h"

#include "access/ssh/ssh_session.h"
#include "net/address_group.h"
#include "net/address_text.h"

namespace qm {

namespace {

// Elliptic-curve exchanges only: a client that picks classic Diffie-Hellman
// (group 14, 16 or 18) makes the server compute a large modular power for
// numbers it never had to compute itself.
constexpr const char* kKeyExchanges = "curve25519-sha256,curve25519-sha256@libssh.org,ecdh-sha2-nistp256";

// The signatures the host key can make, for the offer: an RSA key signs
// with SHA-2 only, never SHA-1.
const char* HostKeyAlgorithms(ssh_key key) {
    switch (ssh_key_type(key)) {
    case SSH_KEYTYPE_ED25519: return "ssh-ed25519";
    case SSH_KEYTYPE_RSA: return "rsa-sha2-512,rsa-sha2-256";
    case SSH_KEYTYPE_ECDSA_P256: return "ecdsa-sha2-nistp256";
    case SSH_KEYTYPE_ECDSA_P384: return "ecdsa-sha2-nistp384";
    case SSH_KEYTYPE_ECDSA_P521: return "ecdsa-sha2-nistp521";
    default: return nullptr;
    }
}

}  // namespace

SshWay::SshWay(std::shared_ptr<HandshakeWorker> handshakes) : worker_(std::move(handshakes)) {}

void SshWay::SetHostKey(const SshHostKey& key) {
    decltype(bind_) bind(ssh_bind_new());
    if (!bind) throw SshSetupError("Cannot set up an SSH server (out of memory).");
    // The server is configured here alone: a system-wide libssh server
    // configuration file must not add host keys or methods behind its back.
    bool processConfig = false;
    ssh_bind_options_set(bind.get(), SSH_BIND_OPTIONS_PROCESS_CONFIG, &processConfig);
    SshKey copy = key.Copy();
    const char* hostKeyAlgorithms = HostKeyAlgorithms(copy.get());
    if (!hostKeyAlgorithms)
        throw SshSetupError(std::string("Cannot use the SSH host key: a ") + ssh_key_type_to_char(ssh_key_type(copy.get())) +
                            " key is not offered (use Ed25519, ECDSA or RSA).");
    if (ssh_bind_options_set(bind.get(), SSH_BIND_OPTIONS_KEY_EXCHANGE, kKeyExchanges) != SSH_OK ||
        ssh_bind_options_set(bind.get(), SSH_BIND_OPTIONS_HOSTKEY_ALGORITHMS, hostKeyAlgorithms) != SSH_OK)
        throw SshSetupError(std::string("Cannot set up an SSH server: ") + ssh_get_error(bind.get()));
    // The bind owns the key once it has taken it.
    if (ssh_bind_options_set(bind.get(), SSH_BIND_OPTIONS_IMPORT_KEY, copy.get()) != SSH_OK)
        throw SshSetupError(std::string("Cannot use the SSH host key: ") + ssh_get_error(bind.get()));
    (void)copy.release();
    bind_ = std::move(bind);
}

void SshWay::Accept(OutputScheduler& scheduler, boost::asio::ip::tcp::socket socket, AdmitSession admit) {
    boost::system::error_code ec;
    const auto peer = socket.remote_endpoint(ec);
    if (ec) return;  // the peer is already gone
    const std::string group = AddressGroup(AddressText(peer.address()));
    // Past the caps: closed before the key exchange costs anything.
    if (!startups_->Arrive(group)) return;
    admit(std::make_shared<SshSession>(scheduler, std::move(socket), bind_.get(), keys_, worker_,
                                       SshStartupPlace(startups_, group), grace_),
          peer);
}

}  // namespace qm
