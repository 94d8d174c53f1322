#include "net/ssl_handshake.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <utility>

namespace qm {

SslHandshake::SslHandshake(ssl_st* ssl, int fd, std::function<void(bool done)> finished)
    : ssl_(ssl), fd_(fd), own_(SSL_get_rbio(ssl)), finished_(std::move(finished)) {
    // Ours until it goes back: SSL_set_bio lets go of the session's two
    // references (read and write) to it.
    BIO_up_ref(own_);
    BIO* socket = BIO_new_socket(fd, BIO_NOCLOSE);
    SSL_set_bio(ssl_, socket, socket);
    SSL_set_accept_state(ssl_);
}

Handshake::Progress SslHandshake::Advance() {
    ERR_clear_error();
    const int rc = SSL_do_handshake(ssl_);
    if (rc == 1) return Progress::kDone;
    switch (SSL_get_error(ssl_, rc)) {
    case SSL_ERROR_WANT_READ: wantsWrite_ = false; return Progress::kWaiting;
    case SSL_ERROR_WANT_WRITE: wantsWrite_ = true; return Progress::kWaiting;
    default: return Progress::kFailed;
    }
}

void SslHandshake::Finish(bool done) {
    // The error queue is the worker's own; nothing of it concerns the loop.
    ERR_clear_error();
    // Hands our reference back and frees the socket BIO (not the socket).
    SSL_set_bio(ssl_, own_, own_);
    auto finished = std::move(finished_);
    finished(done);
}

}  // namespace qm
