#include "web/http/WebRequestReader.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>

#include "web/http/WebServerCore.h"
#include "web/http/WebTarget.h"

namespace http = boost::beast::http;
namespace net = boost::asio;

namespace {

// Feeds bytes to a parser until it needs more or is done; the bytes it took are removed from *rest.
template <class Parser>
boost::beast::error_code feed(Parser& parser, std::string_view* rest) {
    boost::beast::error_code ec;
    while (!rest->empty() && !ec) {
        const size_t used = parser.put(net::buffer(rest->data(), rest->size()), ec);
        rest->remove_prefix(used);
        if (parser.is_done() || (used == 0 && !ec)) {
            break;
        }
    }
    return ec;
}

}  // namespace

std::vector<WebReadRequest> webReadRequests(std::string_view bytes, const WebServerOptions& options,
                                            const std::string& peer, bool tls) {
    std::vector<WebReadRequest> requests;
    std::string_view rest = bytes;
    while (!rest.empty()) {
        http::request_parser<http::empty_body> head;
        head.header_limit(static_cast<uint32_t>(options.limits.maxHeaderBytes));
        head.body_limit(boost::none);
        boost::beast::error_code ec;
        while (!rest.empty() && !head.is_header_done() && !ec) {
            const size_t used = head.put(net::buffer(rest.data(), rest.size()), ec);
            rest.remove_prefix(used);
            if (used == 0 && !ec) {
                break;
            }
        }
        if (ec == http::error::need_more || (!ec && !head.is_header_done())) {
            break;  // the rest of the header has not come yet
        }
        WebReadRequest read;
        if (ec) {
            read.refusal = ec == http::error::header_limit ? 431 : 400;
            read.error = ec.message();
            requests.push_back(std::move(read));
            break;
        }
        webFillRequest(head.get(), peer, tls, options, &read.request);
        WebTarget::Parsed target;
        if (!WebTarget::parse(read.request.target, &target, &read.error)) {
            read.refusal = 400;
            requests.push_back(std::move(read));
            break;
        }
        read.request.path = std::move(target.path);
        read.request.query = std::move(target.query);
        const bool hasBody = head.chunked() || (head.content_length() && *head.content_length() > 0);
        if (hasBody) {
            if (head.content_length() && *head.content_length() > options.limits.maxBodyBytes) {
                read.refusal = 413;
                read.error = "body too large";
                requests.push_back(std::move(read));
                break;
            }
            http::request_parser<http::string_body> body(std::move(head));
            body.body_limit(options.limits.maxBodyBytes);
            body.eager(true);
            ec = feed(body, &rest);
            if (ec == http::error::need_more || (!ec && !body.is_done())) {
                break;
            }
            if (ec) {
                read.refusal = ec == http::error::body_limit ? 413 : 400;
                read.error = ec.message();
                requests.push_back(std::move(read));
                break;
            }
            read.request.body = std::move(body.get().body());
        }
        const bool keepAlive = read.request.keepAlive;
        requests.push_back(std::move(read));
        if (!keepAlive) {
            break;
        }
    }
    return requests;
}
