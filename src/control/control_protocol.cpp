/*
 * Converts the operator boundary's values to and from the JSON lines of the control socket. Every
 * text field goes through FromBytes and ToBytes, which map each byte to the code point of the same
 * number and back, so the value pairs below keep the chat's bytes unchanged. ParseRequest checks
 * only a line's id and call and keeps the whole object, so that a Request's accessors can pull
 * typed arguments later and throw ProtocolError naming any that is missing or of the wrong kind.
 * Enum values travel as names looked up by index in small tables, so each table's order must match
 * its enum.
 */
#include "control/control_protocol.h"

namespace qm::control {

// A byte below 0x80 is copied as is; any other byte becomes a two-byte UTF-8 sequence. For
// example, 0xE9 gives 0xC0|(0xE9>>6) = 0xC3 and 0x80|(0xE9&0x3F) = 0xA9. Since a byte is at most
// 0xFF, the lead byte is always 0xC2 or 0xC3.
Json FromBytes(std::string_view bytes) {
    std::string utf8;
    utf8.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            utf8 += c;
        } else {
            utf8 += static_cast<char>(0xC0 | (byte >> 6));
            utf8 += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return utf8;
}

std::string ToBytes(const Json& text) {
    if (!text.is_string()) throw ProtocolError("a text was expected");
    // The parser has checked the UTF-8: only the range is left to check.
    const auto& utf8 = text.get_ref<const std::string&>();
    std::string bytes;
    bytes.reserve(utf8.size());
    // This reverses FromBytes: a lead byte of 0xC2 or 0xC3 joins with the byte after it. For C3 A9
    // that is ((0xC3&0x03)<<6) | (0xA9&0x3F) = 0xC0|0x29 = 0xE9. A lead of 0xC4 or higher (a
    // character of U+0100 or above), or such a lead as the last byte, throws.
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            bytes += static_cast<char>(lead);
        } else if ((lead == 0xC2 || lead == 0xC3) && i + 1 < utf8.size()) {
            bytes += static_cast<char>(((lead & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
        } else {
            throw ProtocolError("a text holds a character above U+00FF");
        }
    }
    return bytes;
}

namespace {

// This is shared by the request accessors and by every ...FromJson reader below, so any missing
// field becomes a ProtocolError that names it.
const Json& Argument(const Json& message, const char* name) {
    const auto found = message.find(name);
    if (found == message.end()) throw ProtocolError(std::string("\"") + name + "\" is missing");
    return *found;
}

}  // namespace

// The kind is checked before conversion so that a wrong kind is reported with the argument's name.
// ToBytes then also refuses characters above U+00FF.
std::string Request::Text(const char* name) const {
    const Json& value = Argument(message, name);
    if (!value.is_string()) throw ProtocolError(std::string("\"") + name + "\" must be a text");
    return ToBytes(value);
}

std::int64_t Request::Number(const char* name) const {
    const Json& value = Argument(message, name);
    if (!value.is_number_integer()) throw ProtocolError(std::string("\"") + name + "\" must be a whole number");
    return value.get<std::int64_t>();
}

bool Request::Flag(const char* name) const {
    const Json& value = Argument(message, name);
    if (!value.is_boolean()) throw ProtocolError(std::string("\"") + name + "\" must be true or false");
    return value.get<bool>();
}

Request ParseRequest(std::string_view line) {
    // Parsing with exceptions turned off yields a discarded value on bad JSON, and the next line
    // turns that into ProtocolError.
    Json message = Json::parse(line, nullptr, false);
    if (message.is_discarded()) throw ProtocolError("not JSON");
    if (!message.is_object()) throw ProtocolError("a request is a JSON object");
    Request request;
    const auto id = message.find("id");
    if (id == message.end() || !id->is_number_integer()) throw ProtocolError("\"id\" must be a whole number");
    request.id = id->get<std::int64_t>();
    const auto call = message.find("call");
    if (call == message.end() || !call->is_string()) throw ProtocolError("\"call\" must be a text");
    request.call = call->get<std::string>();
    // The message is moved in only after id and call have been copied out of it, because those
    // iterators point into it.
    request.message = std::move(message);
    return request;
}

namespace {

// dump() writes compact JSON on one line and escapes control characters inside strings, so a text
// holding "\n" cannot split the newline framing that the reader relies on.
std::string Line(const Json& message) { return message.dump() + "\n"; }

}  // namespace

std::string HelloLine() {
    return Line({{"hello", "quillmoot"}, {"protocol", kProtocolVersion}, {"version", QM_VERSION}});
}

std::string AnswerLine(std::int64_t id, const Json& result) {
    return Line({{"id", id}, {"ok", true}, {"result", result}});
}

std::string RefusalLine(std::int64_t id, std::string_view error) {
    // The error text goes through FromBytes because an exception message can carry a chat text's
    // raw bytes, which are not valid UTF-8.
    return Line({{"id", id}, {"ok", false}, {"error", FromBytes(error)}});
}

std::string EventLine(std::string_view event, Json fields) {
    // This is set after the caller's fields, so it overwrites any field that is also named
    // "event".
    fields["event"] = event;
    return Line(fields);
}

Json ToJson(const Settings& settings) {
    Json json = Json::object();
    // The text settings are walked by name, so a text setting added to that list needs no change
    // here. Each name that TextSettingNames yields must be found by FindTextSetting, because the
    // result is dereferenced.
    for (const std::string_view name : TextSettingNames())
        json[std::string(name)] = FromBytes(*FindTextSetting(settings, name));
    json["FloodProt"] = settings.FloodProt;
    json["Icon"] = settings.Icon;
    json["RemoteAdmin"] = settings.RemoteAdmin;
    json["AdminPassFile"] = FromBytes(settings.AdminPassFile);
    json["Bans"] = ToJson(settings.Bans);
    return json;
}

Settings SettingsFromJson(const Json& json) {
    if (!json.is_object()) throw ProtocolError("settings must be an object");
    Settings settings;
    for (const std::string_view name : TextSettingNames())
        *FindTextSetting(settings, name) = ToBytes(Argument(json, std::string(name).c_str()));
    // Unlike the Request accessors, these read flags with get<bool>(), so a wrong kind throws the
    // JSON library's type error rather than ProtocolError. The server catches both.
    settings.FloodProt = Argument(json, "FloodProt").get<bool>();
    settings.Icon = Argument(json, "Icon").get<bool>();
    settings.RemoteAdmin = Argument(json, "RemoteAdmin").get<bool>();
    settings.AdminPassFile = ToBytes(Argument(json, "AdminPassFile"));
    settings.Bans = TextsFromJson(Argument(json, "Bans"));
    return settings;
}

Json ToJson(const IrcLinkSettings& v) {
    return {{"Nick", FromBytes(v.Nick)},         {"AltNick", FromBytes(v.AltNick)},
            {"UserID", FromBytes(v.UserID)},     {"UserInfo", FromBytes(v.UserInfo)},
            {"Server", FromBytes(v.Server)},     {"Port", FromBytes(v.Port)},
            {"Channel", FromBytes(v.Channel)},   {"ChannelSpy", v.ChannelSpy},
            {"TlsFingerprint", FromBytes(v.TlsFingerprint)}, {"SendIntervalMs", v.SendInterval.count()}};
}

IrcLinkSettings LinkValuesFromJson(const Json& json) {
    if (!json.is_object()) throw ProtocolError("link values must be an object");
    IrcLinkSettings v;
    v.Nick = ToBytes(Argument(json, "Nick"));
    v.AltNick = ToBytes(Argument(json, "AltNick"));
    v.UserID = ToBytes(Argument(json, "UserID"));
    v.UserInfo = ToBytes(Argument(json, "UserInfo"));
    v.Server = ToBytes(Argument(json, "Server"));
    v.Port = ToBytes(Argument(json, "Port"));
    v.Channel = ToBytes(Argument(json, "Channel"));
    v.ChannelSpy = Argument(json, "ChannelSpy").get<bool>();
    v.TlsFingerprint = ToBytes(Argument(json, "TlsFingerprint"));
    v.SendInterval = std::chrono::milliseconds(Argument(json, "SendIntervalMs").get<std::int64_t>());
    return v;
}

Json ToJson(const RoleFlags& roles) {
    return {{"servop", roles.servOp}, {"chanop", roles.chanOp}, {"spy", roles.spy}};
}

RoleFlags RoleFlagsFromJson(const Json& json) {
    if (!json.is_object()) throw ProtocolError("roles must be an object");
    // The values are listed in the order servOp, chanOp, spy, which must match RoleFlags' member
    // order, because this is an aggregate initialiser.
    return {Argument(json, "servop").get<bool>(), Argument(json, "chanop").get<bool>(),
            Argument(json, "spy").get<bool>()};
}

Json ToJson(const std::vector<std::string>& texts) {
    Json json = Json::array();
    for (const auto& text : texts) json.push_back(FromBytes(text));
    return json;
}

std::vector<std::string> TextsFromJson(const Json& json) {
    if (!json.is_array()) throw ProtocolError("a list of texts was expected");
    std::vector<std::string> texts;
    for (const auto& text : json) texts.push_back(ToBytes(text));
    return texts;
}

namespace {
// kChangeKinds is indexed by OnlineUserChange::Kind and kLinkStates by LinkState, so both tables
// must keep their enum's order.
constexpr const char* kChangeKinds[] = {"added", "renamed", "removed"};
constexpr const char* kLinkStates[] = {"down", "connecting", "logging-on", "up"};
}  // namespace

// A stored role is true, false, or absent from the record (null).
Json ToJson(const RecordView& record) {
    // An absent role becomes JSON null, so the three states of the stored value survive the trip.
    const auto stored = [](const std::optional<bool>& yes) { return yes ? Json(*yes) : Json(nullptr); };
    return {{"servop", stored(record.roles.servOp)},
            {"chanop", stored(record.roles.chanOp)},
            {"spy", stored(record.roles.spy)},
            {"sshKeys", record.sshKeys}};
}

RecordView RecordFromJson(const Json& json) {
    if (!json.is_object()) throw ProtocolError("a record must be an object");
    // Null reads back as nullopt. The key itself must still be present: a record without "spy"
    // throws, while "spy":null does not.
    const auto stored = [&](const char* name) {
        const Json& value = Argument(json, name);
        return value.is_null() ? std::nullopt : std::optional<bool>(value.get<bool>());
    };
    return {.roles = {stored("servop"), stored("chanop"), stored("spy")},
            .sshKeys = Argument(json, "sshKeys").get<std::size_t>()};
}

namespace {

// {"quillmoot_logins_total": 3, "quillmoot_connections_open": {"telnet": 2,
// "web": 0}}: a metric with a label is an object of its label's values.
Json MetricsToJson(const std::vector<MetricValue>& metrics) {
    // A metric with an empty label becomes a plain number. Otherwise the value is nested under its
    // label, so entries that share a name collect into one object.
    Json json = Json::object();
    for (const MetricValue& metric : metrics) {
        if (metric.label.empty())
            json[metric.name] = metric.value;
        else
            json[metric.name][metric.label] = metric.value;
    }
    return json;
}

std::vector<MetricValue> MetricsFromJson(const Json& json) {
    if (!json.is_object()) throw ProtocolError("metrics must be an object");
    std::vector<MetricValue> metrics;
    for (const auto& [name, value] : json.items()) {
        // This is the reverse of MetricsToJson: an object yields one MetricValue per label, and a
        // bare number yields one with an empty label.
        if (value.is_object()) {
            for (const auto& [label, number] : value.items())
                metrics.push_back({name, label, number.get<std::uint64_t>()});
        } else {
            metrics.push_back({name, "", value.get<std::uint64_t>()});
        }
    }
    return metrics;
}

}  // namespace

Json ToJson(const ServerStatus& status) {
    return {{"version", status.version},
            {"uptimeSeconds", status.uptimeSeconds},
            {"listeners", ToJson(status.listeners)},
            {"connections", status.connections},
            {"channels", status.channels},
            {"registeredUsers", status.registeredUsers},
            {"link", LinkStateName(status.link)},
            {"dataDirectory", FromBytes(status.dataDirectory)},
            {"preferenceStore", FromBytes(status.preferenceStore)},
            {"metrics", MetricsToJson(status.metrics)}};
}

ServerStatus StatusFromJson(const Json& json) {
    if (!json.is_object()) throw ProtocolError("a status must be an object");
    return {.version = ToBytes(Argument(json, "version")),
            .uptimeSeconds = Argument(json, "uptimeSeconds").get<std::int64_t>(),
            .listeners = TextsFromJson(Argument(json, "listeners")),
            .connections = Argument(json, "connections").get<std::size_t>(),
            .channels = Argument(json, "channels").get<std::size_t>(),
            .registeredUsers = Argument(json, "registeredUsers").get<std::size_t>(),
            .link = LinkStateFromName(Argument(json, "link").get<std::string>()),
            .dataDirectory = ToBytes(Argument(json, "dataDirectory")),
            .preferenceStore = ToBytes(Argument(json, "preferenceStore")),
            .metrics = json.contains("metrics") ? MetricsFromJson(json["metrics"]) : std::vector<MetricValue>{}};
}

Json ToJson(const OnlineUserChange& change) {
    return {{"kind", kChangeKinds[static_cast<int>(change.kind)]},
            {"nick", FromBytes(change.nick)},
            {"newNick", FromBytes(change.newNick)}};
}

OnlineUserChange OnlineChangeFromJson(const Json& json) {
    const std::string kind = Argument(json, "kind").get<std::string>();
    // The loop bound 3 is the length of kChangeKinds. A kind that matches none of them falls
    // through to the throw.
    for (int i = 0; i < 3; ++i)
        if (kind == kChangeKinds[i])
            return {static_cast<OnlineUserChange::Kind>(i), ToBytes(Argument(json, "nick")),
                    ToBytes(Argument(json, "newNick"))};
    throw ProtocolError("unknown change " + kind);
}

// No range check is made here, so the state must be one of the four values in kLinkStates.
const char* LinkStateName(LinkState state) { return kLinkStates[static_cast<int>(state)]; }

LinkState LinkStateFromName(std::string_view name) {
    for (int i = 0; i < 4; ++i)
        if (name == kLinkStates[i]) return static_cast<LinkState>(i);
    throw ProtocolError("unknown link state " + std::string(name));
}

namespace {
constexpr const char* kLogLevels[] = {"info", "notice", "warning", "error"};
}  // namespace

const char* LogLevelName(LogLevel level) { return kLogLevels[static_cast<int>(level)]; }

// Unlike LinkStateFromName, this never throws: an unknown or empty name falls back to kInfo.
LogLevel LogLevelFromName(std::string_view name) {
    for (int i = 0; i < 4; ++i)
        if (name == kLogLevels[i]) return static_cast<LogLevel>(i);
    return LogLevel::kInfo;
}

// Only the three roles that can be granted have protocol names. kAnyone and kAdmin give the empty
// string.
const char* RoleName(Role role) {
    switch (role) {
        case Role::kServOp: return "servop";
        case Role::kChanOp: return "chanop";
        case Role::kSpy: return "spy";
        case Role::kAnyone:
        case Role::kAdmin: break;
    }
    return "";
}

Role GrantedRoleFromName(std::string_view name) {
    // Names are matched through RoleName, so the role names that are read and written cannot drift
    // apart.
    for (const Role role : kGrantedRoles)
        if (name == RoleName(role)) return role;
    throw ProtocolError("\"role\" must be servop, chanop or spy");
}

}  // namespace qm::control
