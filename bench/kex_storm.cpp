// qm_kex_storm: SSH key exchanges against a server on 127.0.0.1, from many
// loopback source addresses (127.0.0.2 and up), as raw sockets in one
// process. Each connection sends its version line, its KEXINIT and its
// ECDH public value at once, waits for the server's reply to the exchange
// (SSH_MSG_KEX_ECDH_REPLY, which costs the server its share of the
// exchange and a signature), and closes. The result is one line of
// key=value pairs on stdout.
//   --kex ecdh-sha2-nistp256: a hostile client, which computes nothing: it
//       sends the curve's generator point as its public value every time
//   --kex curve25519-sha256:  an honest one, with a key pair of its own
//       made for every connection
//   --per-address N: keep N exchanges under way from each address
//   --rate R: start R exchanges a second in all (under --per-address)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "load_proc.h"
#include "load_report.h"

namespace qm::bench {
namespace {

// Command-line settings. Storm keeps a reference to this object, so it must outlive the Storm;
// Main's local object does.
struct Options {
    int port = 2222;
    std::string kex = "ecdh-sha2-nistp256";
    int addresses = 40;
    int perAddress = 20;
    double rate = 0;  // 0: as fast as the exchanges under way finish
    double duration = 20;
    // 0 leaves server_cpu_s out of the report; otherwise the server's CPU clock is read before and
    // after Run.
    pid_t serverPid = 0;
    // Empty means no loop_* figures; otherwise AddLoopDelay keeps only the samples stamped between
    // the run's start and end.
    std::string loopDelayFile;
};

// Thrown for setup failures such as a bad --kex or a failed key generation; Main catches it with
// every other std::exception and exits with status 1.
class StormError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Appends the value big-endian, most significant byte first, as SSH encodes a uint32: 258 becomes
// the bytes 0, 0, 1, 2.
void PutU32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
}
// An SSH string is a 4-byte length followed by the bytes, so an empty text becomes four zero
// bytes; each KEXINIT name-list is written this way.
void PutString(std::string& out, const std::string& text) {
    PutU32(out, static_cast<std::uint32_t>(text.size()));
    out += text;
}

// An unencrypted binary packet (RFC 4253 section 6): padding to a multiple
// of 8, at least 4 bytes of it, no MAC.
std::string Packet(const std::string& payload) {
    // The 5 counts the length field and the padding-length byte. A 38-byte payload gives 43 % 8 =
    // 3, so padding is 5 and the packet is 48 bytes; a 2-byte payload gives 7 % 8 = 7, padding 1,
    // raised to 9 so that at least 4 bytes pad.
    std::size_t padding = 8 - (5 + payload.size()) % 8;
    if (padding < 4) padding += 8;
    std::string out;
    // The length excludes the length field itself: it covers the padding-length byte, the payload
    // and the padding.
    PutU32(out, static_cast<std::uint32_t>(1 + payload.size() + padding));
    out += static_cast<char>(padding);
    out += payload;
    out.append(padding, '\0');
    return out;
}

// Built once per Storm and reused for every connection. Only the chosen key exchange method is
// offered, so the server either picks it or the negotiation fails.
std::string KexInit(const std::string& kex) {
    std::string payload(1, '\x14');  // SSH_MSG_KEXINIT
    // The same 16 bytes on every connection, not random ones.
    payload.append(16, '\x5a');       // cookie
    PutString(payload, kex);
    PutString(payload, "ssh-ed25519,ecdsa-sha2-nistp256,rsa-sha2-512,rsa-sha2-256");
    const std::string ciphers = "aes128-ctr,aes256-ctr,aes128-gcm@openssh.com,chacha20-poly1305@openssh.com";
    PutString(payload, ciphers);
    PutString(payload, ciphers);
    PutString(payload, "hmac-sha2-256,hmac-sha2-512");
    PutString(payload, "hmac-sha2-256,hmac-sha2-512");
    // No compression in either direction.
    PutString(payload, "none");
    PutString(payload, "none");
    // Empty language lists in both directions.
    PutString(payload, "");
    PutString(payload, "");
    payload += '\0';        // no guessed packet follows
    PutU32(payload, 0);     // reserved
    return Packet(payload);
}

// Wraps the client's public value as an SSH string. The same message is sent for both --kex
// choices; only the value inside differs.
std::string EcdhInit(const std::string& publicValue) {
    std::string payload(1, '\x1e');  // SSH_MSG_KEX_ECDH_INIT
    PutString(payload, publicValue);
    return Packet(payload);
}

// P-256's generator, uncompressed: a valid point that costs nothing to send.
std::string GeneratorPoint() {
    // Every connection sends these same bytes unchanged, so this client spends no CPU per
    // exchange.
    static const unsigned char point[] = {
        0x04, 0x6b, 0x17, 0xd1, 0xf2, 0xe1, 0x2c, 0x42, 0x47, 0xf8, 0xbc, 0xe6, 0xe5, 0x63, 0xa4, 0x40, 0xf2,
        0x77, 0x03, 0x7d, 0x81, 0x2d, 0xeb, 0x33, 0xa0, 0xf4, 0xa1, 0x39, 0x45, 0xd8, 0x98, 0xc2, 0x96,
        0x4f, 0xe3, 0x42, 0xe2, 0xfe, 0x1a, 0x7f, 0x9b, 0x8e, 0xe7, 0xeb, 0x4a, 0x7c, 0x0f, 0x9e, 0x16,
        0x2b, 0xce, 0x33, 0x57, 0x6b, 0x31, 0x5e, 0xce, 0xcb, 0xb6, 0x40, 0x68, 0x37, 0xbf, 0x51, 0xf5};
    // sizeof point counts the whole table because point is an array, not a pointer.
    return std::string(reinterpret_cast<const char*>(point), sizeof point);
}

// A fresh X25519 key pair's public half, as an honest client makes one.
std::string FreshX25519() {
    // One key pair per call. Only the raw public half is kept: the key is freed at once because no
    // exchange is ever finished.
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr);
    EVP_PKEY* key = nullptr;
    if (!context || EVP_PKEY_keygen_init(context) <= 0 || EVP_PKEY_keygen(context, &key) <= 0)
        throw StormError("cannot make an X25519 key");
    unsigned char raw[32];
    std::size_t size = sizeof raw;
    // On return, size holds the key's real length, so the string below holds exactly the bytes
    // that were written.
    EVP_PKEY_get_raw_public_key(key, raw, &size);
    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(context);
    return std::string(reinterpret_cast<const char*>(raw), size);
}

// Per-socket state, kept in connections_ under its fd. `in` collects bytes across reads until a
// whole packet is there.
struct Connection {
    int fd = -1;
    int address = 0;
    std::string in;
    // Set once the server's version line, up to its '\n', has been dropped from `in`; packets are
    // parsed only after that.
    bool bannerRead = false;
};

// A single thread drives all sockets through one epoll set. Run opens connections within the
// per-address and rate limits, Read sends each one's queued bytes and watches for the reply, and
// Close frees the address's slot.
class Storm {
public:
    explicit Storm(const Options& options)
        : options_(options), epoll_(epoll_create1(0)), kexInit_(KexInit(options.kex)) {
        if (epoll_ < 0) throw StormError("epoll_create1 failed");
        if (options.kex != "ecdh-sha2-nistp256" && options.kex != "curve25519-sha256")
            throw StormError("--kex is ecdh-sha2-nistp256 or curve25519-sha256");
        // One counter per source address index; Open raises it and Close lowers it, and Run skips
        // an address whose counter has reached --per-address.
        underWay_.assign(static_cast<std::size_t>(options.addresses), 0);
    }
    // Connections still open when Run ends are closed here.
    ~Storm() {
        for (auto& [fd, connection] : connections_) ::close(fd);
        ::close(epoll_);
    }

    void Run() {
        const std::uint64_t end = NowNs() + static_cast<std::uint64_t>(options_.duration * 1e9);
        const std::uint64_t start = NowNs();
        std::uint64_t started = 0;
        std::vector<epoll_event> events(1024);
        while (NowNs() < end) {
            // Start what the rate allows, on the addresses with room.
            const double elapsed = static_cast<double>(NowNs() - start) / 1e9;
            // With a rate, the total started may reach elapsed * rate + 1. At 0.5 s and rate 100
            // that is 51, so the first exchange starts at once. Without a rate there is no cap.
            const auto allowed = options_.rate > 0 ? static_cast<std::uint64_t>(elapsed * options_.rate) + 1
                                                   : UINT64_MAX;
            // At most one pass over the addresses per loop turn. next_ resumes where the last pass
            // stopped, so the addresses take turns; a full address is skipped for this pass.
            for (int round = 0; round < options_.addresses && started < allowed; ++round) {
                const int address = next_++ % options_.addresses;
                if (underWay_[static_cast<std::size_t>(address)] >= options_.perAddress) continue;
                if (Open(address)) ++started;
                else
                    ++failedConnects_;
            }
            // The 1 ms wait makes the loop come back often enough to open new connections as the
            // rate allows, even when no socket is ready.
            const int ready = epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 1);
            for (int i = 0; i < ready; ++i) Read(events[static_cast<std::size_t>(i)].data.fd);
        }
        // Measured from start, so it can run slightly past --duration; Main divides the counters
        // by this figure.
        seconds_ = static_cast<double>(NowNs() - start) / 1e9;
    }

    double seconds() const { return seconds_; }
    std::uint64_t replies() const { return replies_; }
    std::uint64_t closedEarly() const { return closedEarly_; }
    std::uint64_t failedConnects() const { return failedConnects_; }

private:
    // Returns false, which Run counts as a failed connect, when socket, bind or connect fails.
    // EINPROGRESS is the usual result of a non-blocking connect and is not a failure.
    bool Open(int address) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(0x7f000002u + static_cast<std::uint32_t>(address));
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Many connections a second from one address: closed ones must not
        // keep their ports.
        const linger abort{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(options_.port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
            (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
            ::close(fd);
            return false;
        }
        // The maps get an entry only after connect has succeeded, so failed sockets never enter
        // underWay_.
        Connection& connection = connections_[fd];
        connection.fd = fd;
        connection.address = address;
        ++underWay_[static_cast<std::size_t>(address)];
        // Everything the client says goes at once: the server reads it once
        // the connection is up.
        const std::string publicValue = options_.kex == "curve25519-sha256" ? FreshX25519() : GeneratorPoint();
        // The version line, KEXINIT and ECDH_INIT are queued together, before the server's banner
        // arrives; Read sends them once epoll reports the socket writable.
        pending_[fd] = "SSH-2.0-kexstorm\r\n" + kexInit_ + EcdhInit(publicValue);
        epoll_event event{};
        // EPOLLOUT is level-triggered here, so it keeps firing until the queue is empty and Read
        // narrows the mask to EPOLLIN.
        event.events = EPOLLIN | EPOLLOUT;
        event.data.fd = fd;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
        return true;
    }

    // An fd that is not in connections_ is ignored, so underWay_ is never lowered twice for one
    // socket.
    void Close(int fd) {
        auto found = connections_.find(fd);
        if (found == connections_.end()) return;
        --underWay_[static_cast<std::size_t>(found->second.address)];
        connections_.erase(found);
        pending_.erase(fd);
        ::close(fd);
    }

    // Called for every epoll event, readable or writable. It first sends any queued bytes, then
    // reads the socket until EAGAIN, then drops the banner and scans whole packets for the reply.
    void Read(int fd) {
        if (auto out = pending_.find(fd); out != pending_.end()) {
            const ssize_t sent = ::send(fd, out->second.data(), out->second.size(), MSG_NOSIGNAL);
            if (sent > 0) out->second.erase(0, static_cast<std::size_t>(sent));
            // On EAGAIN the rest stays queued for the next event; any other send error counts as
            // closed early.
            if (sent < 0 && errno != EAGAIN) {
                ++closedEarly_;
                Close(fd);
                return;
            }
            if (out->second.empty()) {
                pending_.erase(out);
                epoll_event event{};
                event.events = EPOLLIN;
                event.data.fd = fd;
                epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &event);
            }
        }
        Connection& connection = connections_[fd];
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got > 0) {
                connection.in.append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            // errno is checked only when got is negative. A return of 0 means the server closed
            // the connection before replying.
            if (got == 0 || errno != EAGAIN) {
                ++closedEarly_;
                Close(fd);
                return;
            }
            break;
        }
        if (!connection.bannerRead) {
            const auto end = connection.in.find('\n');
            if (end == std::string::npos) return;
            connection.in.erase(0, end + 1);
            connection.bannerRead = true;
        }
        // Packets: length, padding length, payload; the reply is message 31.
        while (connection.in.size() >= 6) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(connection.in.data());
            // Big-endian packet length; a whole packet is 4 + length bytes. bytes[4] is the
            // padding length and bytes[5] the message number.
            const std::uint32_t length = (std::uint32_t{bytes[0]} << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3];
            // Wait for the rest of the packet.
            if (connection.in.size() < 4 + std::size_t{length}) return;
            // 31 is SSH_MSG_KEX_ECDH_REPLY. Once it is counted, the connection is closed without
            // finishing the exchange, which frees the address's slot for the next one.
            if (bytes[5] == 31) {
                ++replies_;
                Close(fd);
                return;
            }
            // The server's KEXINIT and any other packet before the reply are skipped whole.
            connection.in.erase(0, 4 + std::size_t{length});
        }
    }

    const Options& options_;
    int epoll_;
    std::string kexInit_;
    std::map<int, Connection> connections_;
    // Bytes still to send, per fd. An entry exists only until everything has been sent, and its
    // presence decides whether Read sends before reading.
    std::map<int, std::string> pending_;
    std::vector<int> underWay_;
    // Round-robin cursor; Run takes it modulo --addresses.
    int next_ = 0;
    // replies_ counts finished exchanges, closedEarly_ counts connections that ended before a
    // reply, and failedConnects_ counts sockets that never got connected.
    std::uint64_t replies_ = 0, closedEarly_ = 0, failedConnects_ = 0;
    double seconds_ = 0;
};

int Main(int argc, char** argv) {
    Options options;
    CLI::App app{"SSH key exchanges from many loopback addresses"};
    app.add_option("--port", options.port, "SSH port on 127.0.0.1")->required();
    app.add_option("--kex", options.kex, "ecdh-sha2-nistp256 (hostile) or curve25519-sha256 (honest)");
    app.add_option("--addresses", options.addresses, "source addresses, 127.0.0.2 and up")->check(CLI::Range(1, 250));
    app.add_option("--per-address", options.perAddress, "exchanges under way at once from one address")
        ->check(CLI::PositiveNumber);
    app.add_option("--rate", options.rate, "exchanges started a second in all; 0: as fast as they finish");
    app.add_option("--duration", options.duration, "seconds")->check(CLI::PositiveNumber);
    app.add_option("--server-pid", options.serverPid, "server process, for its CPU time");
    app.add_option("--loop-delay-file", options.loopDelayFile, "the daemon's loop delay samples");
    CLI11_PARSE(app, argc, argv);
    try {
        RaiseFdLimit();
        Storm storm(options);
        // value_or(0) counts a process that cannot be read as zero CPU seconds.
        const double cpuBefore = options.serverPid ? CpuSeconds(options.serverPid).value_or(0) : 0;
        const std::uint64_t start = NowNs();
        storm.Run();
        const std::uint64_t end = NowNs();
        Report report;
        report.Add("kex", options.kex);
        report.Add("addresses", static_cast<std::int64_t>(options.addresses));
        report.Add("per_address", static_cast<std::int64_t>(options.perAddress));
        // Rates are per second of Run's own measured time, not of --duration.
        report.Add("replies_per_s", static_cast<double>(storm.replies()) / storm.seconds(), 1);
        report.Add("closed_early_per_s", static_cast<double>(storm.closedEarly()) / storm.seconds(), 1);
        report.Add("failed_connects", static_cast<std::int64_t>(storm.failedConnects()));
        if (options.serverPid)
            report.Add("server_cpu_s", CpuSeconds(options.serverPid).value_or(0) - cpuBefore, 2);
        // Only samples stamped between start and end are counted, so the daemon's idle time before
        // and after the storm stays out.
        if (!options.loopDelayFile.empty()) AddLoopDelay(report, options.loopDelayFile, start, end);
        report.Print();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qm_kex_storm: %s\n", e.what());
        return 1;
    }
}

}  // namespace
}  // namespace qm::bench

int main(int argc, char** argv) { return qm::bench::Main(argc, argv); }
