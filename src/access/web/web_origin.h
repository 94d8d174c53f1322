#pragma once
// Who may open the chat's WebSocket. A browser names the origin of the page
// that asks; a page of another site must not speak for its visitor, and
// neither may one that reaches this server under a name of its own (DNS
// rebinding: evil.example made to point here, the page's origin and Host
// then agree). So: with `WebOrigins` set, only those origins; without it,
// the origin must be the Host the request asked (the scheme too, unless a
// trusted proxy speaks HTTPS for us), and that Host an address, localhost,
// or a name of the way's certificate. A client that names no origin is no
// browser, and so no page of another site.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "access/web/web_pages.h"

namespace qm {

class TlsServerContext;

// "scheme://host[:port]" in its one form: lower case, without the
// scheme's default port; nothing when `text` is no such origin.
std::optional<std::string> NormalizeOrigin(std::string_view text);

// A list that is no list of origins; what() names the entry.
class OriginListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Comma-separated origins ("https://chat.example.org, http://10.0.0.5:8080"),
// each normalized; empty entries do not count. Throws OriginListError.
std::vector<std::string> ParseOriginList(std::string_view list);

struct OriginRules {
    // Normalized; empty: the page of this server, as above.
    std::vector<std::string> allowed;
    // The way's own certificate, when it speaks HTTPS.
    std::shared_ptr<const TlsServerContext> certificate;
};

enum class OriginVerdict {
    kAllowed,
    // Another site's page, or not the Host asked.
    kOtherOrigin,
    // The page's Host is no name of this server's (without WebOrigins).
    kUnknownHost,
};

// `throughProxy`: the request came from a trusted proxy, which may speak
// HTTPS to the browser while it speaks HTTP here.
OriginVerdict CheckOrigin(const WebRequest& request, const OriginRules& rules, bool throughProxy);

// The Host of `request`, without its port, for the log.
std::string HostName(const WebRequest& request);

}  // namespace qm
