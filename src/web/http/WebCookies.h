#pragma once
// The Cookie request header read (bounded) and Set-Cookie values written. Pure functions; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace WebCookies {

constexpr size_t kMaxPairs = 64;

// The value of the first cookie called name in a Cookie header (several headers joined with "; "), or
// nullopt. Only the first kMaxPairs pairs are looked at; names are compared exactly.
std::optional<std::string> find(std::string_view header, std::string_view name);

struct Attributes {
    bool secure = false;
    long maxAgeSeconds = -1;  // -1: until the browser closes; 0: delete now
};
// "name=value; Path=/; HttpOnly; SameSite=Strict[; Secure][; Max-Age=N]".
std::string setCookie(std::string_view name, std::string_view value, const Attributes& attributes);

}  // namespace WebCookies
