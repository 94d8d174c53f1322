#pragma once
// An IRC server that follows a script, for what ngircd cannot do (SASL):
// it listens on 127.0.0.1, takes one connection after another, and answers
// each line it receives with the lines of the first rule whose beginning
// matches. Every received line is kept, so a test can see what the link
// sent and how often it connected.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qm::test {

class ScriptedIrcServer {
public:
    struct Rule {
        std::string begins;              // of the received line
        std::vector<std::string> answer;  // sent in order, each with CR LF
    };

    explicit ScriptedIrcServer(std::vector<Rule> rules);
    // Closes the connection in hand and stops listening.
    ~ScriptedIrcServer();
    ScriptedIrcServer(const ScriptedIrcServer&) = delete;
    ScriptedIrcServer& operator=(const ScriptedIrcServer&) = delete;

    unsigned short Port() const { return port_; }
    int Connections() const { return connections_; }
    // Every line received so far, of every connection.
    std::vector<std::string> Received() const;

private:
    void Serve();
    void Talk(int fd);

    std::vector<Rule> rules_;
    int listener_ = -1;
    unsigned short port_ = 0;
    std::atomic<int> connections_{0};
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> received_;
    std::thread thread_;
};

}  // namespace qm::test
