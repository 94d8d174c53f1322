#pragma once
// The browser page's own files, and the answers to every HTTP request that
// is not the WebSocket's. The files are read once, when the folder is
// loaded: a request is answered from memory (no disk on the event loop),
// and only a name of that list is ever served, so no path can leave the
// folder, whatever it spells.
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qm {

// The folder is missing or lacks the page; what() says which.
class WebFolderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using WebRequest = boost::beast::http::request<boost::beast::http::empty_body>;
using WebResponse = boost::beast::http::response<boost::beast::http::string_body>;

// What every answer carries: the page may load only its own scripts, styles
// and WebSocket, and may not be framed by another site. xterm.js adds style
// elements of its own, hence inline styles (and nothing else inline).
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self'; "
    "frame-ancestors 'none'";

class WebPages {
public:
    // Reads every regular file of `folder`; throws WebFolderError when it
    // cannot, or when index.html is not among them.
    static WebPages Load(const std::filesystem::path& folder);

    // GET or HEAD of "/" (the page) or "/NAME" of a file of the folder;
    // 404 for any other path, 405 for any other method.
    WebResponse Answer(const WebRequest& request) const;

    // An answer with `status` and a plain-text body, as every refusal is.
    static WebResponse Refusal(boost::beast::http::status status, std::string body, unsigned version);
    // 405 for a method other than GET and HEAD, else nothing.
    static std::optional<WebResponse> RefuseMethod(const WebRequest& request);
    // 200 with `body` of `type`: the body itself for a GET, its length for a HEAD.
    static WebResponse Content(const WebRequest& request, std::string_view type, std::string body);

private:
    struct File {
        std::string bytes;
        std::string_view type;
    };
    std::map<std::string, File, std::less<>> files_;
};

// The request's path, without its query.
std::string_view PathOf(const WebRequest& request);

}  // namespace qm
