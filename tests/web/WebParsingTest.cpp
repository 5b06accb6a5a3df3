// The parsers that read what clients send: request targets, cookies and JSON bodies.

#include <gtest/gtest.h>

#include <QJsonArray>

#include "web/WebJsonBody.h"
#include "web/http/WebCookies.h"
#include "web/http/WebMessage.h"
#include "web/http/WebRequestReader.h"
#include "web/http/WebTarget.h"

namespace {

TEST(WebTargetTest, DecodesPathsAndQueries) {
    const struct {
        const char* target;
        const char* path;
        size_t segments;
    } accepted[] = {
        {"/", "/", 0},
        {"/index.html", "/index.html", 1},
        {"/api/v1/zones/12/start", "/api/v1/zones/12/start", 5},
        {"/api/v1/accounts/J%C3%BCrgen", "/api/v1/accounts/J\xC3\xBCrgen", 4},
        {"/api/v1/media/My%20Song.mp3", "/api/v1/media/My Song.mp3", 4},
        {"/a+b/", "/a+b/", 1},  // '+' is a space only in queries; a trailing '/' is kept
    };
    for (const auto& entry : accepted) {
        WebTarget::Parsed parsed;
        std::string error;
        ASSERT_TRUE(WebTarget::parse(entry.target, &parsed, &error)) << entry.target << ": " << error;
        EXPECT_EQ(parsed.path, entry.path);
        EXPECT_EQ(parsed.segments.size(), entry.segments) << entry.target;
    }
    WebTarget::Parsed parsed;
    std::string error;
    ASSERT_TRUE(WebTarget::parse("/api/v1/media?name=Caf%C3%A9+bell.mp3&replace&x=%3D", &parsed, &error));
    ASSERT_EQ(parsed.query.size(), 3u);
    EXPECT_EQ(parsed.query[0].second, "Caf\xC3\xA9 bell.mp3");
    EXPECT_EQ(parsed.query[1].first, "replace");
    EXPECT_EQ(parsed.query[2].second, "=");
}

TEST(WebTargetTest, RefusesEverySpellingOfAnEscape) {
    const char* const refused[] = {
        "",
        "index.html",
        "*",
        "http://example.org/index.html",
        "/../etc/passwd",
        "/a/../../etc/passwd",
        "/./index.html",
        "/%2e%2e/etc/passwd",
        "/%2E%2E/%2e%2e/etc/passwd",
        "/%252e%252e/etc/passwd",  // decodes to "%2e%2e": a '%' left after one decoding is refused
        "/..%2fetc/passwd",
        "/%2e%2e%2fetc%2fpasswd",
        "/..%5c..%5cetc/passwd",
        "/..\\..\\etc/passwd",
        "/index.html%00.js",
        "/a%0d%0aSet-Cookie:x",
        "/%c0%ae%c0%ae/etc/passwd",  // overlong UTF-8 for '.'
        "/%e0%80%ae/x",
        "/%ff/x",
        "/%ed%a0%80",  // a surrogate
        "//etc/passwd",
        "/a//b",
        "/a%",
        "/a%4",
        "/a%zz",
        "/page#top",
        "/x?name=%00",
        "/x?a=%",
    };
    for (const char* target : refused) {
        WebTarget::Parsed parsed;
        std::string error;
        EXPECT_FALSE(WebTarget::parse(target, &parsed, &error)) << target << " gave " << parsed.path;
        EXPECT_FALSE(error.empty()) << target;
    }
    WebTarget::Parsed parsed;
    std::string error;
    EXPECT_FALSE(WebTarget::parse("/" + std::string(WebTarget::kMaxTargetLength, 'a'), &parsed, &error));
    std::string many = "/x?";
    for (size_t i = 0; i <= WebTarget::kMaxQueryPairs; ++i) {
        many += "a=1&";
    }
    EXPECT_FALSE(WebTarget::parse(many, &parsed, &error));
}

TEST(WebCookiesTest, FindsTheNamedCookieWithinBounds) {
    EXPECT_EQ(WebCookies::find("a=1; quorva-session=abc; b=2", "quorva-session"), "abc");
    EXPECT_EQ(WebCookies::find("quorva-session=\"abc\"", "quorva-session"), "abc");
    EXPECT_EQ(WebCookies::find("  quorva-session = abc ;", "quorva-session"), "abc");
    EXPECT_EQ(WebCookies::find("xquorva-session=abc", "quorva-session"), std::nullopt);
    EXPECT_EQ(WebCookies::find("quorva-session", "quorva-session"), std::nullopt);
    EXPECT_EQ(WebCookies::find("", "quorva-session"), std::nullopt);
    EXPECT_EQ(WebCookies::find("a=1; a=2", "a"), "1");
    std::string crowded;
    for (size_t i = 0; i < WebCookies::kMaxPairs; ++i) {
        crowded += "c" + std::to_string(i) + "=x; ";
    }
    EXPECT_EQ(WebCookies::find(crowded + "late=1", "late"), std::nullopt);

    WebCookies::Attributes attributes;
    EXPECT_EQ(WebCookies::setCookie("s", "v", attributes), "s=v; Path=/; HttpOnly; SameSite=Strict");
    attributes.secure = true;
    attributes.maxAgeSeconds = 0;
    EXPECT_EQ(WebCookies::setCookie("s", "", attributes),
              "s=; Path=/; HttpOnly; SameSite=Strict; Secure; Max-Age=0");
}

TEST(WebJsonBodyTest, ChecksNamesKindsAndRequiredFields) {
    const std::vector<WebJsonBody::Field> fields = {{"name", WebJsonBody::Kind::String, true},
                                                    {"count", WebJsonBody::Kind::Integer, false},
                                                    {"on", WebJsonBody::Kind::Boolean, false},
                                                    {"list", WebJsonBody::Kind::Array, false}};
    const struct {
        const char* body;
        const char* error;  // a part of the message; nullptr when accepted
    } cases[] = {
        {R"({"name": "a"})", nullptr},
        {R"({"name": "a", "count": -3, "on": true, "list": [1]})", nullptr},
        {"", "no body"},
        {"  \n", "no body"},
        {"{", "not valid JSON"},
        {R"({"name": "a",})", "not valid JSON"},
        {"[1, 2]", "must be a JSON object"},
        {"\"text\"", "the body "},  // a bare value: not taken, whichever way Qt reads it
        {R"({"name": "a", "nmae": "b"})", "unknown field \"nmae\""},
        {R"({"name": 5})", "field \"name\" must be a string"},
        {R"({"name": "a", "count": 1.5})", "\"count\" must be a whole number"},
        {R"({"name": "a", "count": 3e10})", "\"count\" must be a whole number"},
        {R"({"name": "a", "count": "3"})", "\"count\" must be a whole number"},
        {R"({"name": "a", "on": 1})", "\"on\" must be true or false"},
        {R"({"name": "a", "list": {}})", "\"list\" must be an array"},
        {R"({"count": 1})", "field \"name\" is missing"},
    };
    for (const auto& entry : cases) {
        QString error;
        const std::optional<QJsonObject> object = WebJsonBody::parseObject(entry.body, fields, &error);
        if (!entry.error) {
            EXPECT_TRUE(object.has_value()) << entry.body << ": " << qPrintable(error);
        } else {
            EXPECT_FALSE(object.has_value()) << entry.body;
            EXPECT_TRUE(error.contains(QString::fromUtf8(entry.error)))
                << entry.body << ": " << qPrintable(error);
        }
    }
    QString error;
    std::string deep(5000, '[');
    EXPECT_FALSE(WebJsonBody::parseObject(R"({"x": )" + deep, {}, &error).has_value());
}

TEST(WebRequestReaderTest, ReadsRequestsAsTheServerDoes) {
    WebServerOptions options;
    options.limits.maxHeaderBytes = 1024;
    options.limits.maxBodyBytes = 10;
    options.trustedProxies = {"10.0.0.1"};
    const std::string two =
        "POST /api/v1/session HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nhello"
        "GET /x?y=1 HTTP/1.1\r\nHost: b\r\nX-Forwarded-For: 1.2.3.4\r\nConnection: close\r\n\r\n"
        "GET /never HTTP/1.1\r\n\r\n";
    std::vector<WebReadRequest> read = webReadRequests(two, options, "10.0.0.9", false);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].request.body, "hello");
    EXPECT_EQ(read[1].request.path, "/x");
    EXPECT_EQ(read[1].request.peerAddress, "10.0.0.9");  // not a trusted proxy: its header is ignored
    read = webReadRequests(
        "GET / HTTP/1.1\r\nX-Forwarded-For: 9.9.9.9, 1.2.3.4\r\nX-Forwarded-Proto: https\r\n"
        "X-Forwarded-Host: pa.example\r\n\r\n",
        options, "10.0.0.1", false);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].request.peerAddress, "1.2.3.4");  // the address the proxy itself saw
    EXPECT_TRUE(read[0].request.secure);
    EXPECT_EQ(read[0].request.host, "pa.example");

    const struct {
        std::string bytes;
        int refusal;
    } refused[] = {
        {"GET / HTTP/1.1\r\nX: " + std::string(2000, 'a') + "\r\n\r\n", 431},
        {"POST / HTTP/1.1\r\nContent-Length: 11\r\n\r\nhello world", 413},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nb\r\nhello world\r\n0\r\n\r\n", 413},
        {"GET /../etc/passwd HTTP/1.1\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
        {"G\x01T / HTTP/1.1\r\n\r\n", 400},
    };
    for (const auto& entry : refused) {
        read = webReadRequests(entry.bytes, options, "10.0.0.9", false);
        ASSERT_EQ(read.size(), 1u) << entry.bytes;
        EXPECT_EQ(read[0].refusal, entry.refusal) << entry.bytes << ": " << read[0].error;
    }
    EXPECT_TRUE(webReadRequests("GET / HTTP/1.1\r\nHost:", options, "10.0.0.9", false).empty());
}

TEST(WebMessageTest, ErrorsAreJsonWithEscapedText) {
    const WebResponse response = WebResponse::error(400, "bad \"x\"\n\x01 ok");
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(response.body, R"({"error": "bad \"x\"\n\u0001 ok"})");
    EXPECT_EQ(response.contentType, "application/json; charset=utf-8");
}

}  // namespace
