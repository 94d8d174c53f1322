/*
 * Runs the console's side of the control protocol over a Unix stream socket, on a thread of its
 * own that runs a Boost.Asio io_context. Each public call posts its work to that context, so the
 * socket, the pending answers, the output queue and the generation count are used from that
 * thread. Connect drops any old connection, checks the service's greeting line and protocol
 * version, and then starts reading. Each call goes out as one JSON line with a new id; the answer
 * with that id is converted and handed to the caller's Answer, while lines with an "event" go to
 * the observer. Losing the connection drops whatever is under way and calls lost_.
 */
#include "control/control_client.h"

#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <future>

namespace qm::control {

namespace local = boost::asio::local;

namespace {

// Far above anything the service sends on one line (its settings, a list of
// every registered nickname), and still a bound.
constexpr std::size_t kMaxAnswerLine = 64 << 20;

using Reply = std::function<void(const Json& result)>;

// A reply that hands the result, converted by `from`, to `answer` (if any).
template <typename T, typename From>
Reply Converted(OperatorBoundary::Answer<T> answer, From from) {
    // Without an Answer no reply is kept, and Handle then only removes the pending entry when the
    // answer arrives.
    if (!answer) return nullptr;
    return [answer = std::move(answer), from](const Json& result) { answer(from(result)); };
}

bool AsFlag(const Json& result) { return result.get<bool>(); }
std::vector<std::string> AsTexts(const Json& result) { return TextsFromJson(result); }

// `from` for a result that may be null.
template <typename From>
auto Optional(From from) {
    // A JSON null result becomes std::nullopt; any other result goes through `from`.
    return [from](const Json& result) -> std::optional<decltype(from(result))> {
        if (result.is_null()) return std::nullopt;
        return from(result);
    };
}

// Errors meaning nothing listens at the path (no such file, refused, a path component that is no
// directory, no socket) give kNoServer; any other error, such as denied permission, gives
// kRefused, with the path and the error text.
ConnectFailure WhyNot(const boost::system::error_code& ec, const std::filesystem::path& path) {
    namespace errc = boost::system::errc;
    const bool nobody = ec == errc::no_such_file_or_directory || ec == errc::connection_refused ||
                        ec == errc::not_a_directory || ec == errc::not_a_socket;
    return {nobody ? ConnectFailure::Kind::kNoServer : ConnectFailure::Kind::kRefused,
            "Cannot connect to " + path.string() + ": " + ec.message()};
}

}  // namespace

// The work guard keeps io_.run() from returning while nothing is queued; input_ is capped at
// kMaxAnswerLine (64 << 20, that is 64 MiB), and a line that grows past it without a newline ends
// the read with an error, which Read treats as a lost connection.
ControlClient::ControlClient(OperatorObserver& observer, std::function<void()> lost)
    : observer_(observer),
      lost_(std::move(lost)),
      work_(boost::asio::make_work_guard(io_)),
      socket_(io_),
      input_(kMaxAnswerLine) {
    // The thread starts last, once every member its handlers use is built.
    thread_ = std::thread([this] { io_.run(); });
}

// stop() makes run() return although the work guard is held; join() waits, so no handler is
// running on this object once it is destroyed.
ControlClient::~ControlClient() {
    io_.stop();
    thread_.join();
}

void ControlClient::Connect(std::filesystem::path path,
                            std::function<void(std::optional<ConnectFailure>)> connected) {
    boost::asio::post(io_, [this, path = std::move(path), connected = std::move(connected)]() mutable {
        boost::system::error_code ignored;
        socket_.close(ignored);
        // What is still under way on the old connection ends without effect.
        ++generation_;
        connected_ = false;
        // Answers still awaited on the old connection are dropped without their replies running,
        // and bytes left in input_ are discarded so the greeting is read from fresh data.
        pending_.clear();
        output_.clear();
        input_.consume(input_.size());
        socket_.async_connect(local::stream_protocol::endpoint(path.string()),
                              [this, path, connected = std::move(connected)](boost::system::error_code ec) mutable {
                                  if (ec) {
                                      // connected_ stays false, so calls made meanwhile are
                                      // dropped.
                                      connected(WhyNot(ec, path));
                                      return;
                                  }
                                  ReadGreeting(std::move(connected));
                              });
    });
}

// Blocks the caller until Connect reports, so it must not be called from the io_ thread, whose
// handler would then never run; the promise is captured by reference, as get() waits for set_value
// before it returns.
std::optional<ConnectFailure> ControlClient::ConnectAndWait(std::filesystem::path path) {
    std::promise<std::optional<ConnectFailure>> connecting;
    auto connected = connecting.get_future();
    Connect(std::move(path),
            [&connecting](std::optional<ConnectFailure> failure) { connecting.set_value(std::move(failure)); });
    return connected.get();
}

// The first line must be a JSON object with "hello" equal to "quillmoot" and "protocol" equal to
// kProtocolVersion; otherwise the socket is closed and the failure is kRefused. For a service at
// protocol 2 and this program at 3, the text reads "The server speaks control protocol 2, this
// program 3."
void ControlClient::ReadGreeting(std::function<void(std::optional<ConnectFailure>)> connected) {
    boost::asio::async_read_until(
        socket_, input_, '\n', [this, connected = std::move(connected)](boost::system::error_code ec, std::size_t length) {
            const auto refused = [&](std::string why) {
                boost::system::error_code ignored;
                socket_.close(ignored);
                connected(ConnectFailure{ConnectFailure::Kind::kRefused, std::move(why)});
            };
            if (ec) return refused("The server closed the connection: " + ec.message());
            const auto data = input_.data();
            // async_read_until may take bytes past the newline into input_; only the first
            // `length` bytes, newline included, form the line, and the rest stays for Read.
            const std::string line(boost::asio::buffers_begin(data), boost::asio::buffers_begin(data) + length);
            input_.consume(length);
            // With exceptions off, text that is not JSON parses to a discarded value, which
            // is_object rejects, so bad input is refused rather than thrown.
            const Json hello = Json::parse(line, nullptr, false);
            if (!hello.is_object() || hello.value("hello", "") != "quillmoot")
                return refused("No Quillmoot control socket answers there.");
            // A greeting without "protocol" reads as 0 and is refused.
            const int protocol = hello.value("protocol", 0);
            if (protocol != kProtocolVersion)
                return refused("The server speaks control protocol " + std::to_string(protocol) + ", this program " +
                               std::to_string(kProtocolVersion) + ".");
            // connected_ is set before the callback runs, so calls it posts are sent rather than
            // dropped.
            connected_ = true;
            Read();
            connected(std::nullopt);
        });
}

void ControlClient::Subscribe(bool history, Done subscribed) {
    // The result of subscribe is ignored; subscribed runs only when the service answers ok.
    Call("subscribe", {{"history", history}}, [subscribed = std::move(subscribed)](const Json&) {
        if (subscribed) subscribed();
    });
}

void ControlClient::Call(std::string name, Json arguments, Reply reply) {
    boost::asio::post(io_, [this, name = std::move(name), arguments = std::move(arguments),
                            reply = std::move(reply)]() mutable {
        // A call made before the greeting succeeds, or after the connection is lost, is dropped
        // silently and its reply never runs.
        if (!connected_) return;
        const std::int64_t id = nextId_++;
        arguments["id"] = id;
        arguments["call"] = name;
        // The call name is kept so that a refusal can say which call it was.
        pending_.emplace(id, Pending{std::move(name), std::move(reply)});
        output_.push_back(arguments.dump() + "\n");
        // Only one async_write may be under way on the socket: a write starts here only when the
        // queue was empty, and each completion starts the next one.
        if (output_.size() == 1) Write();
    });
}

void ControlClient::Write() {
    // The front string stays in the deque until its write completes, so the buffer handed to
    // async_write stays valid.
    boost::asio::async_write(socket_, boost::asio::buffer(output_.front()),
                             [this, generation = generation_](boost::system::error_code ec, std::size_t) {
                                 if (generation != generation_) return;
                                 if (ec) return Lose();
                                 output_.pop_front();
                                 if (!output_.empty()) Write();
                             });
}

void ControlClient::Read() {
    boost::asio::async_read_until(socket_, input_, '\n', [this, generation = generation_](boost::system::error_code ec,
                                                                                      std::size_t length) {
        if (generation != generation_) return;
        if (ec) return Lose();
        const auto data = input_.data();
        const std::string line(boost::asio::buffers_begin(data), boost::asio::buffers_begin(data) + length);
        input_.consume(length);
        // A line that cannot be parsed becomes a discarded value, which is not an object and so is
        // reported below.
        const Json message = Json::parse(line, nullptr, false);
        try {
            if (!message.is_object()) throw ProtocolError("not a JSON object");
            Handle(message);
        } catch (const std::exception& e) {  // ProtocolError, or a value of another kind
            observer_.OperatorError("The server sent what this program cannot read (" + std::string(e.what()) + ").");
        }
        if (connected_) Read();
    });
}

void ControlClient::Handle(const Json& message) {
    if (message.contains("event")) return Event(message);
    // A message without "id" is looked up as 0.
    const auto found = pending_.find(message.value("id", std::int64_t{0}));
    if (found == pending_.end()) {
        // An answer to nothing asked: the service refusing what it could not
        // read at all.
        if (!message.value("ok", true)) observer_.OperatorError(ToBytes(message.at("error")));
        return;
    }
    // The entry is erased before the reply runs, so a reply that throws while converting leaves no
    // stale entry behind.
    const Pending call = std::move(found->second);
    pending_.erase(found);
    // Here "ok" must be present; without it the throw is reported by Read. A refused call's reply
    // never runs, so its Answer gets nothing.
    if (!message.at("ok").get<bool>()) {
        observer_.OperatorError("The server refused " + call.call + ": " + ToBytes(message.at("error")));
        return;
    }
    if (call.reply) call.reply(message.at("result"));
}

void ControlClient::Event(const Json& message) {
    // A missing or non-string "event" throws and is reported by Read.
    const std::string event = message.at("event").get<std::string>();
    if (event == "log") {
        observer_.LogLineAdded(ToBytes(message.at("line")), LogLevelFromName(message.value("level", "")));
    } else if (event == "online") {
        observer_.OnlineUsersChanged(OnlineChangeFromJson(message));
    } else if (event == "listening") {
        observer_.ListeningChanged(message.at("listening").get<bool>());
    } else if (event == "error") {
        observer_.OperatorError(ToBytes(message.at("message")));
    } else if (event == "link_log") {
        observer_.LinkLogLineAdded(ToBytes(message.at("line")), LogLevelFromName(message.value("level", "")));
    } else if (event == "link_state") {
        observer_.LinkStateChanged(LinkStateFromName(message.at("state").get<std::string>()));
    } else if (event == "bans") {
        observer_.BansChanged(TextsFromJson(message.at("bans")));
    }
    // An event this program does not know is one a newer service added.
}

void ControlClient::Lose() {
    // Runs once per connection: when both the read and the write fail, the second failure returns
    // here.
    if (!connected_) return;
    connected_ = false;
    boost::system::error_code ignored;
    socket_.close(ignored);
    pending_.clear();
    output_.clear();
    // lost_ runs on the io thread.
    if (lost_) lost_();
}

// ---- the calls ----

void ControlClient::Activate() { Call("activate", {}, nullptr); }
// Calls without a reply ignore the result; a refusal is still reported through OperatorError by
// Handle.
void ControlClient::Deactivate() { Call("deactivate", {}, nullptr); }
void ControlClient::ReloadSettings() { Call("reload", {}, nullptr); }
void ControlClient::SaveLog() { Call("save_log", {}, nullptr); }

void ControlClient::WriteFiles(Answer<bool> written) { Call("write_files", {}, Converted(std::move(written), AsFlag)); }

void ControlClient::CheckAdminPassword(std::string password, Answer<bool> right) {
    // Byte strings go into the JSON through FromBytes and text comes back through ToBytes.
    Call("check_admin_password", {{"password", FromBytes(password)}}, Converted(std::move(right), AsFlag));
}

void ControlClient::SettingValues(Answer<Settings> values) {
    Call("settings", {}, Converted(std::move(values), SettingsFromJson));
}

void ControlClient::SetSetting(std::string name, std::string value, Answer<bool> known) {
    Call("set_setting", {{"name", FromBytes(name)}, {"value", FromBytes(value)}}, Converted(std::move(known), AsFlag));
}

void ControlClient::ApplyProperties(Answer<bool> done) {
    Call("apply_properties", {}, Converted(std::move(done), AsFlag));
}

void ControlClient::RevertProperties(Answer<std::pair<bool, Settings>> done) {
    // The result must hold "done" and "settings"; when either is missing the conversion throws and
    // Read reports it.
    Call("revert_properties", {}, Converted(std::move(done), [](const Json& result) {
             return std::pair{result.at("done").get<bool>(), SettingsFromJson(result.at("settings"))};
         }));
}

void ControlClient::SaveAnnouncement(Answer<bool> saved) {
    Call("save_announcement", {}, Converted(std::move(saved), AsFlag));
}

void ControlClient::LoadAnnouncement(Answer<std::optional<std::string>> loaded) {
    // A null result answers std::nullopt; any text goes through ToBytes.
    Call("load_announcement", {}, Converted(std::move(loaded), Optional([](const Json& text) { return ToBytes(text); })));
}

void ControlClient::AddBan(std::string entry, Answer<bool> written) {
    Call("add_ban", {{"entry", FromBytes(entry)}}, Converted(std::move(written), AsFlag));
}

void ControlClient::RemoveBan(std::size_t index, Answer<bool> written) {
    Call("remove_ban", {{"index", index}}, Converted(std::move(written), AsFlag));
}

void ControlClient::OnlineUsers(Answer<std::vector<std::string>> nicks) {
    Call("online_users", {}, Converted(std::move(nicks), AsTexts));
}

void ControlClient::RolesOf(std::string nick, Answer<std::optional<RoleFlags>> roles) {
    // A null result answers std::nullopt; otherwise RoleFlagsFromJson builds the flags.
    Call("roles_of", {{"nick", FromBytes(nick)}}, Converted(std::move(roles), Optional(RoleFlagsFromJson)));
}

void ControlClient::SetRole(std::string nick, Role role, bool on) {
    // The role goes as the text RoleName gives it, with "on" saying whether it is granted.
    Call("set_role", {{"nick", FromBytes(nick)}, {"role", RoleName(role)}, {"on", on}}, nullptr);
}

void ControlClient::AdminKill(std::string nick, std::string reason) {
    Call("kill", {{"nick", FromBytes(nick)}, {"reason", FromBytes(reason)}}, nullptr);
}

void ControlClient::AddressesOf(std::string nick, Answer<std::vector<std::string>> addresses) {
    Call("addresses_of", {{"nick", FromBytes(nick)}}, Converted(std::move(addresses), AsTexts));
}

void ControlClient::AdminBan(std::string nick) { Call("ban", {{"nick", FromBytes(nick)}}, nullptr); }

void ControlClient::RegisteredNicks(Answer<std::vector<std::string>> nicks) {
    Call("registered_nicks", {}, Converted(std::move(nicks), AsTexts));
}

void ControlClient::RecordOf(std::string nick, Answer<std::optional<RecordView>> record) {
    // A null result answers std::nullopt; otherwise RecordFromJson builds the view.
    Call("record", {{"nick", FromBytes(nick)}}, Converted(std::move(record), Optional(RecordFromJson)));
}

void ControlClient::WriteRecord(std::string nick, std::string password, RoleFlags roles, Answer<bool> written) {
    // The roles travel as the JSON ToJson makes of them, beside the nickname and password.
    Call("write_record", {{"nick", FromBytes(nick)}, {"password", FromBytes(password)}, {"roles", ToJson(roles)}},
         Converted(std::move(written), AsFlag));
}

void ControlClient::StartLink() { Call("link_start", {}, nullptr); }
void ControlClient::StopLink() { Call("link_stop", {}, nullptr); }
void ControlClient::JoinLink() { Call("link_join", {}, nullptr); }

void ControlClient::EnterLink(std::string raw, std::string toChannel) {
    Call("link_enter", {{"raw", FromBytes(raw)}, {"toChannel", FromBytes(toChannel)}}, nullptr);
}

void ControlClient::LinkValues(Answer<IrcLinkSettings> values) {
    Call("link_values", {}, Converted(std::move(values), LinkValuesFromJson));
}

void ControlClient::SetLinkValue(std::string key, std::string value) {
    Call("set_link_value", {{"key", FromBytes(key)}, {"value", FromBytes(value)}}, nullptr);
}

void ControlClient::Status(Answer<ServerStatus> status) {
    Call("status", {}, Converted(std::move(status), StatusFromJson));
}

void ControlClient::Ping(Done done) {
    // done runs only after an ok answer; the result is ignored.
    Call("ping", {}, [done = std::move(done)](const Json&) {
        if (done) done();
    });
}

void ControlClient::Note(std::string line) { Call("note", {{"line", FromBytes(line)}}, nullptr); }

}  // namespace qm::control
