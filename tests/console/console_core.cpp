/*
 * Builds a real core in a scratch directory for the console tests, plus a raw loopback socket. The
 * constructor seeds the directory and rewrites the server file's first line to 0. It then hands
 * CoreHost the data paths, a listen address limited to loopback and a short write-behind delay.
 * Start blocks until the host reports whether start-up worked, and the destructor stops the host
 * with a ten-second limit. Connection owns one socket descriptor, and Greeting uses it to read no
 * more bytes than kGreeting holds.
 */
#include "console_core.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "boundary_ask.h"
#include "host/front_end_options.h"
#include "storage/settings.h"
#include "storage/text_file.h"

namespace qm::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

ConsoleCore::ConsoleCore(const std::string& adminPass) {
    const fs::path data = dir.path().toStdString();
    SeedIfEmpty(data.string(), QM_SOURCE_DIR "/data");
    // Port 0: the system picks a free one.
    auto server = ReadLines(data / files::kServer);
    // at(0) throws if the seeded server file has no lines.
    server.at(0) = "0";
    WriteLines(data / files::kServer, server);

    CoreHostOptions options;
    options.server.dataDir = data;
    options.server.preferencesFile = data / "preferences";
    options.server.listenAddresses = {"127.0.0.1"};
    // A registration is answered once user.dat holds it: soon, for the
    // users of the screenshots.
    options.server.saving.writeBehindDelay = 50ms;
    options.adminPass = adminPass;
    host = std::make_unique<CoreHost>(events, std::move(options));
}

ConsoleCore::~ConsoleCore() { host->Stop(10s); }

bool ConsoleCore::Start() {
    return qm::test::Await<bool>([&](auto started) { host->Start(started); });
}

fs::path ConsoleCore::DataFile(const char* name) const { return fs::path(dir.path().toStdString()) / name; }

// If socket() fails, fd_ stays negative and connected_ stays false, and the destructor then closes
// nothing.
Connection::Connection(unsigned short port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (fd_ < 0) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

Connection::~Connection() {
    if (fd_ >= 0) ::close(fd_);
}

std::string Greeting(unsigned short port) {
    const Connection connection(port);
    const int fd = connection.fd();
    std::string bytes;
    if (connection.connected()) {
        pollfd ready{fd, POLLIN, 0};
        char buffer[64];
        // The loop stops once kGreeting's length is reached, after five seconds with nothing to
        // read, on a read error or when the peer closes. Each read asks only for what is still
        // missing, so bytes after the greeting stay unread.
        while (bytes.size() < kGreeting.size() && ::poll(&ready, 1, 5000) == 1) {
            const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, kGreeting.size() - bytes.size()));
            if (n <= 0) break;
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
    }
    return bytes;
}

}  // namespace qm::test
