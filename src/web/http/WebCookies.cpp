#include "web/http/WebCookies.h"

namespace WebCookies {

namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

std::optional<std::string> find(std::string_view header, std::string_view name) {
    size_t start = 0;
    for (size_t pairs = 0; start <= header.size() && pairs < kMaxPairs; ++pairs) {
        size_t end = header.find(';', start);
        if (end == std::string_view::npos) {
            end = header.size();
        }
        const std::string_view pair = trimmed(header.substr(start, end - start));
        start = end + 1;
        const size_t equals = pair.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        if (trimmed(pair.substr(0, equals)) == name) {
            std::string_view value = trimmed(pair.substr(equals + 1));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            return std::string(value);
        }
    }
    return std::nullopt;
}

std::string setCookie(std::string_view name, std::string_view value, const Attributes& attributes) {
    std::string cookie;
    cookie.append(name).append("=").append(value).append("; Path=/; HttpOnly; SameSite=Strict");
    if (attributes.secure) {
        cookie += "; Secure";
    }
    if (attributes.maxAgeSeconds >= 0) {
        cookie += "; Max-Age=" + std::to_string(attributes.maxAgeSeconds);
    }
    return cookie;
}

}  // namespace WebCookies
