// qm_web_load: browser terminals for the chat server on 127.0.0.1, as
// WebSocket clients (Boost.Beast's) all in this one process, each on the
// page's WebSocket at /ws with the page's origin. One scenario per run; the
// result is one line of key=value pairs on stdout.
//   idle:   N clients log in and stay; the server's memory per connection
//   fanout: N clients log in to the main channel and send --lines lines
//           each as fast as the server takes them; every member receives
//           every line
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "load_proc.h"
#include "load_report.h"

namespace qm::bench {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::asio::ip::tcp;

// Read from the command line and held by reference by every Load and Client, so they must outlive
// both; main's object does. `timeout` is in seconds; `server_pid` 0 means no server process was
// given.
struct Options {
    std::string scenario;
    int port = 8080;
    int clients = 500;
    int inflight = 50;
    int lines = 20;
    pid_t server_pid = 0;
    double timeout = 300;
};

// One WebSocket connection that answers the login prompt from the text the server sends, then
// counts the chat lines it receives. It lives in a shared_ptr, and every async handler captures
// shared_from_this so the object survives while an operation is pending.
class Client : public std::enable_shared_from_this<Client> {
public:
    // `ready` runs once, when the join notice after this client's login arrives.
    Client(boost::asio::io_context& io, int id, const Options& options, std::function<void()> ready)
        : ws_(io), id_(id), options_(options), ready_(std::move(ready)) {}

    // Control runs connect, then Handshake, then an endless Read loop; any error ends the whole
    // process through Fail.
    void Start() {
        auto& tcp = beast::get_lowest_layer(ws_);
        tcp.async_connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                        static_cast<unsigned short>(options_.port)),
                          [self = shared_from_this()](beast::error_code ec) {
                              if (ec) return self->Fail("connect", ec);
                              self->Handshake();
                          });
    }
    // Beast allows one async_write at a time per stream, so a write starts only when the queue was
    // empty; WriteNext's completion sends the rest in order. For example, three Sends in a row
    // start one write, and the other two wait in the queue.
    void Send(const std::string& line) {
        outbox_.push_back(line);
        if (outbox_.size() == 1) WriteNext();
    }
    std::uint64_t lines() const { return lines_; }

private:
    void Handshake() {
        const std::string host = "127.0.0.1:" + std::to_string(options_.port);
        ws_.set_option(websocket::stream_base::decorator([host](websocket::request_type& request) {
            request.set(beast::http::field::origin, "http://" + host);
        }));
        ws_.async_handshake(host, "/ws", [self = shared_from_this()](beast::error_code ec) {
            if (ec) return self->Fail("handshake", ec);
            // Everything this client sends from here on goes as binary frames.
            self->ws_.binary(true);
            self->Read();
        });
    }
    void Read() {
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return self->Fail("read", ec);
            // Each message is appended to `seen_` and the buffer is emptied, so the next read
            // starts from nothing.
            self->Take(beast::buffers_to_string(self->buffer_.data()));
            self->buffer_.consume(self->buffer_.size());
            self->Read();
        });
    }
    // Chat lines ("<nick> ...") are counted once logged in.
    void Take(const std::string& bytes) {
        // A message may end in the middle of a line, so bytes pile up in `seen_` until whole lines
        // or the awaited texts are there.
        seen_ += bytes;
        if (!loggedIn_) {
            // The prompt may come split across messages, so the accumulated text is searched;
            // `asked_` keeps the answer to one. Client 7 answers "w7\r".
            if (!asked_ && seen_.find("Nickname: ") != std::string::npos) {
                asked_ = true;
                Send("w" + std::to_string(id_) + "\r");
            }
            // Clearing `seen_` at the join notice keeps the login text out of the chat line count.
            if (seen_.find(" has joined") == std::string::npos) return;
            loggedIn_ = true;
            seen_.clear();
            ready_();
            return;
        }
        // Only whole CRLF lines that start with '<' are counted, and the unfinished tail stays.
        // For example, "<w1> x\r\n<w2" counts 1 and keeps "<w2".
        std::size_t at = 0, end;
        while ((end = seen_.find("\r\n", at)) != std::string::npos) {
            if (seen_[at] == '<') ++lines_;
            at = end + 2;
        }
        seen_.erase(0, at);
    }
    // The buffer points into the deque's front string, which is popped only after the write
    // completes. push_back on a deque leaves that element where it is.
    void WriteNext() {
        ws_.async_write(boost::asio::buffer(outbox_.front()), [self = shared_from_this()](beast::error_code ec,
                                                                                         std::size_t) {
            if (ec) return self->Fail("write", ec);
            self->outbox_.pop_front();
            if (!self->outbox_.empty()) self->WriteNext();
        });
    }
    // Exits with status 1, so a single failing client ends the run.
    void Fail(const char* what, beast::error_code ec) {
        std::fprintf(stderr, "qm_web_load: client %d: %s: %s\n", id_, what, ec.message().c_str());
        std::exit(1);
    }

    websocket::stream<beast::tcp_stream> ws_;
    int id_;
    const Options& options_;
    std::function<void()> ready_;
    beast::flat_buffer buffer_;
    std::deque<std::string> outbox_;
    std::string seen_;
    bool asked_ = false, loggedIn_ = false;
    std::uint64_t lines_ = 0;
};

// Owns the io_context and every client; all handlers run on the calling thread, inside run_for.
class Load {
public:
    explicit Load(const Options& options) : options_(options) {}

    // Logs every client in, at most --inflight logins under way at a time.
    void LogInAll() {
        // For example, a timeout of 300 gives 3e11 ns from now.
        const std::uint64_t deadline = NowNs() + static_cast<std::uint64_t>(options_.timeout * 1e9);
        while (ready_ < options_.clients) {
            // Clients started minus clients ready is the number of logins under way. With inflight
            // 50, 120 started and 80 ready, 40 are under way, so 10 more start.
            while (static_cast<int>(clients_.size()) < options_.clients &&
                   static_cast<int>(clients_.size()) - ready_ < options_.inflight) {
                // A client's id is its index, which also gives its nickname.
                clients_.push_back(std::make_shared<Client>(io_, static_cast<int>(clients_.size()), options_,
                                                            [this] { ++ready_; }));
                clients_.back()->Start();
            }
            // Handlers run for up to 10 ms, and then the loop tops up the logins; the deadline is
            // checked once per round.
            io_.run_for(std::chrono::milliseconds(10));
            if (NowNs() > deadline) throw std::runtime_error("timed out logging in");
        }
    }
    // The counts are cumulative since each login, so callers work with differences.
    std::uint64_t Lines() const {
        std::uint64_t total = 0;
        for (const auto& client : clients_) total += client->lines();
        return total;
    }
    boost::asio::io_context& io() { return io_; }
    std::vector<std::shared_ptr<Client>>& clients() { return clients_; }

private:
    const Options& options_;
    boost::asio::io_context io_;
    std::vector<std::shared_ptr<Client>> clients_;
    int ready_ = 0;
};

// Memory per connection is the server's resident size grown over the logins, divided by the number
// of clients. A reading that fails counts as 0.
void Idle(const Options& options) {
    if (options.server_pid == 0) throw std::runtime_error("the idle scenario needs --server-pid");
    Load load(options);
    const long before = RssKiB(options.server_pid).value_or(0);
    load.LogInAll();
    // The extra second lets the last logins' traffic finish before the second reading.
    load.io().run_for(std::chrono::seconds(1));
    const long after = RssKiB(options.server_pid).value_or(0);
    Report report;
    report.Add("scenario", std::string("idle"));
    report.Add("clients", static_cast<std::int64_t>(options.clients));
    // For example, 10000 KiB before and 60000 after, with 500 clients, gives 100.
    report.Add("kib_per_conn", static_cast<double>(after - before) / options.clients, 2);
    report.Print();
}

void FanOut(const Options& options) {
    Load load(options);
    load.LogInAll();
    // The join notices of the last logins are still arriving: let them.
    load.io().run_for(std::chrono::milliseconds(500));
    // Join notices counted so far are excluded from the deliveries.
    const std::uint64_t base = load.Lines();
    const auto n = static_cast<std::uint64_t>(options.clients);
    // Each of n clients sends `lines` lines, and every member, the sender included, receives each
    // one. For example, 500 clients with 20 lines gives 5,000,000.
    const std::uint64_t expected = n * n * static_cast<std::uint64_t>(options.lines);
    const double cpu = options.server_pid ? CpuSeconds(options.server_pid).value_or(0) : 0;
    const std::uint64_t start = NowNs();
    // Send only queues; the lines go out as the loop below runs.
    for (int line = 0; line < options.lines; ++line)
        for (auto& client : load.clients()) client->Send("x\r");
    const std::uint64_t deadline = start + static_cast<std::uint64_t>(options.timeout * 1e9);
    // The wait ends as soon as the count reaches the expected number; extra lines do not prevent
    // that.
    while (load.Lines() - base < expected) {
        load.io().run_for(std::chrono::milliseconds(5));
        if (NowNs() > deadline) throw std::runtime_error("timed out waiting for the deliveries");
    }
    // Time runs from before queuing until the round in which the last delivery was seen.
    const double seconds = static_cast<double>(NowNs() - start) / 1e9;
    const auto received = load.Lines() - base;
    Report report;
    report.Add("scenario", std::string("fanout"));
    report.Add("clients", static_cast<std::int64_t>(options.clients));
    report.Add("lines", static_cast<std::int64_t>(options.lines));
    report.Add("deliveries", static_cast<std::int64_t>(received));
    report.Add("seconds", seconds, 3);
    report.Add("deliveries_per_s", static_cast<double>(received) / seconds, 0);
    if (options.server_pid != 0)
        report.Add("server_cpu_us_per_delivery",
                   (CpuSeconds(options.server_pid).value_or(0) - cpu) * 1e6 / static_cast<double>(received), 3);
    report.Print();
}

}  // namespace
}  // namespace qm::bench

int main(int argc, char** argv) {
    using namespace qm::bench;
    Options options;
    CLI::App app{"WebSocket load for the Quillmoot chat server's browser page"};
    app.add_option("--scenario", options.scenario, "idle or fanout")->required()->check(CLI::IsMember({"idle", "fanout"}));
    app.add_option("--port", options.port, "the server's web port on 127.0.0.1")->required();
    app.add_option("--clients", options.clients, "clients")->check(CLI::PositiveNumber);
    app.add_option("--inflight", options.inflight, "logins under way at once")->check(CLI::PositiveNumber);
    app.add_option("--lines", options.lines, "fanout: lines each client sends")->check(CLI::PositiveNumber);
    app.add_option("--server-pid", options.server_pid, "the server's process, for its CPU time and memory");
    app.add_option("--timeout", options.timeout, "seconds before giving up");
    // Returns from main on bad options or --help.
    CLI11_PARSE(app, argc, argv);
    RaiseFdLimit();
    try {
        if (options.scenario == "idle") Idle(options);
        else FanOut(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qm_web_load: %s\n", e.what());
        return 1;
    }
    return 0;
}
