#pragma once
// The control socket's protocol: the operator boundary as JSON lines.
//
// The server greets with {"hello":"quillmoot","protocol":1,"version":...}.
// A request is {"id":N,"call":"NAME",...arguments}; its answer is
// {"id":N,"ok":true,"result":...} or {"id":N,"ok":false,"error":"..."}.
// After {"call":"subscribe"} the events come as {"event":"NAME",...}.
//
// The chat's texts are bytes, not UTF-8: each byte travels as the
// character of the same number (Latin-1), so nothing is lost either way.
// docs/CONTROL.md lists every call and event.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/operator_boundary.h"

namespace qm::control {

inline constexpr int kProtocolVersion = 1;
// A request line longer than this is refused and the connection closed:
// nothing an operator sends comes near it.
inline constexpr std::size_t kMaxRequestLine = 1 << 20;

// A request that cannot be carried out as sent; the text says why.
class ProtocolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using Json = nlohmann::json;

// Bytes as a JSON string, each byte one character.
Json FromBytes(std::string_view bytes);
// A JSON string back to bytes; throws ProtocolError for anything else or a
// character above U+00FF.
std::string ToBytes(const Json& text);

struct Request {
    std::int64_t id = 0;
    std::string call;
    Json message;

    // The argument `name`: bytes, a whole number, a flag. Throws ProtocolError
    // when it is missing or of another kind.
    std::string Text(const char* name) const;
    std::int64_t Number(const char* name) const;
    bool Flag(const char* name) const;
};

// One request line (without its line end). Throws ProtocolError for
// malformed JSON, a line that is no object, or an id or call missing.
Request ParseRequest(std::string_view line);

// The lines the server sends, each ending in "\n".
std::string HelloLine();
std::string AnswerLine(std::int64_t id, const Json& result);
std::string RefusalLine(std::int64_t id, std::string_view error);
std::string EventLine(std::string_view event, Json fields);

// The boundary's values as JSON, and back.
Json ToJson(const Settings& settings);
Settings SettingsFromJson(const Json& json);
Json ToJson(const IrcLinkSettings& values);
IrcLinkSettings LinkValuesFromJson(const Json& json);
Json ToJson(const RoleFlags& roles);
RoleFlags RoleFlagsFromJson(const Json& json);
Json ToJson(const std::vector<std::string>& texts);
std::vector<std::string> TextsFromJson(const Json& json);
Json ToJson(const RecordView& record);
RecordView RecordFromJson(const Json& json);
Json ToJson(const ServerStatus& status);
ServerStatus StatusFromJson(const Json& json);
Json ToJson(const OnlineUserChange& change);
OnlineUserChange OnlineChangeFromJson(const Json& json);
const char* LinkStateName(LinkState state);
LinkState LinkStateFromName(std::string_view name);
// "info", "notice", "warning", "error"; a name of none (an older server's
// line without one) reads as info.
const char* LogLevelName(LogLevel level);
LogLevel LogLevelFromName(std::string_view name);
const char* RoleName(Role role);
// ServOP, ChanOP or spy by name ("servop", "chanop", "spy").
Role GrantedRoleFromName(std::string_view name);

}  // namespace qm::control
