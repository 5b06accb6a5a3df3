#pragma once
// The request target of an HTTP request taken apart: the path decoded once and checked so that no
// spelling of it can climb out of a folder (no "." or ".." segment, no empty segment inside, no NUL,
// control character, backslash or '%' left after decoding, valid UTF-8), and the query's pairs.
// Pure functions; any thread.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace WebTarget {

constexpr size_t kMaxTargetLength = 4096;
constexpr size_t kMaxQueryPairs = 32;

struct Parsed {
    std::string path;                   // begins with '/'; a trailing '/' is kept
    std::vector<std::string> segments;  // the path's segments (a trailing '/' adds none)
    std::vector<std::pair<std::string, std::string>> query;
};

// Origin-form targets only ("/path?query"). False with *error (a sentence) when the target is refused.
bool parse(std::string_view target, Parsed* out, std::string* error);
// Decodes %XX escapes (and '+' as space when plusIsSpace); false when an escape is malformed.
bool percentDecode(std::string_view in, std::string* out, bool plusIsSpace);
bool isValidUtf8(std::string_view text);

}  // namespace WebTarget
