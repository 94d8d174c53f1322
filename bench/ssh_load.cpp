// qm_ssh_load: SSH clients for the chat server on 127.0.0.1, through
// libssh's client in non-blocking mode, all in this one process: each
// connects, exchanges keys, authenticates by keyboard-interactive, opens
// its session and its shell, and then reads the chat's greeting. One
// scenario per run; the result is one line of key=value pairs on stdout.
//   handshake: N connections, --inflight at a time, each closed once the
//              nickname prompt has come; the server's CPU per handshake,
//              and (with --loop-delay-file) the delay of its event loop
//              meanwhile, as the daemon measured it
//   idle:      N clients log in and stay; the server's memory per connection
//   fanout:    N clients log in to the main channel and send --lines lines
//              each as fast as the server takes them; every member receives
//              every line
#include <libssh/libssh.h>
#include <poll.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "load_proc.h"
#include "load_report.h"

namespace qm::bench {
namespace {

// Filled by main from the command line. An inflight of 0 or less lifts the cap in Load::Run. A
// server_pid of 0 turns off every measurement taken from the server process. The timeout is in
// seconds and becomes Load's deadline.
struct Options {
    std::string scenario;
    int port = 2222;
    int clients = 500;
    int inflight = 50;
    int lines = 20;
    pid_t server_pid = 0;
    std::string loop_delay_file;
    double timeout = 300;
};

// Thrown by clients and scenarios. main catches it like any std::exception, prints it to stderr
// and exits with 1.
class LoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One client: a state machine stepped whenever its socket is ready.
class Client {
public:
    // The order is the order of progress, and Load::Run depends on it by comparing step() < until.
    // kDone sorts after kReady, so a handshake client that stopped at the prompt counts as
    // finished.
    enum class Step { kConnect, kAuth, kOpen, kShell, kGreeting, kLogin, kReady, kDone };

    // Each client gets its own libssh session, set to non-blocking before any call that could
    // wait. With PROCESS_CONFIG off, no ssh config file can change host, port or user. The start
    // time is taken here, so HandshakeNs covers everything from construction to the nickname
    // prompt.
    Client(int id, int port) : id_(id) {
        session_ = ssh_new();
        if (!session_) throw LoadError("ssh_new failed");
        const long timeout = 60;
        bool noConfig = false;
        ssh_options_set(session_, SSH_OPTIONS_HOST, "127.0.0.1");
        ssh_options_set(session_, SSH_OPTIONS_PORT, &port);
        ssh_options_set(session_, SSH_OPTIONS_USER, "bench");
        ssh_options_set(session_, SSH_OPTIONS_TIMEOUT, &timeout);
        ssh_options_set(session_, SSH_OPTIONS_PROCESS_CONFIG, &noConfig);
        ssh_set_blocking(session_, 0);
        start_ns_ = NowNs();
    }
    // The channel is freed before its session is disconnected and freed.
    ~Client() {
        if (channel_) ssh_channel_free(channel_);
        ssh_disconnect(session_);
        ssh_free(session_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    int fd() const { return ssh_get_fd(session_); }
    // POLLIN is always asked for. POLLOUT is added while connecting, since a non-blocking connect
    // completes as writable, and whenever libssh still holds output it could not send.
    short Events() const {
        short events = POLLIN;
        if (step_ == Step::kConnect || (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING)) events |= POLLOUT;
        return events;
    }
    Step step() const { return step_; }
    // The time in nanoseconds from construction to the moment the nickname prompt was found.
    std::uint64_t HandshakeNs() const { return greeted_ns_ - start_ns_; }
    // The number of lines starting with '<' that were read in kReady, counted cumulatively.
    std::uint64_t lines() const { return lines_; }

    // Goes as far as it can without waiting; `stopAtGreeting` ends the
    // client at the nickname prompt, otherwise it logs in.
    void Advance(bool stopAtGreeting) {
        // The loop runs again only after a step has changed. One call can therefore go from
        // connect through the shell request when libssh finishes each stage at once. It returns at
        // the first stage that reports it must wait.
        for (;;) {
            const Step before = step_;
            switch (step_) {
            case Step::kConnect:
                if (!Done(ssh_connect(session_), "connect")) return;
                step_ = Step::kAuth;
                break;
            case Step::kAuth: {
                // Keyboard-interactive is sent with no answers. Any result other than AGAIN or
                // SUCCESS fails the client, including a server that replies with prompts.
                const int rc = ssh_userauth_kbdint(session_, nullptr, nullptr);
                if (rc == SSH_AUTH_AGAIN) return;
                if (rc != SSH_AUTH_SUCCESS) Fail("keyboard-interactive was not accepted");
                // The channel is created only once authentication has succeeded, and the
                // destructor frees it.
                channel_ = ssh_channel_new(session_);
                step_ = Step::kOpen;
                break;
            }
            case Step::kOpen:
                if (!Done(ssh_channel_open_session(channel_), "open the session")) return;
                step_ = Step::kShell;
                break;
            case Step::kShell:
                if (!Done(ssh_channel_request_shell(channel_), "start the shell")) return;
                step_ = Step::kGreeting;
                break;
            case Step::kGreeting:
                Read();
                // The greeting builds up in seen_ over several calls. Until the prompt text
                // appears, the client returns and waits for the next poll.
                if (seen_.find("Nickname: ") == std::string::npos) return;
                greeted_ns_ = NowNs();
                // Clearing seen_ keeps the greeting text out of the login step's search.
                seen_.clear();
                if (stopAtGreeting) {
                    step_ = Step::kDone;
                    return;
                }
                // Each nickname follows from the id, so client 7 sends "b7\r\n".
                Write("b" + std::to_string(id_) + "\r\n");
                step_ = Step::kLogin;
                break;
            case Step::kLogin:
                Read();
                // Either form of join notice ends the login.
                if (seen_.find(" joined the chat.") == std::string::npos &&
                    seen_.find(" has joined") == std::string::npos)
                    return;
                seen_.clear();
                step_ = Step::kReady;
                break;
            case Step::kReady:
                Read();
                return;
            case Step::kDone:
                return;
            }
            // A pass that left the step unchanged ends the loop, so the loop cannot spin without
            // making progress.
            if (step_ == before) return;
        }
    }

    // Any return other than the full length, including a partial write, fails the client.
    void Write(const std::string& bytes) {
        if (ssh_channel_write(channel_, bytes.data(), static_cast<uint32_t>(bytes.size())) !=
            static_cast<int>(bytes.size()))
            Fail("channel write failed");
    }

private:
    // Maps a libssh result: SSH_AGAIN gives false (wait for the socket), SSH_OK gives true, and
    // anything else throws with libssh's error text.
    bool Done(int rc, const char* what) {
        if (rc == SSH_AGAIN) return false;
        if (rc != SSH_OK) Fail(std::string("cannot ") + what + ": " + ssh_get_error(session_));
        return true;
    }
    // Takes what the server sent; chat lines ("<nick> ...") are counted.
    void Read() {
        // Drains the channel's stdout until a read returns 0, and treats a negative result as the
        // server closing. Before kReady, data only accumulates for the searches. In kReady,
        // complete CRLF lines are counted and removed. For example, "<b1> x\r\n<b2> x\r\npart"
        // adds 2 to lines_ and leaves "part" in seen_.
        char buffer[16384];
        for (;;) {
            const int n = ssh_channel_read_nonblocking(channel_, buffer, sizeof buffer, 0);
            if (n < 0) Fail("the server closed the session");
            if (n == 0) return;
            seen_.append(buffer, static_cast<std::size_t>(n));
            if (step_ != Step::kReady) continue;
            std::size_t at = 0, end;
            while ((end = seen_.find("\r\n", at)) != std::string::npos) {
                if (seen_[at] == '<') ++lines_;
                at = end + 2;
            }
            seen_.erase(0, at);
        }
    }
    [[noreturn]] void Fail(const std::string& why) const {
        throw LoadError("client " + std::to_string(id_) + ": " + why);
    }

    int id_;
    ssh_session session_ = nullptr;
    ssh_channel channel_ = nullptr;
    Step step_ = Step::kConnect;
    // Unconsumed output from the server: the whole text before kReady, and only the unfinished
    // last line after it.
    std::string seen_;
    std::uint64_t start_ns_ = 0, greeted_ns_ = 0, lines_ = 0;
};

class Load {
public:
    // The deadline is absolute. A timeout of 300 gives now plus 3e11 ns, and every Wait checks it.
    explicit Load(const Options& options)
        : options_(options), deadline_(NowNs() + static_cast<std::uint64_t>(options.timeout * 1e9)) {}

    // Starts clients, at most --inflight at a time, until all have reached
    // `until`; with `stopAtGreeting` each is closed at its nickname prompt.
    void Run(Client::Step until, bool stopAtGreeting) {
        // New clients are admitted up to --inflight and advanced at once, so each has started
        // connecting before it is polled. After each poll, every active client is advanced; those
        // at or past `until` record their handshake time and leave the active list. For example,
        // with 500 clients and 50 in flight, each client that finishes lets one more start on the
        // next pass.
        std::size_t next = 0;
        const auto total = static_cast<std::size_t>(options_.clients);
        std::vector<Client*> active;
        std::size_t finished = 0;
        while (finished < total) {
            while (next < total && (options_.inflight <= 0 || active.size() < static_cast<std::size_t>(options_.inflight))) {
                clients_.push_back(std::make_unique<Client>(static_cast<int>(next++), options_.port));
                active.push_back(clients_.back().get());
                active.back()->Advance(stopAtGreeting);
            }
            Wait(active);
            for (auto it = active.begin(); it != active.end();) {
                Client& client = **it;
                client.Advance(stopAtGreeting);
                if (client.step() < until) {
                    ++it;
                    continue;
                }
                ++finished;
                handshakes_.push_back(client.HandshakeNs());
                // Destroying the client closes its connection. The erase below uses only the
                // iterator, so the freed client is not touched again.
                if (stopAtGreeting) DropClient(client);
                it = active.erase(it);
            }
        }
    }

    // Polls every client in `clients` once (at most 100 ms).
    void Wait(const std::vector<Client*>& clients) {
        // The deadline is checked before each poll. Any scenario that runs too long therefore
        // fails at its next wait.
        if (NowNs() > deadline_) throw LoadError("timed out");
        fds_.clear();
        for (Client* client : clients) fds_.push_back({client->fd(), client->Events(), 0});
        // The revents are not read; callers advance every client after the wait, and Advance never
        // blocks. With no clients the call returns at once.
        if (!fds_.empty()) ::poll(fds_.data(), fds_.size(), 100);
    }

    // Skips the slots emptied by DropClient.
    std::vector<Client*> All() {
        std::vector<Client*> all;
        for (auto& client : clients_)
            if (client) all.push_back(client.get());
        return all;
    }
    std::vector<std::uint64_t>& handshakes() { return handshakes_; }

private:
    void DropClient(Client& client) {
        for (auto& owned : clients_)
            if (owned.get() == &client) owned.reset();
    }

    // Held by reference, so Load must not outlive the Options it was built from.
    const Options& options_;
    std::uint64_t deadline_;
    std::vector<std::unique_ptr<Client>> clients_;
    std::vector<std::uint64_t> handshakes_;
    std::vector<pollfd> fds_;
};

// Returns 0 when there is no pid or no reading. Callers subtract two readings to get the CPU
// seconds used in between.
double ServerCpu(const Options& options) {
    if (options.server_pid == 0) return 0;
    return CpuSeconds(options.server_pid).value_or(0);
}

// Server CPU and wall time are bracketed around the run. For example, 500 clients in 2.5 s gives
// 200 handshakes per second, and 1.5 CPU seconds gives 3 ms per handshake. The loop-delay samples
// are read for the same start..end window.
void Handshakes(const Options& options) {
    Load load(options);
    const double cpu = ServerCpu(options);
    const std::uint64_t start = NowNs();
    load.Run(Client::Step::kDone, true);
    const std::uint64_t end = NowNs();
    Report report;
    report.Add("scenario", std::string("handshake"));
    report.Add("clients", static_cast<std::int64_t>(options.clients));
    report.Add("inflight", static_cast<std::int64_t>(options.inflight));
    const double seconds = static_cast<double>(end - start) / 1e9;
    report.Add("handshakes_per_s", options.clients / seconds, 1);
    if (options.server_pid != 0)
        report.Add("server_cpu_ms_per_handshake", (ServerCpu(options) - cpu) * 1e3 / options.clients, 3);
    report.Add("handshake_p50_ms", PercentileMs(load.handshakes(), 0.50), 3);
    report.Add("handshake_p99_ms", PercentileMs(load.handshakes(), 0.99), 3);
    if (!options.loop_delay_file.empty()) AddLoopDelay(report, options.loop_delay_file, start, end);
    report.Print();
}

// A pid is required because memory is the only result. The clients stay connected until `load` is
// destroyed after the second reading. For example, an RSS rising from 100000 to 120000 KiB over
// 500 clients gives 40 KiB per connection.
void Idle(const Options& options) {
    if (options.server_pid == 0) throw LoadError("the idle scenario needs --server-pid");
    Load load(options);
    const long before = RssKiB(options.server_pid).value_or(0);
    load.Run(Client::Step::kReady, false);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long after = RssKiB(options.server_pid).value_or(0);
    Report report;
    report.Add("scenario", std::string("idle"));
    report.Add("clients", static_cast<std::int64_t>(options.clients));
    report.Add("kib_per_conn", static_cast<double>(after - before) / options.clients, 2);
    report.Print();
}

// After the logins, ten rounds of waiting and advancing, each up to 100 ms, let the remaining join
// notices arrive. `base` then subtracts every line already counted, so only the new chat lines are
// measured.
void FanOut(const Options& options) {
    Load load(options);
    load.Run(Client::Step::kReady, false);
    auto all = load.All();
    // The join notices of the last logins are still arriving: let them.
    for (int i = 0; i < 10; ++i) {
        load.Wait(all);
        for (Client* client : all) client->Advance(false);
    }
    for (Client* client : all) client->Advance(false);
    std::uint64_t base = 0;
    for (Client* client : all) base += client->lines();
    const auto n = static_cast<std::uint64_t>(options.clients);
    // Every member receives every line, its own included. For example, 100 clients sending 20
    // lines each expect 100 × 100 × 20 = 200000 deliveries.
    const std::uint64_t expected = n * n * static_cast<std::uint64_t>(options.lines);
    const double cpu = ServerCpu(options);
    const std::uint64_t start = NowNs();
    for (int line = 0; line < options.lines; ++line)
        for (Client* client : all) client->Write("x\r\n");
    std::uint64_t received = 0;
    // Totals are recounted from scratch on each pass. If lines go missing, only the deadline in
    // Wait ends the loop.
    while (received < expected) {
        load.Wait(all);
        received = 0;
        for (Client* client : all) {
            client->Advance(false);
            received += client->lines();
        }
        received -= base;
    }
    const double seconds = static_cast<double>(NowNs() - start) / 1e9;
    Report report;
    report.Add("scenario", std::string("fanout"));
    report.Add("clients", static_cast<std::int64_t>(options.clients));
    report.Add("lines", static_cast<std::int64_t>(options.lines));
    report.Add("deliveries", static_cast<std::int64_t>(received));
    report.Add("seconds", seconds, 3);
    report.Add("deliveries_per_s", static_cast<double>(received) / seconds, 0);
    if (options.server_pid != 0)
        report.Add("server_cpu_us_per_delivery", (ServerCpu(options) - cpu) * 1e6 / static_cast<double>(received), 3);
    report.Print();
}

}  // namespace
}  // namespace qm::bench

// CLI11_PARSE returns from main on --help or a bad option. The fd limit is raised before any
// client opens its socket. IsMember restricts the scenario names, so the last branch is fanout.
int main(int argc, char** argv) {
    using namespace qm::bench;
    Options options;
    CLI::App app{"SSH load for the Quillmoot chat server"};
    app.add_option("--scenario", options.scenario, "handshake, idle or fanout")
        ->required()
        ->check(CLI::IsMember({"handshake", "idle", "fanout"}));
    app.add_option("--port", options.port, "the server's SSH port on 127.0.0.1")->required();
    app.add_option("--clients", options.clients, "clients")->check(CLI::PositiveNumber);
    app.add_option("--inflight", options.inflight, "logins under way at once (0: all)");
    app.add_option("--lines", options.lines, "fanout: lines each client sends")->check(CLI::PositiveNumber);
    app.add_option("--server-pid", options.server_pid, "the server's process, for its CPU time and memory");
    app.add_option("--loop-delay-file", options.loop_delay_file, "handshake: the daemon's loop delay samples");
    app.add_option("--timeout", options.timeout, "seconds before giving up");
    CLI11_PARSE(app, argc, argv);
    RaiseFdLimit();
    try {
        if (options.scenario == "handshake") Handshakes(options);
        else if (options.scenario == "idle") Idle(options);
        else FanOut(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qm_ssh_load: %s\n", e.what());
        return 1;
    }
    return 0;
}
