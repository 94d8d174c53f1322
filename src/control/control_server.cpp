/*
 * Serves the operator boundary over a Unix-domain socket. ControlServer owns the listening socket,
 * one io_context that runs on a thread of its own, and the list of live connections, and it relays
 * the core's notifications as event lines to the subscribed connections. Each ControlConnection
 * reads newline-ended requests, dispatches them by name through kCalls to the core, and sends the
 * answers strictly in request order, even when the core answers out of order, by giving each
 * request a sequence number and holding early answers in a map. Connection state is touched only
 * on the server's thread: core answers and notifications reach it through Post. Nothing runs until
 * Serve is called, and the destructor shuts everything down on that thread and joins it.
 */
#include "control/control_server.h"

#include <sys/stat.h>

#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <map>
#include <string_view>

#include "control/control_protocol.h"

namespace qm::control {

namespace local = boost::asio::local;

// One client of the socket: reads request lines, answers them in the order
// the core answers, and streams the events once subscribed.
class ControlConnection final : public std::enable_shared_from_this<ControlConnection> {
public:
    ControlConnection(ControlServer& server, local::stream_protocol::socket socket, std::uint64_t number)
        : server_(server), socket_(std::move(socket)), number_(number), input_(kMaxRequestLine + 1) {}

    void Start() {
        // The greeting is queued before the first read, so it is the first line the client
        // receives.
        Send(HelloLine());
        Read();
    }
    void Send(std::string line);
    // Closes at once; `why` goes to the server log.
    void Drop(const std::string& why);
    bool Subscribed() const { return subscribed_; }
    std::uint64_t Number() const { return number_; }

    // An answer callback for the core, for the request being handled: the
    // answer, converted to JSON by `convert`, goes to this client on the
    // control thread, if it is still connected by then, in turn with the
    // answers to the requests before it.
    template <typename T, typename Convert>
    OperatorBoundary::Answer<T> Answer(std::int64_t id, Convert convert) {
        return AnswerThen<T>(id, convert, [](ControlConnection&) {});
    }
    // The same, and `then` runs with the connection right after the answer is sent.
    template <typename T, typename Convert, typename Then>
    OperatorBoundary::Answer<T> AnswerThen(std::int64_t id, Convert convert, Then then) {
        // The core may call this from any thread. It captures `sequence` as handling_ at the
        // moment it is created, so it must be created while Handle runs for this request. It holds
        // only a weak pointer, so a closed connection is not kept alive, and the conversion and
        // delivery run on the control thread.
        return [&server = server_, weak = weak_from_this(), sequence = handling_, id, convert, then](T value) {
            server.Post([weak, sequence, id, convert, then, value = std::move(value)] {
                if (const auto self = weak.lock()) self->Deliver(sequence, AnswerLine(id, convert(value)), then);
            });
        };
    }
    // The answer of a call that reports nothing: sent once the core has
    // carried it out, in turn with the answers of the calls before it.
    void Done(OperatorBoundary& core, std::int64_t id) {
        // The reported result is JSON null.
        auto answer = Answer<Json>(id, [](const Json& nothing) { return nothing; });
        core.Ping([answer] { answer(nullptr); });
    }
    // Events from now on, and first the log lines kept when `history`.
    void Subscribe(OperatorBoundary& core, std::int64_t id, bool history);

private:
    using AfterAnswer = std::function<void(ControlConnection&)>;

    void Read();
    void Handle(std::string_view line);
    // The answer to request number `sequence`: sent once every earlier one
    // has been, and then `then` runs.
    void Deliver(std::uint64_t sequence, std::string line, AfterAnswer then);
    // Once the client has sent all it will (it shut its side) and every
    // answer it waits for has been written, the connection ends.
    void FinishIfDone();
    void Write();
    void Close();

    ControlServer& server_;
    local::stream_protocol::socket socket_;
    const std::uint64_t number_;
    boost::asio::streambuf input_;
    std::deque<std::string> output_;
    // Bytes queued but not yet written, bounded by ControlServer::kMaxUnsent.
    std::size_t unsent_ = 0;
    // At most one async_write is in flight at a time. Write sets this, and its completion handler
    // clears it.
    bool writing_ = false;
    bool subscribed_ = false;
    bool peerDone_ = false;
    // Requests whose answers have yet to be sent.
    std::size_t pending_ = 0;
    // Requests are numbered as they come; answers go out in that order.
    std::uint64_t nextSequence_ = 0;
    // The sequence number of the request that Handle is processing. AnswerThen reads it to tag its
    // answer.
    std::uint64_t handling_ = 0;
    // The sequence number of the next answer to go out. Answers with higher numbers wait in
    // ready_.
    std::uint64_t nextToSend_ = 0;
    std::map<std::uint64_t, std::pair<std::string, AfterAnswer>> ready_;
    // Closed once what is queued has been written.
    bool closing_ = false;
    bool closed_ = false;
};

namespace {

using Handler = void (*)(ControlConnection& client, OperatorBoundary& core, const Request& request);

// AsJson wraps the overloaded ToJson so that one overload can be passed as a plain function. Flag
// does the same for bool results.
Json AsJson(const auto& value) { return ToJson(value); }
Json Flag(bool value) { return value; }

// Every call of the operator boundary, by its name in the protocol.
struct CallRow {
    std::string_view name;
    Handler handler;
};

// Calls are found by a linear search over the names. Each handler must give its request exactly
// one answer, through Answer, AnswerThen or Done, or else throw before handing any answer to the
// core, because pending_ and the reordering count on one answer per request.
constexpr CallRow kCalls[] = {
    {"activate", [](ControlConnection& c, OperatorBoundary& core, const Request& r) { core.Activate(); c.Done(core, r.id); }},
    {"deactivate",
     [](ControlConnection& c, OperatorBoundary& core, const Request& r) { core.Deactivate(); c.Done(core, r.id); }},
    {"reload",
     [](ControlConnection& c, OperatorBoundary& core, const Request& r) { core.ReloadSettings(); c.Done(core, r.id); }},
    {"save_log", [](ControlConnection& c, OperatorBoundary& core, const Request& r) { core.SaveLog(); c.Done(core, r.id); }},
    {"write_files",
     [](ControlConnection& c, OperatorBoundary& core, const Request& r) { core.WriteFiles(c.Answer<bool>(r.id, Flag)); }},
    {"check_admin_password",
     [](ControlConnection& c, OperatorBoundary& core, const Request& r) {
         core.CheckAdminPassword(r.Text("password"), c.Answer<bool>(r.id, Flag));
     }},
    {"settings",
     [](ControlConnection& c, OperatorBoundary& core, const Request& r) {
         core.SettingValues(c.Answer<Settings>(r.id, [](const Settings& s) { return ToJson(s); }));
     }},
    {"set_setting",
     [](ControlConnection& c, OperatorBoundary& core, const Request& r) {
         core.SetSetting(r.Text("name"), r.Text("value"), c.Answer<bool>(r.id, Flag));
     }},
    {"apply_properties",
     [](ControlConnection& c, OperatorBoundary& core, const Request& r) {
         core.ApplyProperties(c.Answer<bool>(r.id, Flag));
     }},
    {"revert_properties",
     [](ControlConnection& c, OperatorBoundary& core, const Request& r) {
         core.RevertProperties(c.Answer<std::pair<bool, Settings>>(r.id, [](const std::pair<bool, Settings>& done) {
             return Json{{"done", done.first}, {"settings", ToJson(done.second)}};
         }));
     }},
    {"save_announcement",
     [](ControlConnection& c, OperatorBoundary& core, const Request& r) {
         core.SaveAnnouncement(c.Answer<bool>(r.id, Flag));
     }},
    {"load_announcement",
     [](ControlConnection& c, OperatorBoundary& core, const Request& r) {
         core.LoadAnnouncement(c.Answer<std::optional<std::string>>(r.id, [](const std::optional<std::string>& text) {
             return text ? FromBytes(*text) : Json(nullptr);
         }));
     }},
    {"add_ban",
     [](ControlConnection& c, OperatorBoundary& core, const Request& r) {
         core.AddBan(r.Text("entry"), c.Answer<bool>(r.id, Flag));
     }},
    {"remove_ban",
     [](ControlConnection& c, OperatorBoundary& core, const Request& r) {
         const std::int64_t index = r.Number("index");
         // A negative index is refused before the cast, since -1 would otherwise wrap to the
         // largest size_t.
         if (index < 0) throw ProtocolError("\"index\" must not be negative");
         core.RemoveBan(static_cast<std::size_t>(index), c.Answer<bool>(r.id, Flag));
     }},
    {"online_users",
     [](ControlConnection& c, OperatorBoundary& core, const Request& r) {
         core.OnlineUsers(c.Answer<std::vector<std::string>>(r.id, AsJson<std::vector<std::string>>));
     }},
    {"roles_of",
     [](ControlConnection& c, OperatorBoundary& core, const Request& r) {
         core.RolesOf(r.Text("nick"), c.Answer<std::optional<RoleFlags>>(r.id, [](const std::optional<RoleFlags>& roles) {
             return roles ? ToJson(*roles) : Json(nullptr);
         }));
     }},
    {"addresses_of",
     [](ControlConnection& c, OperatorBoundary& core, const Request& r) {
         core.AddressesOf(r.Text("nick"), c.Answer<std::vector<std::string>>(r.id, AsJson<std::vector<std::string>>));
     }},
    {"set_role",
     [](ControlConnection& c, OperatorBoundary& core, const Request& r) {
         // GrantedRoleFromName refuses any role other than the three grantable ones, so kAnyone
         // and kAdmin can never be set from here.
         core.SetRole(r.Text("nick"), GrantedRoleFromName(r.Text("role")), r.Flag("on"));
         c.Done(core, r.id);
     }},
    {"kill",
     [](ControlConnection& c, OperatorBoundary& core, const Request& r) {
         core.AdminKill(r.Text("nick"), r.Text("reason"));
         c.Done(core, r.id);
     }},
    {"ban",
     [](ControlConnection& c, OperatorBoundary& core, const Request& r) { core.AdminBan(r.Text("nick")); c.Done(core, r.id); }},
    {"registered_nicks",
     [](ControlConnection& c, OperatorBoundary& core, const Request& r) {
         core.RegisteredNicks(c.Answer<std::vector<std::string>>(r.id, AsJson<std::vector<std::string>>));
     }},
    {"record",
     [](ControlConnection& c, OperatorBoundary& core, const Request& r) {
         core.RecordOf(r.Text("nick"), c.Answer<std::optional<RecordView>>(r.id, [](const std::optional<RecordView>& v) {
             return v ? ToJson(*v) : Json(nullptr);
         }));
     }},
    {"write_record",
     [](ControlConnection& c, OperatorBoundary& core, const Request& r) {
         // A missing "roles" yields null, which RoleFlagsFromJson refuses with ProtocolError.
         core.WriteRecord(r.Text("nick"), r.Text("password"), RoleFlagsFromJson(r.message.value("roles", Json())),
                          c.Answer<bool>(r.id, Flag));
     }},
    {"link_start", [](ControlConnection& c, OperatorBoundary& core, const Request& r) { core.StartLink(); c.Done(core, r.id); }},
    {"link_stop", [](ControlConnection& c, OperatorBoundary& core, const Request& r) { core.StopLink(); c.Done(core, r.id); }},
    {"link_join", [](ControlConnection& c, OperatorBoundary& core, const Request& r) { core.JoinLink(); c.Done(core, r.id); }},
    {"link_enter",
     [](ControlConnection& c, OperatorBoundary& core, const Request& r) {
         core.EnterLink(r.Text("raw"), r.Text("toChannel"));
         c.Done(core, r.id);
     }},
    {"link_values",
     [](ControlConnection& c, OperatorBoundary& core, const Request& r) {
         core.LinkValues(c.Answer<IrcLinkSettings>(r.id, AsJson<IrcLinkSettings>));
     }},
    {"set_link_value",
     [](ControlConnection& c, OperatorBoundary& core, const Request& r) {
         core.SetLinkValue(r.Text("key"), r.Text("value"));
         c.Done(core, r.id);
     }},
    {"status",
     [](ControlConnection& c, OperatorBoundary& core, const Request& r) {
         core.Status(c.Answer<ServerStatus>(r.id, AsJson<ServerStatus>));
     }},
    {"note",
     [](ControlConnection& c, OperatorBoundary& core, const Request& r) { core.Note(r.Text("line")); c.Done(core, r.id); }},
    {"ping", [](ControlConnection& c, OperatorBoundary& core, const Request& r) { c.Done(core, r.id); }},
    {"subscribe",
     [](ControlConnection& c, OperatorBoundary& core, const Request& r) {
         // "history" defaults to true when absent. A non-boolean value throws a type error, which
         // Handle turns into a refusal.
         c.Subscribe(core, r.id, r.message.value("history", true));
     }},
};

}  // namespace

void ControlConnection::Read() {
    boost::asio::async_read_until(socket_, input_, '\n', [self = shared_from_this()](boost::system::error_code ec,
                                                                                   std::size_t length) {
        // A read that completes after Close, such as one aborted by the socket closing, does
        // nothing.
        if (self->closed_) return;
        if (ec == boost::asio::error::not_found) {
            // Too long for a request: said, then closed once it is written.
            self->Send(RefusalLine(0, "request too long"));
            self->closing_ = true;
            if (!self->writing_) self->Close();
            return;
        }
        if (ec == boost::asio::error::eof) {
            // The client has shut its side: reading stops, but the answers it still waits for are
            // sent before FinishIfDone closes the connection.
            self->peerDone_ = true;
            self->FinishIfDone();
            return;
        }
        if (ec) {
            self->Close();
            return;
        }
        const auto data = self->input_.data();
        // `length` includes the '\n', hence the -1. consume then drops the whole line, so the next
        // read starts at the following one.
        std::string line(boost::asio::buffers_begin(data), boost::asio::buffers_begin(data) + length - 1);
        self->input_.consume(length);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // An empty line takes no sequence number and gets no answer.
        if (!line.empty()) self->Handle(line);
        // The next read is started only after Handle returns, so requests are taken in arrival
        // order, one at a time.
        if (!self->closed_) self->Read();
    });
}

void ControlConnection::FinishIfDone() {
    // The connection is closed only when the client has finished, no answer is outstanding, and it
    // is not already closed. Closing waits for the queued writes if one is in progress.
    if (!peerDone_ || pending_ != 0 || closed_) return;
    closing_ = true;
    if (!writing_) Close();
}

void ControlConnection::Handle(std::string_view line) {
    std::int64_t id = 0;
    // The sequence number and the pending count are taken before parsing, so even a malformed line
    // gets its refusal in turn. Handle leaves `id` at 0 if parsing failed before the id was read.
    handling_ = nextSequence_++;
    ++pending_;
    try {
        const Request request = ParseRequest(line);
        id = request.id;
        for (const CallRow& row : kCalls) {
            if (row.name != request.call) continue;
            // core_ was set by Serve before the first accept, so it is never null here.
            row.handler(*this, *server_.core_, request);
            return;
        }
        throw ProtocolError("unknown call " + request.call);
    } catch (const std::exception& e) {  // ProtocolError, or a value of another kind
        // The connection stays usable: the next line is read as ever.
        Deliver(handling_, RefusalLine(id, e.what()), nullptr);
    }
}

void ControlConnection::Deliver(std::uint64_t sequence, std::string line, AfterAnswer then) {
    // For example, with nextToSend_ at 0, if the answer for 1 arrives first it only waits. When 0
    // arrives, the loop sends 0, finds 1, sends it, and leaves nextToSend_ at 2. The loop stops
    // early if Send dropped the connection.
    ready_.emplace(sequence, std::pair{std::move(line), std::move(then)});
    for (auto next = ready_.find(nextToSend_); next != ready_.end() && !closed_; next = ready_.find(nextToSend_)) {
        auto [answer, after] = std::move(next->second);
        ready_.erase(next);
        ++nextToSend_;
        --pending_;
        Send(std::move(answer));
        // `then` runs right after its own answer and before the next one, which is what places
        // Subscribe's history ahead of later answers.
        if (after) after(*this);
    }
    FinishIfDone();
}

void ControlConnection::Subscribe(OperatorBoundary& core, std::int64_t id, bool history) {
    // Answered in turn with the calls before it; then what happened before,
    // and from then on what happens: all on this thread, so no line comes
    // twice or goes missing in between.
    auto answer = AnswerThen<Json>(id, [](const Json& nothing) { return nothing; }, [history](ControlConnection& self) {
        if (history)
            for (const auto& line : self.server_.logLines_) self.Send(EventLine("log", {{"line", FromBytes(line)}}));
        self.subscribed_ = true;
    });
    core.Ping([answer] { answer(nullptr); });
}

void ControlConnection::Send(std::string line) {
    if (closed_) return;
    unsent_ += line.size();
    // The limit is checked before queuing, so a client that stops reading is dropped instead of
    // letting the queue grow. The line that crossed the limit is not queued.
    if (unsent_ > ControlServer::kMaxUnsent) {
        Drop("Control connection " + std::to_string(number_) + " dropped: it stopped reading.");
        return;
    }
    output_.push_back(std::move(line));
    if (!writing_) Write();
}

void ControlConnection::Write() {
    writing_ = true;
    // The buffer refers to the front string, which stays in the deque until its write completes.
    // Pushing onto a deque's back does not move existing elements, so Send may queue more
    // meanwhile.
    boost::asio::async_write(socket_, boost::asio::buffer(output_.front()),
                             [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                                 self->writing_ = false;
                                 // On error the handler returns before touching output_, which
                                 // Drop may already have cleared.
                                 if (ec) {
                                     self->Close();
                                     return;
                                 }
                                 self->unsent_ -= self->output_.front().size();
                                 self->output_.pop_front();
                                 if (!self->output_.empty()) {
                                     self->Write();
                                 } else if (self->closing_) {
                                     self->Close();
                                 }
                             });
}

void ControlConnection::Drop(const std::string& why) {
    // The destructor passes an empty reason, so nothing is noted while shutting down.
    if (!why.empty()) server_.core_->Note(why);
    output_.clear();
    Close();
}

void ControlConnection::Close() {
    // Close may be reached from several paths, such as a failed write and Drop, and acts only
    // once.
    if (closed_) return;
    closed_ = true;
    boost::system::error_code ignored;
    socket_.close(ignored);
    server_.Forget(this);
}

ControlServer::ControlServer(std::filesystem::path path) : path_(std::move(path)), acceptor_(io_), retry_(io_) {
    const local::stream_protocol::endpoint endpoint(path_.string());
    boost::system::error_code ec;
    if (std::filesystem::is_socket(path_, ec)) {
        // A socket left by a server that is gone is replaced; one that
        // answers belongs to a server still running.
        local::stream_protocol::socket probe(io_);
        // A successful connection means another server is alive, so startup fails. A failed one
        // marks the file as stale, and it is removed so that bind can reuse the path.
        probe.connect(endpoint, ec);
        if (!ec) throw ControlSocketError("A server is already listening at " + path_.string());
        std::filesystem::remove(path_, ec);
    }
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    // Owner and group may connect, nobody else.
    if (!ec && ::chmod(path_.c_str(), 0660) != 0) ec.assign(errno, boost::system::system_category());
    if (!ec) acceptor_.listen(boost::asio::socket_base::max_listen_connections, ec);
    if (ec) throw ControlSocketError("Cannot listen at " + path_.string() + ": " + ec.message());
}

void ControlServer::Serve(OperatorBoundary& core) {
    // core_ is set and the first accept is queued before the thread starts, so io_.run() has work
    // and does not return at once.
    core_ = &core;
    Accept();
    thread_ = std::thread([this] { io_.run(); });
}

ControlServer::~ControlServer() {
    // Without Serve there is no thread to stop, and only the socket file is removed.
    if (!thread_.joinable()) {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
        return;
    }
    boost::asio::post(io_, [this] {
        boost::system::error_code ignored;
        acceptor_.close(ignored);
        retry_.cancel();
        // The loop runs over a copy, because each Drop reaches Forget, which erases from
        // connections_. Once the acceptor, the timer and every connection are gone, io_.run() runs
        // out of work and the join below returns.
        for (const auto& connection : std::vector(connections_)) connection->Drop("");
    });
    thread_.join();
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

void ControlServer::Accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, local::stream_protocol::socket socket) {
        // A connection taken just before the socket closed goes unserved:
        // the server is ending, and this thread ends once nothing is left.
        if (ec == boost::asio::error::operation_aborted || !acceptor_.is_open()) return;
        if (ec) {
            // Out of descriptors, say: tried again after a while, not at once.
            ++failedAccepts_;
            // The wait grows through backoff_, and a successful accept resets it below.
            retry_.expires_after(backoff_.Next());
            retry_.async_wait([this](boost::system::error_code waitError) {
                if (!waitError && acceptor_.is_open()) Accept();
            });
            return;
        }
        backoff_.Reset();
        // Connection numbers only increase, so a number in the log names one connection.
        auto connection = std::make_shared<ControlConnection>(*this, std::move(socket), nextConnection_++);
        connections_.push_back(connection);
        core_->Note("Control connection " + std::to_string(connection->Number()) + " opened.");
        connection->Start();
        // Each accepted connection queues the next accept, keeping one accept outstanding.
        Accept();
    });
}

void ControlServer::Forget(const ControlConnection* connection) {
    const auto found = std::find_if(connections_.begin(), connections_.end(),
                                    [&](const auto& held) { return held.get() == connection; });
    if (found == connections_.end()) return;
    // While shutting down (acceptor closed) no "closed" note is made, matching Drop's empty
    // reason.
    if (acceptor_.is_open()) core_->Note("Control connection " + std::to_string(connection->Number()) + " closed.");
    // The connection may be in its own handler: it goes once that returns.
    boost::asio::post(io_, [keep = *found] {});
    connections_.erase(found);
}

void ControlServer::Post(std::function<void()> work) { boost::asio::post(io_, std::move(work)); }

void ControlServer::Broadcast(std::string line) {
    // The loop runs over a copy, because Send may Drop a slow connection, which erases it from
    // connections_.
    for (const auto& connection : std::vector(connections_))
        if (connection->Subscribed()) connection->Send(line);
}

void ControlServer::LogLineAdded(const std::string& line, LogLevel level) {
    Post([this, line, level] {
        logLines_.push_back(line);
        // The push comes before the pop, so the kept history never holds more than kLogLinesKept
        // lines, the newest ones.
        if (logLines_.size() > kLogLinesKept) logLines_.pop_front();
        Broadcast(EventLine("log", {{"line", FromBytes(line)}, {"level", LogLevelName(level)}}));
    });
}

void ControlServer::OnlineUsersChanged(const OnlineUserChange& change) {
    // The event line is built on the caller's thread, so the change is captured by value. Only the
    // Broadcast runs on the server's thread.
    Post([this, line = EventLine("online", ToJson(change))]() mutable { Broadcast(std::move(line)); });
}

void ControlServer::ListeningChanged(bool listening) {
    Post([this, line = EventLine("listening", {{"listening", listening}})]() mutable { Broadcast(std::move(line)); });
}

void ControlServer::OperatorError(const std::string& message) {
    Post([this, line = EventLine("error", {{"message", FromBytes(message)}})]() mutable { Broadcast(std::move(line)); });
}

void ControlServer::LinkLogLineAdded(const std::string& text, LogLevel level) {
    Post([this, line = EventLine("link_log", {{"line", FromBytes(text)}, {"level", LogLevelName(level)}})]() mutable {
        Broadcast(std::move(line));
    });
}

void ControlServer::LinkStateChanged(LinkState state) {
    Post([this, line = EventLine("link_state", {{"state", LinkStateName(state)}})]() mutable {
        Broadcast(std::move(line));
    });
}

void ControlServer::BansChanged(const std::vector<std::string>& bans) {
    // Each change sends the whole list of bans, not just the difference.
    Post([this, line = EventLine("bans", {{"bans", ToJson(bans)}})]() mutable { Broadcast(std::move(line)); });
}

}  // namespace qm::control
