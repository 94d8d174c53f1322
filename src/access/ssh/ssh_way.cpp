#include "access/ssh/ssh_way.h"

#include "access/ssh/ssh_session.h"

namespace qm {

SshWay::SshWay() = default;

void SshWay::SetHostKey(const SshHostKey& key) {
    decltype(bind_) bind(ssh_bind_new());
    if (!bind) throw SshSetupError("Cannot set up an SSH server (out of memory).");
    // The server is configured here alone: a system-wide libssh server
    // configuration file must not add host keys or methods behind its back.
    bool processConfig = false;
    ssh_bind_options_set(bind.get(), SSH_BIND_OPTIONS_PROCESS_CONFIG, &processConfig);
    SshKey copy = key.Copy();
    // The bind owns the key once it has taken it.
    if (ssh_bind_options_set(bind.get(), SSH_BIND_OPTIONS_IMPORT_KEY, copy.get()) != SSH_OK)
        throw SshSetupError(std::string("Cannot use the SSH host key: ") + ssh_get_error(bind.get()));
    (void)copy.release();
    bind_ = std::move(bind);
}

std::shared_ptr<TerminalSession> SshWay::Open(OutputScheduler& scheduler, boost::asio::ip::tcp::socket socket) {
    return std::make_shared<SshSession>(scheduler, std::move(socket), bind_.get(), keys_);
}

}  // namespace qm
