#pragma once
// The SSH way in: a connection on the SSH port becomes an SSH session whose
// one "session" channel carries the user's terminal. Authentication asks
// nothing: a listed public key is accepted (and may log its nickname in
// without the password), any client is let in by keyboard-interactive with
// no questions, and the chat's own login follows inside the session.
#include <libssh/server.h>

#include <memory>

#include "access/ssh/ssh_host_key.h"
#include "access/ssh/ssh_key_list.h"
#include "access/way_in.h"

namespace qm {

inline constexpr std::string_view kSshLabel = "ssh";

// The key list the way and its sessions share: a list read again replaces
// it for sessions already open too, so that a key removed from the file no
// longer logs anyone in.
struct SshKeys {
    SshKeyList list;
};

class SshWay final : public SessionWay {
public:
    SshWay();

    std::string_view Label() const override { return kSshLabel; }
    // A session on the connection; with no host key yet, one that closes at once.
    std::shared_ptr<TerminalSession> Open(OutputScheduler& scheduler, boost::asio::ip::tcp::socket socket) override;

    // The key the next sessions present; sessions already open keep theirs.
    void SetHostKey(const SshHostKey& key);
    bool HasHostKey() const { return bind_ != nullptr; }
    void SetKeys(SshKeyList list) { keys_->list = std::move(list); }
    const SshKeyList& Keys() const { return keys_->list; }

private:
    struct BindFree {
        void operator()(ssh_bind bind) const { ssh_bind_free(bind); }
    };
    std::unique_ptr<std::remove_pointer_t<ssh_bind>, BindFree> bind_;
    std::shared_ptr<SshKeys> keys_ = std::make_shared<SshKeys>();
};

}  // namespace qm
