#pragma once
// The server side of an OpenSSL session's handshake, as the handshakes'
// worker drives it straight over the socket: for a session whose reads and
// writes are someone else's afterwards (Asio's TLS stream, which speaks to
// OpenSSL through BIOs of its own). The session's BIOs are set aside while
// the worker has it and are back before `finished` is told, and nothing is
// read past the handshake's last record.
#include <functional>

#include "net/handshake_worker.h"

// OpenSSL's own structure tags (as in <openssl/types.h>).
struct ssl_st;
struct bio_st;

namespace qm {

class SslHandshake final : public Handshake {
public:
    // Takes the session over from now on (call on the thread that owns it);
    // `finished` hears, on the worker, whether the handshake was done.
    SslHandshake(ssl_st* ssl, int fd, std::function<void(bool done)> finished);
    SslHandshake(const SslHandshake&) = delete;
    SslHandshake& operator=(const SslHandshake&) = delete;

    int Descriptor() const override { return fd_; }
    bool WantsWrite() const override { return wantsWrite_; }
    Progress Advance() override;
    void Finish(bool done) override;

private:
    ssl_st* ssl_;
    int fd_;
    // The session's own BIO, while a socket BIO stands in for it.
    bio_st* own_;
    bool wantsWrite_ = false;
    std::function<void(bool done)> finished_;
};

}  // namespace qm
