// A netsplit as the IRC link's loop sees it: a channel of 50,000 members,
// then 10,000 of them quitting, fed to the link's client through a
// connection that goes nowhere. Prints the milliseconds the quits took,
// which every chat user waits for, since the link shares the loop with them.
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "irc/irc_client.h"

namespace {

// Hands the client's observer to the program, and throws away what it sends.
class Loopback final : public qm::OutgoingConnection {
public:
    explicit Loopback(qm::OutgoingObserver** observer) : observer_(observer) {}
    void Open(const qm::OutgoingTarget&, qm::OutgoingObserver& observer) override { *observer_ = &observer; }
    void Send(std::string_view) override {}
    void Close() override {}
    void Abort() override {}

private:
    qm::OutgoingObserver** observer_;
};

}  // namespace

int main() {
    constexpr int kMembers = 50000, kQuits = 10000, kNamesPerLine = 50;
    boost::asio::io_context io;
    qm::OutgoingObserver* wire = nullptr;
    qm::TIRCClient client(io, [&] { return std::make_unique<Loopback>(&wire); });
    client.SetNick("me");
    client.SetServer("irc.test");
    client.SetPort("6667");
    client.Connect();
    io.run_for(std::chrono::milliseconds(10));
    if (wire == nullptr) {
        std::fprintf(stderr, "the client opened no connection\n");
        return 1;
    }
    wire->OnOutgoingConnected();
    const auto feed = [&](const std::string& line) { wire->OnOutgoingData(line + "\r\n"); };
    feed(":irc.test 001 me :Welcome");
    feed(":me!u@host JOIN #c");
    for (int first = 0; first < kMembers; first += kNamesPerLine) {
        std::string names;
        for (int i = first; i < first + kNamesPerLine; ++i) names += "m" + std::to_string(i) + " ";
        feed(":irc.test 353 me = #c :" + names);
    }
    feed(":irc.test 366 me #c :End of NAMES list");
    // Members spread over the list, as a real split takes them.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kQuits; ++i) feed(":m" + std::to_string(i * (kMembers / kQuits)) + "!u@h QUIT :split");
    const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const auto channel = client.Channels().Get("#c");
    std::printf("%d QUITs in a channel of %d: %.1f ms (%zu members left)\n", kQuits, kMembers, ms,
                channel ? channel->Members().size() : 0);
    return 0;
}
