/*
 * Loads a PEM certificate chain and private key into one OpenSSL server context, keeps the
 * certificate's SHA-256 fingerprint, and hands out extra references to that context for Asio
 * streams. A separate function makes a new key and a self-signed certificate and returns both as
 * PEM text. The constructor builds the context step by step and frees it by hand before each
 * throw, because a constructor that throws never reaches the destructor. OpenSslReason both reads
 * and empties the thread's error queue, so each message comes from the step that just failed.
 */
#include "net/tls_server_context.h"

#include <boost/asio/ssl/context.hpp>
#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <memory>

namespace qm {

namespace {

// Lets unique_ptr call an OpenSSL free function chosen at compile time, so the aliases below
// release the key, certificate and memory BIO on every throw in MakeSelfSignedPem.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// OpenSSL's reason for the last failure, and an empty queue after it.
std::string OpenSslReason() {
    // Takes the most recently queued error, then clears the whole queue so that a later step's
    // failure is not mixed up with this one.
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    if (code == 0) return "unknown error";
    // A system error, such as a file that cannot be opened, carries errno as its reason, so the
    // standard generic category supplies the text, for example "No such file or directory".
    if (ERR_SYSTEM_ERROR(code)) return std::generic_category().message(ERR_GET_REASON(code));
    const char* reason = ERR_reason_error_string(code);
    // A code with no registered reason text is shown in hexadecimal, so code 0x1234 becomes "error
    // 0x1234".
    return reason ? reason : fmt::format("error {:#x}", code);
}

// Returns an empty string when the digest cannot be taken, and the constructor stores whatever
// comes back.
std::string Sha256Fingerprint(X509* certificate) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (X509_digest(certificate, EVP_sha256(), digest.data(), &length) != 1) return {};
    std::string text;
    // Two upper-case hex digits per byte, joined by colons: bytes 0xAB and 0x0C give "AB:0C", and
    // the 32 bytes of SHA-256 give 95 characters.
    for (unsigned int i = 0; i < length; ++i) text += fmt::format("{}{:02X}", i == 0 ? "" : ":", digest[i]);
    return text;
}

}  // namespace

TlsServerContext::TlsServerContext(const std::filesystem::path& certificate, const std::filesystem::path& key) {
    // Starts from an empty queue so that OpenSslReason reports only a failure from this
    // constructor.
    ERR_clear_error();
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (!ctx_) throw TlsSetupError("TLS setup failed: " + OpenSslReason());
    // Handshakes older than TLS 1.2 are refused, and the upper bound is left to OpenSSL.
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    // A renegotiation the client starts costs the server a handshake for
    // every few bytes the client sends; no terminal client needs one.
    SSL_CTX_set_options(ctx_, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    // Output lives in the connection's own buffers until the socket takes
    // it, so OpenSSL may hand back a buffer of the first try's place.
    SSL_CTX_set_mode(ctx_, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
    // The certificate is loaded before the key, because SSL_CTX_check_private_key compares the key
    // with the certificate the context already holds; the reason is taken before the context is
    // freed.
    if (SSL_CTX_use_certificate_chain_file(ctx_, certificate.c_str()) != 1) {
        const std::string reason = OpenSslReason();
        SSL_CTX_free(ctx_);
        throw TlsSetupError(fmt::format("Cannot use the TLS certificate {}: {}", certificate.string(), reason));
    }
    // The || stops at a failed load, so a key that loads but does not match the certificate fails
    // in the check and gets the same message naming the key file.
    if (SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM) != 1 || SSL_CTX_check_private_key(ctx_) != 1) {
        const std::string reason = OpenSslReason();
        SSL_CTX_free(ctx_);
        throw TlsSetupError(fmt::format("Cannot use the TLS key {}: {}", key.string(), reason));
    }
    // SSL_CTX_get0_certificate lends the certificate without a new reference, so nothing is freed
    // here.
    fingerprint_ = Sha256Fingerprint(SSL_CTX_get0_certificate(ctx_));
}

// This drops only this object's reference, and each context made by AsioContext holds its own, so
// the SSL_CTX lives until the last holder goes.
TlsServerContext::~TlsServerContext() { SSL_CTX_free(ctx_); }

bool TlsServerContext::Names(std::string_view host) const {
    X509* certificate = SSL_CTX_get0_certificate(ctx_);
    // A null certificate or an empty host is refused before OpenSSL is asked; flags 0 keep
    // OpenSSL's default matching, and only a return of 1 counts as a match.
    return certificate && !host.empty() && X509_check_host(certificate, host.data(), host.size(), 0, nullptr) == 1;
}

std::shared_ptr<boost::asio::ssl::context> TlsServerContext::AsioContext() const {
    // Asio's context owns one reference, ours another.
    SSL_CTX_up_ref(ctx_);
    // Every call raises the count once more, so each Asio context made here can be destroyed
    // independently of this object and of the others.
    return std::make_shared<boost::asio::ssl::context>(ctx_);
}

std::string MakeSelfSignedPem(const std::string& commonName) {
    ERR_clear_error();
    // Each failure names its step along with OpenSSL's reason, and the unique_ptr owners free
    // whatever was already made before the throw.
    const auto fail = [](const char* step) { return TlsSetupError(fmt::format("Cannot make a TLS certificate ({}): {}", step, OpenSslReason())); };
    Key key(EVP_EC_gen("P-256"));
    if (!key) throw fail("key");
    Certificate cert(X509_new());
    if (!cert) throw fail("certificate");
    X509_set_version(cert.get(), 2);  // v3, for the extensions
    // A random serial: browsers and clients refuse two certificates of one
    // issuer and serial, and every new data directory makes its own.
    std::array<unsigned char, 16> serial{};
    if (RAND_bytes(serial.data(), static_cast<int>(serial.size())) != 1) throw fail("serial");
    serial[0] &= 0x7f;  // positive
    // BN_bin2bn reads the bytes big-endian; the BIGNUM only bridges to the certificate's own
    // serial and is freed whether or not the copy worked.
    BIGNUM* number = BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr);
    const bool serialSet = number && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
    BN_free(number);
    if (!serialSet) throw fail("serial");
    // Ten years of 365-day years is 315,360,000 seconds.
    constexpr long kTenYears = 10L * 365 * 24 * 3600;
    // Valid from an hour ago, so a client whose clock runs a little behind does not see a
    // certificate that is not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), kTenYears);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                               -1, -1, 0);
    // Issuer and subject are the same name, which together with the signature below makes the
    // certificate self-signed.
    X509_set_issuer_name(cert.get(), name);
    X509_set_pubkey(cert.get(), key.get());
    X509V3_CTX ext;
    X509V3_set_ctx_nodb(&ext);
    X509V3_set_ctx(&ext, cert.get(), cert.get(), nullptr, nullptr, 0);
    const std::string altNames = "DNS:" + commonName + ",DNS:localhost,IP:127.0.0.1,IP:::1";
    for (const auto& [nid, value] : {std::pair{NID_basic_constraints, std::string("critical,CA:FALSE")},
                                     std::pair{NID_subject_alt_name, altNames}}) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ext, nid, value.c_str());
        if (!extension) throw fail("extension");
        X509_add_ext(cert.get(), extension, -1);
        X509_EXTENSION_free(extension);
    }
    // X509_sign returns the signature's size, so here 0 marks failure rather than 1 marking
    // success.
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) throw fail("signature");
    Bio out(BIO_new(BIO_s_mem()));
    // The key is written unencrypted (no cipher, no password) ahead of the certificate, both into
    // the same memory BIO.
    if (!out || PEM_write_bio_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
        PEM_write_bio_X509(out.get(), cert.get()) != 1)
        throw fail("PEM");
    char* data = nullptr;
    const long size = BIO_get_mem_data(out.get(), &data);
    // BIO_get_mem_data points into the BIO's own buffer, so the text is copied into the string
    // before out frees that buffer.
    return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace qm
