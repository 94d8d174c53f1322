/*
 * Loads the web folder's files into memory, keyed by "/name", and answers plain HTTP requests from
 * that map. Load reads each regular file once, with a content type taken from its extension.
 * Answer checks the method, maps "/" to the index page, and serves a stored file or a 404. Refusal
 * and Content build every response, each with the shared security headers and a prepared payload.
 */
#include "access/web/web_pages.h"

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/verb.hpp>

#include "storage/ascii.h"
#include "storage/text_file.h"

namespace qm {

namespace http = boost::beast::http;

namespace {

std::string_view TypeOf(const std::filesystem::path& name) {
    const std::string extension = name.extension().string();
    if (extension == ".html") return "text/html; charset=utf-8";
    if (extension == ".js") return "text/javascript; charset=utf-8";
    if (extension == ".css") return "text/css; charset=utf-8";
    // Any other extension is served as bytes, and nosniff keeps the browser from guessing another
    // type.
    return "application/octet-stream";
}

void AddCommonFields(WebResponse& response) {
    response.set("Content-Security-Policy", kContentSecurityPolicy);
    response.set("X-Content-Type-Options", "nosniff");
    response.set(http::field::cache_control, "no-cache");
}

}  // namespace

WebPages WebPages::Load(const std::filesystem::path& folder) {
    WebPages pages;
    std::error_code ec;
    // A folder that cannot be opened leaves the loop empty and sets ec, which is checked after it.
    // Only top-level files are read, so subfolders are never served.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (!entry.is_regular_file()) continue;
        const auto name = entry.path().filename();
        try {
            // Keys carry the leading slash, so a request path finds them as it is. The types are
            // literals from TypeOf, so the stored view stays valid.
            pages.files_["/" + name.string()] = {ReadFileBytes(entry.path()), TypeOf(name)};
        } catch (const FileError& e) {
            throw WebFolderError(e.what());
        }
    }
    if (ec) throw WebFolderError("Cannot read the web folder " + folder.string() + ": " + ec.message());
    if (!pages.files_.count("/index.html"))
        throw WebFolderError("The web folder " + folder.string() + " has no index.html.");
    return pages;
}

WebResponse WebPages::Refusal(http::status status, std::string body, unsigned version) {
    WebResponse response(status, version);
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    AddCommonFields(response);
    response.body() = std::move(body);
    response.prepare_payload();
    return response;
}

std::optional<WebResponse> WebPages::RefuseMethod(const WebRequest& request) {
    if (request.method() == http::verb::get || request.method() == http::verb::head) return std::nullopt;
    WebResponse refused = Refusal(http::status::method_not_allowed, "Only GET and HEAD.\n", request.version());
    refused.set(http::field::allow, "GET, HEAD");
    return refused;
}

WebResponse WebPages::Content(const WebRequest& request, std::string_view type, std::string body) {
    WebResponse response(http::status::ok, request.version());
    response.set(http::field::content_type, type);
    AddCommonFields(response);
    response.body() = std::move(body);
    response.prepare_payload();
    // HEAD: the length of the body, without it.
    if (request.method() == http::verb::head) response.body().clear();
    return response;
}

WebResponse WebPages::Answer(const WebRequest& request) const {
    if (auto refused = RefuseMethod(request)) return std::move(*refused);
    std::string_view path = PathOf(request);
    // The query is cut first, so "/?x=1" also gets the index page. Nothing is percent-decoded: a
    // path must spell a stored name exactly.
    if (path == "/") path = "/index.html";
    const auto found = files_.find(path);
    if (found == files_.end()) return Refusal(http::status::not_found, "Not found.\n", request.version());
    return Content(request, found->second.type, found->second.bytes);
}

std::string_view PathOf(const WebRequest& request) {
    const std::string_view target = request.target();
    // With no '?', find gives npos and substr keeps the whole target.
    return target.substr(0, target.find('?'));
}

}  // namespace qm
