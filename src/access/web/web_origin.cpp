/*
 * Puts origins and Host fields into one comparable form and decides whether a WebSocket request's
 * Origin may open the chat. SplitHost cuts host and port from text, Join drops the scheme's
 * default port, and NormalizeOrigin builds on both. CheckOrigin compares the normalized Origin
 * either with the configured list or with the Host the request asked, and then requires that Host
 * to be an address, localhost, or a name of the certificate.
 */
#include "access/web/web_origin.h"

#include <boost/asio/ip/address.hpp>

#include "net/tls_server_context.h"
#include "storage/ascii.h"

namespace qm {

namespace http = boost::beast::http;

namespace {

struct HostPort {
    std::string host;  // lower case; an IPv6 address in brackets
    std::string port;  // empty: the scheme's default
};

// "host", "host:port", "[v6]", "[v6]:port"; nothing when malformed.
std::optional<HostPort> SplitHost(std::string_view text) {
    if (text.empty()) return std::nullopt;
    HostPort split;
    std::string_view rest;
    // A bracketed IPv6 host keeps its brackets, and colons inside them are not the port's:
    // "[::1]:8080" gives "[::1]" and "8080".
    if (text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        split.host = FoldAscii(text.substr(0, close + 1));
        rest = text.substr(close + 1);
    } else {
        // Without brackets the first colon starts the port: "Example.org:80" gives host
        // "example.org" and port "80".
        const auto colon = text.find(':');
        split.host = FoldAscii(text.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
    }
    if (!rest.empty()) {
        // A lone ":" or anything after "]" other than ":port" is malformed, and the port must be
        // all digits.
        if (rest.front() != ':' || rest.size() == 1) return std::nullopt;
        split.port = std::string(rest.substr(1));
        if (split.port.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    }
    // An empty host, as in ":80", or one holding path, query, fragment or user-info characters is
    // refused.
    if (split.host.empty() || split.host.find_first_of("/?#@ ") != std::string::npos) return std::nullopt;
    return split;
}

std::string_view DefaultPort(std::string_view scheme) { return scheme == "https" ? "443" : "80"; }

std::string Join(const HostPort& at, std::string_view scheme) {
    // "host:80" under http and "host:443" under https both come out as "host", so forms with and
    // without the default port compare equal.
    return at.port.empty() || at.port == DefaultPort(scheme) ? at.host : at.host + ":" + at.port;
}

// An address, or localhost: a name nobody else can point here.
bool IsAddressOrLocalhost(std::string_view host) {
    if (host == "localhost") return true;
    // Strips the brackets of "[::1]" so the address parser sees "::1".
    if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    boost::system::error_code ec;
    (void)boost::asio::ip::make_address(std::string(host), ec);
    return !ec;
}

}  // namespace

std::optional<std::string> NormalizeOrigin(std::string_view text) {
    const std::string folded = FoldAscii(TrimBlanks(text));
    // A browser's "null" origin has no "://", so it gives nothing, and so does any scheme but http
    // and https.
    const auto separator = folded.find("://");
    if (separator == std::string::npos) return std::nullopt;
    const std::string scheme = folded.substr(0, separator);
    if (scheme != "http" && scheme != "https") return std::nullopt;
    const auto at = SplitHost(std::string_view(folded).substr(separator + 3));
    if (!at) return std::nullopt;
    return scheme + "://" + Join(*at, scheme);
}

std::vector<std::string> ParseOriginList(std::string_view list) {
    std::vector<std::string> origins;
    // Blank entries, as in "a,,b" or a trailing comma, are skipped rather than refused.
    for (std::string_view rest = list; !TrimBlanks(rest).empty();) {
        const auto comma = rest.find(',');
        const std::string_view entry = TrimBlanks(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (entry.empty()) continue;
        auto origin = NormalizeOrigin(entry);
        if (!origin) throw OriginListError("\"" + std::string(entry) + "\" is no origin (such as https://chat.example.org)");
        origins.push_back(std::move(*origin));
    }
    return origins;
}

OriginVerdict CheckOrigin(const WebRequest& request, const OriginRules& rules, bool throughProxy) {
    const auto found = request.find(http::field::origin);
    if (found == request.end()) return OriginVerdict::kAllowed;
    const auto origin = NormalizeOrigin(found->value());
    if (!origin) return OriginVerdict::kOtherOrigin;
    // With a configured list, only an exact match of normalized forms passes; Host and certificate
    // are not consulted.
    if (!rules.allowed.empty()) {
        for (const auto& allowed : rules.allowed)
            if (*origin == allowed) return OriginVerdict::kAllowed;
        return OriginVerdict::kOtherOrigin;
    }
    const std::string scheme = origin->substr(0, origin->find(':'));
    // A proxy may speak HTTPS to the browser and HTTP here; this way alone
    // knows which it speaks itself.
    if (!throughProxy && scheme != (rules.certificate ? "https" : "http")) return OriginVerdict::kOtherOrigin;
    const auto host = SplitHost(request[http::field::host]);
    if (!host || *origin != scheme + "://" + Join(*host, scheme)) return OriginVerdict::kOtherOrigin;
    if (IsAddressOrLocalhost(host->host)) return OriginVerdict::kAllowed;
    if (rules.certificate && rules.certificate->Names(host->host)) return OriginVerdict::kAllowed;
    return OriginVerdict::kUnknownHost;
}

std::string HostName(const WebRequest& request) {
    const auto host = SplitHost(request[http::field::host]);
    return host ? host->host : std::string();
}

}  // namespace qm
