/*
 * Tests TlsFilter, a client-side TLS layer that turns plaintext into ciphertext for the socket and
 * ciphertext read from it back into plaintext. Most tests play the server with OpenSSL over memory
 * BIOs; two also drive the openssl command-line tool. A set of test certificates built once
 * (self-signed, a CA, a leaf it issued, an expired leaf) feeds TestServer, and Pump shuttles bytes
 * between it and the filter until both go quiet. The tests call the filter in one order: ToNetwork
 * may queue plaintext even before Start, TakeOutgoing drains ciphertext, FromNetwork feeds
 * received bytes and appends plaintext, and Shutdown ends sending.
 */
#include "net/tls_filter.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scratch_dir.h"

namespace qm {
namespace {

using State = TlsFilter::State;

// Deleters so unique_ptr releases OpenSSL objects with OpenSSL's own free functions rather than
// delete.
struct PKeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
using PKeyPtr = std::unique_ptr<EVP_PKEY, PKeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Owns a key and the certificate made for it; moving a Credentials moves both owners, and copying
// is impossible because the unique_ptr members are move-only.
struct Credentials {
    PKeyPtr key;
    X509Ptr cert;
};

// Seconds per day, multiplied by a day count to give X509_gmtime_adj its offset, e.g. -10 * kDay =
// -864000 seconds.
constexpr long kDay = 24 * 60 * 60;

// Builds one extension from OpenSSL's configuration-string syntax, with the issuer and subject set
// in the context so values such as "hash" and "keyid:always" can be worked out from the
// certificates.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    // ASSERT returns only from this helper: the failure is recorded with the offending value, and
    // MakeCertificate goes on without that extension.
    ASSERT_NE(ext, nullptr) << value;
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate for `cn`, signed by `issuer` (self-signed when there is
// none), valid from `fromDays` to `untilDays` days from now.
Credentials MakeCertificate(const char* cn, const char* altNames, bool isCa, const Credentials* issuer,
                            long fromDays = -1, long untilDays = 2) {
    // Shared across calls, so every certificate made in the process gets its own serial; TestPki's
    // four members take 1 to 4 in declaration order.
    static long serial = 1;
    // A fresh P-256 key for every certificate; this is the slow step that Pki() avoids repeating.
    Credentials made{PKeyPtr(EVP_EC_gen("P-256")), X509Ptr(X509_new())};
    X509* cert = made.cert.get();
    // Version is zero-based, so 2 means X.509 v3, the version that may carry the extensions added
    // below.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
    // Validity runs from now plus fromDays days to now plus untilDays days: the defaults give
    // yesterday to two days ahead, while -10 and -1 give a certificate that ended a day ago.
    X509_gmtime_adj(X509_getm_notBefore(cert), fromDays * kDay);
    X509_gmtime_adj(X509_getm_notAfter(cert), untilDays * kDay);
    X509_set_pubkey(cert, made.key.get());
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    // With no issuer the certificate signs itself, so its issuer name equals its own subject and
    // the extensions see it as both subject and issuer.
    X509* signer = issuer ? issuer->cert.get() : cert;
    X509_set_issuer_name(cert, X509_get_subject_name(signer));
    // Marked critical; CA:TRUE for the CA and for the self-signed certificate, CA:FALSE for the
    // leaves.
    AddExtension(cert, signer, NID_basic_constraints, isCa ? "critical,CA:TRUE" : "critical,CA:FALSE");
    AddExtension(cert, signer, NID_subject_key_identifier, "hash");
    AddExtension(cert, signer, NID_authority_key_identifier, "keyid:always");
    if (altNames) AddExtension(cert, signer, NID_subject_alt_name, altNames);
    // EXPECT rather than ASSERT because ASSERT cannot be used in a function returning a value;
    // signs with the issuer's key, or with its own key when self-signed.
    EXPECT_GT(X509_sign(cert, issuer ? issuer->key.get() : made.key.get(), EVP_sha256()), 0);
    return made;
}

// Made once: key generation is the slow part of these tests.
struct TestPki {
    // Self-signed, as `openssl req -x509` makes them (it marks them CA:TRUE).
    Credentials selfSigned = MakeCertificate("localhost", "DNS:localhost", true, nullptr);
    // Declared before leaf and expired, which take its address as issuer: members are initialized
    // in declaration order, so it is complete by then.
    Credentials ca = MakeCertificate("Quillmoot Test CA", nullptr, true, nullptr);
    Credentials leaf = MakeCertificate("localhost", "DNS:localhost,IP:127.0.0.1", false, &ca);
    Credentials expired = MakeCertificate("localhost", "DNS:localhost", false, &ca, -10, -1);
};

// A function-local static, built on first use (thread-safe since C++11) and then shared by every
// test in the process.
const TestPki& Pki() {
    static const TestPki pki;
    return pki;
}

// Lower-case hex of the SHA-256 digest, two digits per byte, high nibble first: byte 0x3f gives
// "3f", and 32 bytes give 64 characters, the plain form a pin may take.
std::string Sha256Hex(X509* cert) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    X509_digest(cert, EVP_sha256(), digest, &length);
    std::string hex;
    static const char* digits = "0123456789abcdef";
    for (unsigned int i = 0; i < length; ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    return hex;
}

// Writes the certificate as PEM to dir/name; a failed open is recorded but the path is still
// returned, so the test goes on and shows the failure again when the file is loaded.
std::filesystem::path WritePem(const std::filesystem::path& dir, const char* name, X509* cert) {
    const auto path = dir / name;
    BIO* file = BIO_new_file(path.c_str(), "w");
    EXPECT_NE(file, nullptr);
    if (file) {
        PEM_write_bio_X509(file, cert);
        BIO_free(file);
    }
    return path;
}

// The exact reason the filter is expected to give when chain verification fails with `code`: a
// fixed prefix plus OpenSSL's text for that code.
std::string VerifyError(long code) {
    return std::string("TLS certificate verification failed: ") + X509_verify_cert_error_string(code);
}

// The server end, played with OpenSSL itself over memory BIOs.
class TestServer {
public:
    // `greeting` is sent the moment the handshake completes, as an IRC
    // server sends its first notices.
    explicit TestServer(const Credentials& creds, int maxVersion = 0, std::string greeting = "")
        : greeting_(std::move(greeting)) {
        // The server context takes the certificate and key from creds, which Pki() keeps alive for
        // the whole process.
        ctx_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(ctx_, creds.cert.get());
        SSL_CTX_use_PrivateKey(ctx_, creds.key.get());
        // Zero leaves OpenSSL's default version range; otherwise the server offers nothing newer
        // than maxVersion.
        if (maxVersion != 0) {
            SSL_CTX_set_max_proto_version(ctx_, maxVersion);
            // TLS 1.1 needs SHA-1, which the default security level refuses.
            if (maxVersion < TLS1_2_VERSION) SSL_CTX_set_security_level(ctx_, 0);
        }
        // in_ holds bytes from the client waiting to be read by the TLS engine; out_ collects what
        // the server has to send.
        ssl_ = SSL_new(ctx_);
        in_ = BIO_new(BIO_s_mem());
        out_ = BIO_new(BIO_s_mem());
        // An empty in_ then reads as "retry" rather than end of file, so running out of bytes
        // gives SSL_ERROR_WANT_READ instead of an unexpected-EOF failure.
        BIO_set_mem_eof_return(in_, -1);
        // ssl_ takes ownership of both BIOs, which is why the destructor frees only ssl_ and ctx_.
        SSL_set_bio(ssl_, in_, out_);
        // Puts the connection in the server role, so the first SSL_do_handshake waits for a
        // ClientHello.
        SSL_set_accept_state(ssl_);
    }
    ~TestServer() {
        SSL_free(ssl_);
        SSL_CTX_free(ctx_);
    }
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    // Queues the bytes, drives the handshake while it is unfinished, and once it is done reads
    // every decrypted byte into `received`. An empty call still gives the engine a turn. After a
    // failure bytes are queued but never processed again.
    void FromNetwork(std::string_view bytes) {
        if (!bytes.empty()) BIO_write(in_, bytes.data(), static_cast<int>(bytes.size()));
        if (failed_) return;
        if (!handshakeDone_) {
            // SSL_get_error reads OpenSSL's error queue, so it is cleared before the call it
            // judges and again afterwards so leftovers do not affect the next call.
            ERR_clear_error();
            const int result = SSL_do_handshake(ssl_);
            if (result != 1) {
                // WANT_READ only means more bytes are needed; any other outcome fails the server
                // for good.
                if (SSL_get_error(ssl_, result) != SSL_ERROR_WANT_READ) failed_ = true;
                ERR_clear_error();
                return;
            }
            handshakeDone_ = true;
            // Sent inside the same call that completes the handshake, so with TLS 1.2 it can share
            // the flight with the server's Finished.
            if (!greeting_.empty()) Send(greeting_);
        }
        char buffer[4096];
        // Falls through from the handshake into reading, so application data that arrived together
        // with the client's last handshake bytes is read in the same call.
        for (;;) {
            std::size_t got = 0;
            ERR_clear_error();
            if (SSL_read_ex(ssl_, buffer, sizeof buffer, &got) == 1) {
                received += std::string_view(buffer, got);
                continue;
            }
            // ret 0 matches SSL_read_ex's failure return; ZERO_RETURN means the client's
            // close_notify arrived.
            const int error = SSL_get_error(ssl_, 0);
            if (error == SSL_ERROR_ZERO_RETURN) peerClosed = true;
            else if (error != SSL_ERROR_WANT_READ) failed_ = true;
            ERR_clear_error();
            return;
        }
    }
    // Encrypts into out_ at once; nothing leaves until TakeOutgoing, and ASSERT here ends only
    // this helper.
    void Send(std::string_view bytes) {
        std::size_t written = 0;
        ASSERT_EQ(SSL_write_ex(ssl_, bytes.data(), bytes.size(), &written), 1);
    }
    // Queues the server's close_notify into out_ with a single call; it does not wait for the
    // client's.
    void Shutdown() { SSL_shutdown(ssl_); }
    // Copies everything pending in out_ and then resets the BIO, so the next call returns only
    // bytes produced after this one.
    std::string TakeOutgoing() {
        char* data = nullptr;
        const long size = BIO_get_mem_data(out_, &data);
        std::string bytes(data, static_cast<std::size_t>(size));
        (void)BIO_reset(out_);
        return bytes;
    }
    // The name the client asked for; empty when it sent none.
    std::string Sni() const {
        // On the server side this is the name from the client's SNI extension, or null when the
        // client sent none.
        const char* name = SSL_get_servername(ssl_, TLSEXT_NAMETYPE_host_name);
        return name ? name : "";
    }
    bool HandshakeDone() const { return handshakeDone_; }

    // All plaintext the client sent, in order; tests clear it between phases.
    std::string received;
    bool peerClosed = false;

private:
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    BIO* in_ = nullptr;
    BIO* out_ = nullptr;
    std::string greeting_;
    bool handshakeDone_ = false;
    // Once set, FromNetwork only queues bytes, so a refused client can never get plaintext
    // through.
    bool failed_ = false;
};

// A read size meaning "do not split": substr takes the rest, and from 0 the loop adds it once to
// reach the maximum without wrapping, which ends the loop.
constexpr std::size_t kWhole = std::numeric_limits<std::size_t>::max();

// Moves bytes both ways until neither side has anything to say, cutting
// every transfer into reads of at most `readSize` bytes as a socket may.
// The client's plaintext is appended to `toClient`.
void Pump(TlsFilter& client, TestServer& server, std::string& toClient, std::size_t readSize = kWhole) {
    // One round sends the client's output to the server and the server's output back; 100 rounds
    // bound a pair that never stops talking, which fails the test instead of hanging it.
    for (int round = 0; round < 100; ++round) {
        std::string clientBytes;
        client.TakeOutgoing(clientBytes);
        for (std::size_t at = 0; at < clientBytes.size(); at += readSize) {
            server.FromNetwork(std::string_view(clientBytes).substr(at, readSize));
        }
        // The server still gets a turn with no new bytes, so its handshake and read loop run even
        // when the client was silent this round.
        if (clientBytes.empty()) server.FromNetwork({});
        const std::string serverBytes = server.TakeOutgoing();
        for (std::size_t at = 0; at < serverBytes.size(); at += readSize) {
            client.FromNetwork(std::string_view(serverBytes).substr(at, readSize), toClient);
        }
        // HasOutgoing is checked because feeding the client server bytes may have made new output,
        // such as its Finished, after this round's TakeOutgoing.
        if (clientBytes.empty() && serverBytes.empty() && !client.HasOutgoing()) return;
    }
    ADD_FAILURE() << "the exchange never went quiet";
}

// Which server credentials a handshake case uses.
enum class Cert { kSelfSigned, kLeaf, kExpired };

const Credentials& CredentialsOf(Cert which) {
    switch (which) {
        case Cert::kSelfSigned: return Pki().selfSigned;
        case Cert::kLeaf: return Pki().leaf;
        case Cert::kExpired: return Pki().expired;
    }
    // Reached only for a value outside the enumerators.
    return Pki().selfSigned;
}

// Where the client's trust comes from: kSystem sets neither caFile nor caDir, and each of the
// others writes one test certificate to trust.
enum class Trust { kSystem, kSelfSignedFile, kCaFile, kCaDir };

struct HandshakeCase {
    std::string name;
    Cert cert;
    // Empty means no pin: the certificate is then judged by chain and host name.
    std::string pin;
    Trust trust;
    std::string host;
    std::string reason;  // empty: the handshake succeeds
    // Empty also when the client must not send SNI, as with an address for a host.
    std::string sni;     // what the server sees (on success)
};

// Each case pairs a server certificate, pin and trust with the expected reason or SNI. The cases
// show that a matching pin needs neither the name nor valid dates, that a pin must be the server's
// own certificate and not its issuer's, that addresses send no SNI, and that "localhost." reaches
// the server as "localhost".
std::vector<HandshakeCase> HandshakeCases() {
    const std::string selfFp = Sha256Hex(Pki().selfSigned.cert.get());
    const std::string leafFp = Sha256Hex(Pki().leaf.cert.get());
    const std::string caFp = Sha256Hex(Pki().ca.cert.get());
    // The mismatch reason names the fingerprint the server actually showed, in FormatFingerprint's
    // form.
    const auto pinMismatch = [](const std::string& got) {
        return "TLS certificate does not match the pinned fingerprint (got " + FormatFingerprint(got) + ")";
    };
    return {
        {"pin as openssl prints it matches a self-signed certificate", Cert::kSelfSigned,
         FormatFingerprint(selfFp), Trust::kSystem, "localhost", "", "localhost"},
        {"pin in lower case without colons; the name is not checked", Cert::kSelfSigned, selfFp, Trust::kSystem,
         "irc.example.net", "", "irc.example.net"},
        {"pin with an address sends no SNI", Cert::kSelfSigned, selfFp, Trust::kSystem, "127.0.0.1", "", ""},
        {"wrong pin", Cert::kSelfSigned, caFp, Trust::kSystem, "localhost", pinMismatch(selfFp), ""},
        {"pin of the issuing CA is not the server's certificate", Cert::kLeaf, caFp, Trust::kCaFile, "localhost",
         pinMismatch(leafFp), ""},
        {"a pinned certificate needs no valid dates: the pin is the trust",
         Cert::kExpired, Sha256Hex(Pki().expired.cert.get()), Trust::kSystem, "localhost", "", "localhost"},
        {"self-signed and not trusted", Cert::kSelfSigned, "", Trust::kSystem, "localhost",
         VerifyError(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT), ""},
        {"self-signed and given as the CA file", Cert::kSelfSigned, "", Trust::kSelfSignedFile, "localhost", "",
         "localhost"},
        {"self-signed, trusted, other host", Cert::kSelfSigned, "", Trust::kSelfSignedFile, "otherhost",
         VerifyError(X509_V_ERR_HOSTNAME_MISMATCH), ""},
        {"issued by an unknown CA", Cert::kLeaf, "", Trust::kSystem, "localhost",
         VerifyError(X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY), ""},
        {"issued by the CA file's CA", Cert::kLeaf, "", Trust::kCaFile, "localhost", "", "localhost"},
        {"issued by a CA from the CA directory", Cert::kLeaf, "", Trust::kCaDir, "localhost", "", "localhost"},
        {"a trailing dot is no part of the name", Cert::kLeaf, "", Trust::kCaFile, "localhost.", "", "localhost"},
        {"address in the certificate", Cert::kLeaf, "", Trust::kCaFile, "127.0.0.1", "", ""},
        {"other host", Cert::kLeaf, "", Trust::kCaFile, "otherhost", VerifyError(X509_V_ERR_HOSTNAME_MISMATCH), ""},
        {"a wildcard-free name is not a suffix match", Cert::kLeaf, "", Trust::kCaFile, "evil-localhost",
         VerifyError(X509_V_ERR_HOSTNAME_MISMATCH), ""},
        {"other address", Cert::kLeaf, "", Trust::kCaFile, "127.0.0.2", VerifyError(X509_V_ERR_IP_ADDRESS_MISMATCH),
         ""},
        {"expired", Cert::kExpired, "", Trust::kCaFile, "localhost", VerifyError(X509_V_ERR_CERT_HAS_EXPIRED), ""},
    };
}

// TlsClientConfig's fields are host, pin, caFile and caDir in that order; both CA fields start
// empty and at most one is set below.
TlsClientConfig ConfigFor(const HandshakeCase& c, const std::filesystem::path& dir) {
    TlsClientConfig config{c.host, c.pin, "", ""};
    switch (c.trust) {
        case Trust::kSystem: break;
        case Trust::kSelfSignedFile:
            // The self-signed certificate becomes the only trust anchor; the same scratch dir is
            // reused, so each case overwrites the file.
            config.caFile = WritePem(dir, "self.pem", Pki().selfSigned.cert.get());
            break;
        case Trust::kCaFile: config.caFile = WritePem(dir, "ca.pem", Pki().ca.cert.get()); break;
        case Trust::kCaDir: {
            // A CA directory holds the certificates under their subject hash.
            const auto caDir = dir / "cadir";
            std::filesystem::create_directories(caDir);
            char hashName[32];
            // OpenSSL looks certificates up in a CA directory by subject hash as eight hex digits
            // plus ".0", e.g. 0x1a2b3c4d gives "1a2b3c4d.0".
            std::snprintf(hashName, sizeof hashName, "%08lx.0", X509_subject_name_hash(Pki().ca.cert.get()));
            WritePem(caDir, hashName, Pki().ca.cert.get());
            config.caDir = caDir;
            break;
        }
    }
    return config;
}

// Every case runs with the server capped at TLS 1.2 and then at TLS 1.3, each with a fresh server
// and client.
TEST(TlsFilterHandshake, OutcomeByCertificateAndTrust) {
    const auto dir = test::MakeScratchDir("tls");
    for (const auto& c : HandshakeCases()) {
        for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
            SCOPED_TRACE(c.name + (version == TLS1_2_VERSION ? " (TLS 1.2)" : " (TLS 1.3)"));
            TestServer server(CredentialsOf(c.cert), version);
            TlsFilter client(ConfigFor(c, dir));
            // Queued before Start: it must reach the server only after a successful handshake.
            client.ToNetwork("NICK early\r\n");  // before the handshake: held until it succeeds
            client.Start();
            // Start alone moves the filter into the handshake, before any server byte arrives.
            EXPECT_EQ(client.state(), State::kHandshaking);
            std::string toClient;
            Pump(client, server, toClient);
            // The server has no greeting, so no plaintext reaches the client in either outcome.
            EXPECT_EQ(toClient, "");
            if (c.reason.empty()) {
                EXPECT_EQ(client.state(), State::kOpen);
                EXPECT_EQ(client.FailureReason(), "");
                EXPECT_EQ(server.received, "NICK early\r\n");
                EXPECT_EQ(server.Sni(), c.sni);
            } else {
                EXPECT_EQ(client.state(), State::kFailed);
                EXPECT_EQ(client.FailureReason(), c.reason);
                // Nothing the user queued may reach a server that was refused.
                EXPECT_EQ(server.received, "");
                // After a failure, more plaintext must still produce nothing the server can read.
                client.ToNetwork("more\r\n");
                std::string after;
                client.TakeOutgoing(after);
                server.FromNetwork(after);
                EXPECT_EQ(server.received, "");
            }
        }
    }
}

// Failures whose detail is OpenSSL's wording or a path: the start of the
// reason is ours and is what a person reads first.
TEST(TlsFilterHandshake, SetUpAndProtocolFailures) {
    // Each case starts from the self-signed server and expects the reason to begin with the text
    // given, leaving OpenSSL's wording or the errno text after it unchecked.
    const auto dir = test::MakeScratchDir("tls");
    struct Case {
        const char* name;
        TlsClientConfig config;
        int serverMaxVersion;
        std::string reasonStart;
    };
    // Never created, so loading it fails with the system's "No such file or directory" text.
    const std::string missing = (dir / "missing.pem").string();
    const std::vector<Case> cases = {
        {"pin with a non-hex digit", {"localhost", "xy", "", ""}, 0,
         "TLS pinned fingerprint is invalid: the fingerprint contains 'x', which is not a hex digit"},
        {"pin too short", {"localhost", "AB:CD", "", ""}, 0,
         "TLS pinned fingerprint is invalid: the fingerprint has 4 hex digits; a SHA-256 fingerprint has 64"},
        {"no host and no pin", {"", "", "", ""}, 0,
         "TLS setup failed: no server host name to verify the certificate against"},
        {"CA file missing", {"localhost", "", missing, ""}, 0,
         "TLS setup failed: cannot load CA certificates from " + missing + ": No such file or directory"},
        {"server speaks only TLS 1.1", {"localhost", Sha256Hex(Pki().selfSigned.cert.get()), "", ""},
         // The server's alert: our hello offered nothing older than TLS 1.2.
         TLS1_1_VERSION, "TLS handshake failed: tlsv1 alert protocol version"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server(Pki().selfSigned, c.serverMaxVersion);
        TlsFilter client(c.config);
        client.ToNetwork("NICK early\r\n");
        client.Start();
        std::string toClient;
        Pump(client, server, toClient);
        EXPECT_EQ(client.state(), State::kFailed);
        EXPECT_EQ(client.FailureReason().substr(0, c.reasonStart.size()), c.reasonStart)
            << client.FailureReason();
        // The reason must carry detail beyond a bare prefix.
        EXPECT_GT(client.FailureReason().size(), std::string_view("TLS handshake failed: ").size());
        // None of these failures may let the server finish a handshake or receive the queued line.
        EXPECT_FALSE(server.HandshakeDone());
        EXPECT_EQ(server.received, "");
    }
}

// Bytes with every value, in an order that makes a lost, doubled or swapped
// piece show.
std::string RandomBytes(std::size_t size, unsigned seed) {
    // A fixed seed gives the same bytes every run; each byte takes the low eight bits of one
    // generator output.
    std::string bytes(size, '\0');
    std::mt19937 random(seed);
    for (auto& byte : bytes) byte = static_cast<char>(random() & 0xff);
    return bytes;
}

// 100 KB each way, under TLS 1.2 and 1.3, with transfers left whole, cut into 1-byte reads, and
// cut into 1500-byte reads.
TEST(TlsFilterData, BothWaysInOrderWhateverTheReadSize) {
    const std::string fromServer = RandomBytes(100 * 1024, 1);
    const std::string fromClient = RandomBytes(100 * 1024, 2);
    for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
        for (std::size_t readSize : {kWhole, std::size_t{1}, std::size_t{1500}}) {
            // Versions print in hex, 303 for TLS 1.2 and 304 for TLS 1.3; a read size of 0 stands
            // for whole transfers.
            SCOPED_TRACE(testing::Message() << "version " << std::hex << version << std::dec << ", reads of "
                                            << (readSize == kWhole ? 0 : readSize) << " (0: whole)");
            // With TLS 1.2 the greeting comes in the same flight as the
            // server's Finished, so often in the read that ends the handshake.
            const std::string greeting = ":irc.example.net NOTICE * :*** Looking up your hostname\r\n";
            TestServer server(Pki().selfSigned, version, greeting);
            TlsFilter client({"localhost", Sha256Hex(Pki().selfSigned.cert.get()), "", ""});
            // One line before Start and one during the handshake: both must arrive, in this order.
            client.ToNetwork("CAP LS 302\r\n");
            client.Start();
            client.ToNetwork("NICK quill\r\n");  // during the handshake
            std::string toClient;
            Pump(client, server, toClient, readSize);
            ASSERT_EQ(client.state(), State::kOpen);
            EXPECT_EQ(server.received, "CAP LS 302\r\nNICK quill\r\n");
            // The greeting must reach the client even when it arrives in the read that ends the
            // handshake.
            EXPECT_EQ(toClient, greeting);
            toClient.clear();

            server.received.clear();
            server.Send(":server 001 quill :Welcome\r\n");
            server.Send(fromServer);
            // Fed in 7000-byte pieces: 102400 bytes give fourteen pieces of 7000 and one of 4400.
            for (std::size_t at = 0; at < fromClient.size(); at += 7000) client.ToNetwork(fromClient.substr(at, 7000));
            client.ToNetwork("");  // nothing, and no empty record
            // Record framing makes the ciphertext longer than the plaintext, so this shows
            // ToNetwork encrypts at once and holds the result for TakeOutgoing.
            EXPECT_GT(client.BufferedBytes(), fromClient.size());  // the ciphertext waits for TakeOutgoing
            Pump(client, server, toClient, readSize);
            EXPECT_EQ(client.state(), State::kOpen);
            EXPECT_TRUE(toClient == ":server 001 quill :Welcome\r\n" + fromServer) << "received " << toClient.size();
            EXPECT_TRUE(server.received == fromClient) << "received " << server.received.size();
            // After the pump everything has been taken, so nothing stays buffered.
            EXPECT_EQ(client.BufferedBytes(), 0u);
        }
    }
}

TEST(TlsFilterClose, CloseNotifyEitherWay) {
    const std::string pin = Sha256Hex(Pki().selfSigned.cert.get());
    for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
        SCOPED_TRACE(version == TLS1_2_VERSION ? "TLS 1.2" : "TLS 1.3");
        {
            SCOPED_TRACE("the server closes first");
            TestServer server(Pki().selfSigned, version);
            TlsFilter client({"localhost", pin, "", ""});
            client.Start();
            std::string toClient;
            Pump(client, server, toClient);
            // The server's last line and its close_notify both sit in out_ and leave in one
            // transfer.
            server.Send("ERROR :Closing link\r\n");
            server.Shutdown();
            std::string bytes = server.TakeOutgoing();
            // Whatever follows close_notify in the same read is not looked at.
            bytes += "\x17\x03\x03\x00\x05junk";
            client.FromNetwork(bytes, toClient);
            EXPECT_EQ(toClient, "ERROR :Closing link\r\n");
            // A clean close from the peer is kClosed with no failure reason, not kFailed.
            EXPECT_EQ(client.state(), State::kClosed);
            EXPECT_EQ(client.FailureReason(), "");
            // After the close, plaintext is dropped; Shutdown still sends our close_notify, which
            // the server sees as peerClosed.
            client.ToNetwork("too late\r\n");
            client.Shutdown();  // answers with close_notify of our own
            Pump(client, server, toClient);
            EXPECT_EQ(server.received, "");
            EXPECT_TRUE(server.peerClosed);
        }
        {
            SCOPED_TRACE("the client closes first");
            TestServer server(Pki().selfSigned, version);
            TlsFilter client({"localhost", pin, "", ""});
            client.Start();
            std::string toClient;
            Pump(client, server, toClient);
            client.ToNetwork("QUIT :bye\r\n");
            // Plaintext queued after Shutdown must never reach the server.
            client.Shutdown();
            client.ToNetwork("after the close\r\n");
            Pump(client, server, toClient);
            EXPECT_EQ(server.received, "QUIT :bye\r\n");
            EXPECT_TRUE(server.peerClosed);
            // Only our sending side is closed, so the state stays kOpen until the server's
            // close_notify comes.
            EXPECT_EQ(client.state(), State::kOpen);  // the server's last words may still come
            server.Send("ERROR :Quit\r\n");
            server.Shutdown();
            Pump(client, server, toClient);
            EXPECT_EQ(toClient, "ERROR :Quit\r\n");
            EXPECT_EQ(client.state(), State::kClosed);
        }
    }
    {
        SCOPED_TRACE("shut down during the handshake");
        TestServer server(Pki().selfSigned);
        TlsFilter client({"localhost", pin, "", ""});
        client.ToNetwork("NICK early\r\n");
        client.Start();
        // Shutting down mid-handshake closes at once instead of finishing the handshake.
        client.Shutdown();
        EXPECT_EQ(client.state(), State::kClosed);
        // Takes the ClientHello that Start queued; received only serves as a sink here, since the
        // server is never fed.
        client.TakeOutgoing(server.received);  // the ClientHello, already queued
        std::string more;
        // Bytes arriving after the close give no output, no plaintext and no state change.
        client.FromNetwork("\x16\x03\x03\x00\x01x", more);
        EXPECT_EQ(client.state(), State::kClosed);
        EXPECT_FALSE(client.HasOutgoing());
        EXPECT_EQ(more, "");
    }
}

// `unit` repeated `times` times; zero times gives an empty string.
std::string Repeat(std::string_view unit, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += unit;
    return out;
}

// What a broken or hostile peer might send, during the handshake or after.
TEST(TlsFilterHostile, GarbageFailsWithoutCrashOrGrowth) {
    // Zero bytes filling records whose header claims 16 KB, to keep feeding a message that claims
    // to be huge.
    const std::string zeros16k(16 * 1024, '\0');
    const std::string bigRecordHeader("\x16\x03\x03\x40\x00", 5);  // handshake record of 16 KB
    struct Case {
        const char* name;
        bool afterHandshake;
        std::string bytes;
    };
    // Each case must end in kFailed with a reason, without plaintext, and with the buffer bounded,
    // whether the bytes come during the handshake or after it.
    const std::vector<Case> cases = {
        {"random bytes", false, RandomBytes(256 * 1024, 3)},
        {"an HTTP answer", false, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n"},
        {"a plain IRC server", false, Repeat(":irc.example.net NOTICE * :*** Looking up your hostname\r\n", 1000)},
        {"a record longer than TLS allows", false, std::string("\x16\x03\x03\xff\xff", 5) + RandomBytes(70000, 4)},
        {"a server hello claiming 16 MB, then more and more", false,
         std::string("\x16\x03\x03\x00\x04\x02\xff\xff\xff", 9) + Repeat(bigRecordHeader + zeros16k, 64)},
        {"a certificate message claiming 16 MB, out of turn", false,
         std::string("\x16\x03\x03\x00\x04\x0b\xff\xff\xff", 9) + Repeat(bigRecordHeader + zeros16k, 64)},
        {"random bytes once open", true, RandomBytes(256 * 1024, 5)},
        {"an application record with a forged body", true,
         std::string("\x17\x03\x03\x01\x00", 5) + RandomBytes(256, 6)},
        {"a plaintext handshake record once open", true, std::string("\x16\x03\x03\x00\x04\x00\x00\x00\x00", 9)},
    };
    const std::string pin = Sha256Hex(Pki().selfSigned.cert.get());
    for (const auto& c : cases) {
        // Each case is fed in 4096-byte reads and then as one single read.
        for (std::size_t readSize : {std::size_t{4096}, c.bytes.size()}) {
            SCOPED_TRACE(testing::Message() << c.name << ", reads of " << readSize);
            TestServer server(Pki().selfSigned);
            TlsFilter client({"localhost", pin, "", ""});
            client.Start();
            std::string toClient;
            // These cases first complete a real handshake, so the garbage hits an open connection.
            if (c.afterHandshake) {
                Pump(client, server, toClient);
                ASSERT_EQ(client.state(), State::kOpen);
            }
            std::string ignored;
            // The client's pending output is discarded: only how it treats what arrives is tested.
            client.TakeOutgoing(ignored);
            // The largest BufferedBytes seen after any read, checked against one record's worth
            // below.
            std::size_t most = 0;
            for (std::size_t at = 0; at < c.bytes.size(); at += readSize) {
                client.FromNetwork(std::string_view(c.bytes).substr(at, readSize), toClient);
                most = std::max(most, client.BufferedBytes());
            }
            EXPECT_EQ(client.state(), State::kFailed);
            // The prefix tells the phase: a handshake failure before the connection opened, a
            // connection failure after.
            const std::string expected = c.afterHandshake ? "TLS connection failed: " : "TLS handshake failed: ";
            EXPECT_EQ(client.FailureReason().substr(0, expected.size()), expected) << client.FailureReason();
            EXPECT_GT(client.FailureReason().size(), expected.size());
            EXPECT_EQ(toClient, "");
            // At most one record held, whatever the peer sends.
            EXPECT_LE(most, std::size_t{64 * 1024});
            // A failed filter ignores whatever else arrives.
            const std::string reason = client.FailureReason();
            // The whole input again, after the failure, must leave the reason and plaintext
            // unchanged.
            client.FromNetwork(c.bytes, toClient);
            EXPECT_EQ(client.FailureReason(), reason);
            EXPECT_EQ(toClient, "");
        }
    }
}

TEST(TlsFingerprint, Normalize) {
    // 64 lower-case hex digits, the plain form of a SHA-256 fingerprint.
    const std::string hex = "3f8a0c1d2e4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1";
    const std::string upperColons = FormatFingerprint(hex);
    // 32 pairs of upper-case digits joined by 31 colons: 64 + 31 = 95 characters.
    ASSERT_EQ(upperColons.size(), 95u);
    struct Case {
        const char* name;
        std::string text;
        std::string hex;
        std::string error;
    };
    // The cases accept any case, colons, blanks and openssl's whole "Fingerprint=" line, and
    // reject other digests, wrong lengths and non-hex bytes. The control-byte string is split into
    // "3f\x01" and "8a" because a hex escape would otherwise swallow the 8a.
    const std::vector<Case> cases = {
        {"lower case hex as is", hex, hex, ""},
        {"upper case with colons", upperColons, hex, ""},
        {"blanks between pairs and around", "  3F 8A 0C 1D 2E 4B 5A 69 78 87 96 A5 B4 C3 D2 "
                                                   "E1 F0 0F 1E 2D 3C 4B 5A 69 78 87 96 A5 B4 C3 D2 E1\t\n",
         hex, ""},
        {"the whole line openssl prints", "sha256 Fingerprint=" + upperColons, hex, ""},
        {"older openssl's spelling", "SHA256 Fingerprint=" + upperColons, hex, ""},
        {"another digest", "SHA1 Fingerprint=AB:CD", "", "\"SHA1 Fingerprint\" is not a SHA-256 fingerprint"},
        {"empty", "", "", "the fingerprint is empty"},
        {"only colons and blanks", ": : :", "", "the fingerprint is empty"},
        {"one digit short", hex.substr(1), "", "the fingerprint has 63 hex digits; a SHA-256 fingerprint has 64"},
        {"a SHA-1 length", hex.substr(0, 40), "", "the fingerprint has 40 hex digits; a SHA-256 fingerprint has 64"},
        {"one digit long", hex + "0", "", "the fingerprint has more than 64 hex digits; a SHA-256 fingerprint has 64"},
        {"a letter past f", "g" + hex.substr(1), "", "the fingerprint contains 'g', which is not a hex digit"},
        {"a hyphen", "3f-8a", "", "the fingerprint contains '-', which is not a hex digit"},
        {"a control byte", "3f\x01" "8a", "", "the fingerprint contains byte 0x01, which is not a hex digit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const NormalizedFingerprint got = NormalizeFingerprint(c.text);
        EXPECT_EQ(got.hex, c.hex);
        EXPECT_EQ(got.error, c.error);
        // Valid() must agree with the error text being empty.
        EXPECT_EQ(got.Valid(), c.error.empty());
    }
}

// The pin a user copies from the openssl tool is the pin the filter checks.
TEST(TlsFingerprint, MatchesTheOpensslToolsOutput) {
    // Skipped when the tool is absent from this path.
    const char* tool = "/usr/bin/openssl";
    if (!std::filesystem::exists(tool)) GTEST_SKIP() << "no " << tool;
    const auto dir = test::MakeScratchDir("tls");
    const auto pem = WritePem(dir, "server.pem", Pki().selfSigned.cert.get());
    // The tool prints one line of the form "sha256 Fingerprint=AA:BB:...".
    const std::string command = std::string(tool) + " x509 -noout -fingerprint -sha256 -in " + pem.string();
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[512] = {};
    // fgets keeps the trailing newline, and the line goes to the filter unchanged, so the pin must
    // be accepted exactly as copied.
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    // pclose returns the tool's exit status; zero means it succeeded.
    ASSERT_EQ(pclose(pipe), 0);
    ASSERT_TRUE(read);

    TestServer server(Pki().selfSigned);
    TlsFilter client({"localhost", line, "", ""});
    client.Start();
    std::string toClient;
    Pump(client, server, toClient);
    EXPECT_EQ(client.state(), State::kOpen) << line << client.FailureReason();
}

// Against another TLS implementation's process over a real loopback socket:
// the filter driven the way a connection drives it, one read at a time.
class OpensslServerProcess {
public:
    // Writes the certificate and key, picks a port, then forks s_server with its stdin fed from a
    // pipe and its stdout and stderr written to a file.
    OpensslServerProcess(const char* tool, const std::filesystem::path& dir) : output_(dir / "s_server.out") {
        const auto cert = WritePem(dir, "cert.pem", Pki().selfSigned.cert.get());
        const auto key = dir / "key.pem";
        BIO* file = BIO_new_file(key.c_str(), "w");
        // Written without a cipher, so s_server can load the key without asking for a passphrase.
        PEM_write_bio_PrivateKey(file, Pki().selfSigned.key.get(), nullptr, nullptr, 0, nullptr, nullptr);
        BIO_free(file);
        // Port found by binding to port 0 and closing; s_server then listens on it.
        port_ = FreeLoopbackPort();
        const std::string accept = "127.0.0.1:" + std::to_string(port_);
        int input[2];
        // If the pipe cannot be made, no server starts and Connect gives up after its bound.
        if (pipe(input) != 0) return;
        pid_ = fork();
        // In the child: stdin comes from the pipe, and stdout and stderr both go to the output
        // file.
        if (pid_ == 0) {
            dup2(input[0], 0);
            const int out = open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            dup2(out, 2);
            // The child closes the write end so that only the parent holds it.
            close(input[1]);
            // -naccept 1 makes s_server serve one connection and then exit.
            execl(tool, tool, "s_server", "-accept", accept.c_str(), "-naccept", "1", "-cert", cert.c_str(),
                  "-key", key.c_str(), static_cast<char*>(nullptr));
            // Reached only if execl fails; 127 is the usual exit code for a command that could not
            // be run.
            _exit(127);
        }
        // The parent keeps only the write end, through which Type sends keystrokes to the server.
        close(input[0]);
        stdin_ = input[1];
    }
    // Closes the server's stdin, then terminates the process and waits for it, so no child
    // outlives the test.
    ~OpensslServerProcess() {
        if (stdin_ >= 0) close(stdin_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    OpensslServerProcess(const OpensslServerProcess&) = delete;
    OpensslServerProcess& operator=(const OpensslServerProcess&) = delete;

    // What the server typed out: its log and the client's plaintext.
    std::string Output() const {
        // Reads the whole file each time; the pump predicates call this repeatedly while the
        // server writes.
        std::ifstream in(output_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Keys typed at the server: sent to the client, or a command ("Q").
    void Type(std::string_view text) const { ASSERT_EQ(write(stdin_, text.data(), text.size()), static_cast<ssize_t>(text.size())); }

    // Connects, retrying while the server is still starting.
    int Connect() const {
        // Retries every 50 ms for up to 20 s, since the child may not be listening yet; returns -1
        // on giving up.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < giveUp) {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port_);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
            close(fd);
            usleep(50 * 1000);
        }
        return -1;
    }

private:
    // The zeroed address asks for port 0, so the kernel chooses a free port, which getsockname
    // reports in network byte order.
    static int FreeLoopbackPort() {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        close(fd);
        return ntohs(address.sin_port);
    }

    std::filesystem::path output_;
    int port_ = 0;
    pid_t pid_ = -1;
    int stdin_ = -1;
};

// Writes what the filter has for the socket and feeds it what the socket
// reads, until `done` holds, the socket ends, or a generous bound passes
// (a hung peer must not hang the suite).
bool PumpSocket(int fd, TlsFilter& client, std::string& plaintext, const std::function<bool()>& done) {
    // A 20-second bound, after which the result is whatever done() says.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::array<char, 4096> buffer;
    while (std::chrono::steady_clock::now() < giveUp) {
        std::string out;
        client.TakeOutgoing(out);
        // Loops because send may take only part of the buffer; MSG_NOSIGNAL turns writing to a
        // closed peer into an error return instead of SIGPIPE.
        for (std::size_t at = 0; at < out.size();) {
            const ssize_t sent = send(fd, out.data() + at, out.size() - at, MSG_NOSIGNAL);
            if (sent <= 0) return done();
            at += static_cast<std::size_t>(sent);
        }
        // Checked after writing, so output queued by Shutdown or ToNetwork is always sent before
        // the pump can stop.
        if (done()) return true;
        pollfd readable{fd, POLLIN, 0};
        // Waits at most 50 ms, then loops, so done() is re-checked even when the server only
        // writes to its output file.
        if (poll(&readable, 1, 50) <= 0) continue;
        const ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
        // Zero means the peer hung up; either way the outcome is left to done().
        if (got <= 0) return done();
        client.FromNetwork(std::string_view(buffer.data(), static_cast<std::size_t>(got)), plaintext);
    }
    return done();
}

TEST(TlsFilterLoopback, TalksToOpensslServer) {
    const char* tool = "/usr/bin/openssl";
    if (!std::filesystem::exists(tool)) GTEST_SKIP() << "no " << tool;
    const auto dir = test::MakeScratchDir("tls");
    OpensslServerProcess server(tool, dir);
    const int fd = server.Connect();
    ASSERT_GE(fd, 0) << server.Output();

    // The pin in its colon form, as openssl prints it.
    TlsFilter client({"localhost", FormatFingerprint(Sha256Hex(Pki().selfSigned.cert.get())), "", ""});
    client.ToNetwork("NICK quill\n");
    client.Start();
    std::string plaintext;
    // Done when the handshake has ended either way and the server has printed the line queued
    // before Start.
    EXPECT_TRUE(PumpSocket(fd, client, plaintext, [&] {
        return client.state() != State::kHandshaking &&
               server.Output().find("NICK quill\n") != std::string::npos;
    })) << server.Output();
    EXPECT_EQ(client.state(), State::kOpen) << client.FailureReason();

    // A line typed at s_server that starts with one of its command letters
    // (P, Q, r, ...) is a command, so this one starts with a colon.
    server.Type(":irc.example.net NOTICE quill :from the server\n");
    // The exact line, with nothing lost or added.
    EXPECT_TRUE(PumpSocket(fd, client, plaintext,
                           [&] { return plaintext == ":irc.example.net NOTICE quill :from the server\n"; }))
        << plaintext;
    client.ToNetwork("PONG :from the client\n");
    EXPECT_TRUE(PumpSocket(fd, client, plaintext, [&] {
        return server.Output().find("PONG :from the client\n") != std::string::npos;
    })) << server.Output();

    // s_server never sends a close_notify of its own (it hangs up), but it
    // reports ours: "DONE" is what it prints when the client closed cleanly.
    client.Shutdown();
    // Queued after Shutdown: s_server must never print it.
    client.ToNetwork("after the close\n");
    EXPECT_TRUE(PumpSocket(fd, client, plaintext,
                           [&] { return server.Output().find("DONE\n") != std::string::npos; }))
        << server.Output();
    EXPECT_EQ(server.Output().find("after the close"), std::string::npos);
    close(fd);
}

}  // namespace
}  // namespace qm
