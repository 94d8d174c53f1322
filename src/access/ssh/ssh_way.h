#pragma once
// The SSH way in: a connection on the SSH port becomes an SSH session whose
// one "session" channel carries the user's terminal. Authentication asks
// nothing: a listed public key is accepted (and may log its nickname in
// without the password), any client is let in by keyboard-interactive with
// no questions, and the chat's own login follows inside the session. The
// handshakes run on a worker thread (HandshakeWorker), only so many at
// once (SshStartups).
#include <libssh/server.h>

#include <memory>
#include <mutex>

#include "net/handshake_worker.h"
#include "access/ssh/ssh_host_key.h"
#include "access/ssh/ssh_key_list.h"
#include "access/ssh/ssh_session.h"
#include "access/ssh/ssh_startups.h"
#include "access/way_in.h"

namespace qm {

inline constexpr std::string_view kSshLabel = "ssh";

// The key list the way and its sessions share: a list read again replaces
// it for sessions already open too, so that a key removed from the file no
// longer logs anyone in. Handshakes read it on their worker thread, so each
// reader takes the list in force as a whole.
class SshKeys {
public:
    std::shared_ptr<const SshKeyList> Current() const {
        std::lock_guard lock(mutex_);
        return list_;
    }
    void Replace(SshKeyList list) {
        auto replacement = std::make_shared<const SshKeyList>(std::move(list));
        std::lock_guard lock(mutex_);
        list_ = std::move(replacement);
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const SshKeyList> list_ = std::make_shared<const SshKeyList>();
};

class SshWay final : public WayIn {
public:
    // Handshakes run on `handshakes`, a worker the way shares with others.
    explicit SshWay(std::shared_ptr<HandshakeWorker> handshakes);

    std::string_view Label() const override { return kSshLabel; }
    // A session on the connection (with no host key yet, one that closes at
    // once); past the caps on handshakes under way, the connection is closed.
    void Accept(OutputScheduler& scheduler, boost::asio::ip::tcp::socket socket, AdmitSession admit) override;

    // The key the next sessions present; sessions already open keep theirs.
    void SetHostKey(const SshHostKey& key);
    bool HasHostKey() const { return bind_ != nullptr; }
    void SetKeys(SshKeyList list) { keys_->Replace(std::move(list)); }
    std::shared_ptr<const SshKeyList> Keys() const { return keys_->Current(); }
    // Handshakes under way at once, server-wide and from one address group
    // (0: no cap).
    void SetMostStartups(int most, int perAddress) { startups_->SetMost(most, perAddress); }
    // How long the next sessions may take to authenticate.
    void SetLoginGrace(std::chrono::milliseconds grace) { grace_ = grace; }

private:
    struct BindFree {
        void operator()(ssh_bind bind) const { ssh_bind_free(bind); }
    };
    std::unique_ptr<std::remove_pointer_t<ssh_bind>, BindFree> bind_;
    std::shared_ptr<SshKeys> keys_ = std::make_shared<SshKeys>();
    std::shared_ptr<SshStartups> startups_ = std::make_shared<SshStartups>();
    std::chrono::milliseconds grace_ = SshSession::kLoginGrace;
    // Sessions hold it weakly: it ends with the ways, finishing the
    // handshakes still under way.
    std::shared_ptr<HandshakeWorker> worker_;
};

}  // namespace qm
