#include "scripted_irc_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace qm::test {

ScriptedIrcServer::ScriptedIrcServer(std::vector<Rule> rules) : rules_(std::move(rules)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    // Port 0 from addr{} lets the kernel pick; getsockname reads the choice back. On failure no
    // thread starts and Port() stays 0.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 4) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        ADD_FAILURE() << "the scripted IRC server cannot listen";
        return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
}

ScriptedIrcServer::~ScriptedIrcServer() {
    stopping_ = true;
    // Joining before closing the listener keeps Serve from polling a closed descriptor.
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
}

std::vector<std::string> ScriptedIrcServer::Received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

// Polls with a short timeout so that the destructor's stop is noticed.
void ScriptedIrcServer::Serve() {
    while (!stopping_) {
        pollfd ready{listener_, POLLIN, 0};
        if (::poll(&ready, 1, 50) != 1) continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++connections_;
        Talk(fd);
        ::close(fd);
    }
}

void ScriptedIrcServer::Talk(int fd) {
    std::string pending;
    char buffer[1024];
    while (!stopping_) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 50) != 1) continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return;
        pending.append(buffer, static_cast<std::size_t>(n));
        // A line split across reads waits in pending for its CR LF; several lines in one read are
        // each handled.
        for (std::size_t end; (end = pending.find("\r\n")) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 2);
            {
                std::lock_guard lock(mutex_);
                received_.push_back(line);
            }
            for (const Rule& rule : rules_) {
                // Only the first matching rule answers; a line matching none gets no reply.
                if (!line.starts_with(rule.begins)) continue;
                std::string out;
                for (const auto& answer : rule.answer) out += answer + "\r\n";
                // A short or failed write ends this connection; Serve closes it and accepts the
                // next.
                if (::write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size())) return;
                break;
            }
        }
    }
}

}  // namespace qm::test
