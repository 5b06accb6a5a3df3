#pragma once
// One HTTP request as the web application sees it, its response, and the ways back to the client.
// Plain values (no library types), so that the application layer never sees the HTTP library.
// WebRequest/WebResponse: any thread; WebResponder: call once, from any thread.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct WebRequest {
    std::string method;  // as sent: "GET", "POST", ...
    std::string target;  // as sent
    std::string path;    // decoded and checked (WebTarget): no "..", no NUL, no backslash, no '%'
    std::vector<std::pair<std::string, std::string>> query;    // decoded
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;                                          // the body, when it was read into memory
    std::string bodyFile;     // the file the body was written to, when the plan said so
    std::string peerAddress;  // the client: the socket's peer, or what a trusted proxy reported
    std::string host;         // Host header, or X-Forwarded-Host from a trusted proxy
    bool hostForwarded = false;  // host is a trusted proxy's X-Forwarded-Host
    bool secure = false;      // TLS, or a trusted proxy reported https
    bool keepAlive = true;

    // The first value of a header (name in lower case), or empty text.
    std::string header(std::string_view name) const;
    // Every value of a header joined with "; " (as cookies are combined).
    std::string joinedHeader(std::string_view name) const;
    bool hasQuery(std::string_view name) const;
    std::string queryValue(std::string_view name) const;
};

struct WebResponse {
    int status = 200;
    std::string contentType;
    std::string body;
    std::string file;  // when set, the file's bytes are sent instead of body
    std::vector<std::pair<std::string, std::string>> headers;
    bool close = false;  // close the connection after this response

    // {"error": message} with status.
    static WebResponse error(int status, std::string_view message);
    // A JSON body (already serialised).
    static WebResponse json(int status, std::string body);
};

// Delivers the response to a request. The first call wins; later calls and calls after the
// connection went away do nothing.
using WebResponder = std::function<void(WebResponse)>;

// The text of s as a JSON string literal, quotes included.
std::string webJsonString(std::string_view s);
// The reason phrase of a status code ("Not Found").
const char* webStatusText(int status);
