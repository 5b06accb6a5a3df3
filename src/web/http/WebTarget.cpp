#include "web/http/WebTarget.h"

#include <cstdint>

namespace WebTarget {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool hasForbiddenByte(std::string_view text, bool inPath) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            return true;
        }
        if (inPath && (c == '\\' || c == '%')) {
            return true;  // a backslash is a separator elsewhere; '%' left means it was encoded twice
        }
    }
    return false;
}

bool splitSegments(const std::string& path, std::vector<std::string>* segments, std::string* error) {
    segments->clear();
    size_t start = 1;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string segment = path.substr(start, end - start);
        const bool last = end == path.size();
        if (segment.empty() && !last) {
            *error = "the path has an empty segment";
            return false;
        }
        if (segment == "." || segment == "..") {
            *error = "the path has a \".\" or \"..\" segment";
            return false;
        }
        if (!segment.empty()) {
            segments->push_back(segment);
        }
        start = end + 1;
    }
    return true;
}

bool parseQuery(std::string_view query, Parsed* out, std::string* error) {
    size_t start = 0;
    while (start < query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string_view::npos) {
            end = query.size();
        }
        const std::string_view pair = query.substr(start, end - start);
        start = end + 1;
        if (pair.empty()) {
            continue;
        }
        if (out->query.size() >= kMaxQueryPairs) {
            *error = "the query has too many parameters";
            return false;
        }
        const size_t equals = pair.find('=');
        std::string key;
        std::string value;
        if (!percentDecode(pair.substr(0, equals), &key, true) ||
            (equals != std::string_view::npos && !percentDecode(pair.substr(equals + 1), &value, true))) {
            *error = "the query has a malformed %-escape";
            return false;
        }
        if (hasForbiddenByte(key, false) || hasForbiddenByte(value, false) || !isValidUtf8(key) ||
            !isValidUtf8(value)) {
            *error = "the query holds control characters or is not UTF-8";
            return false;
        }
        out->query.emplace_back(std::move(key), std::move(value));
    }
    return true;
}

}  // namespace

bool percentDecode(std::string_view in, std::string* out, bool plusIsSpace) {
    out->clear();
    out->reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c == '%') {
            if (i + 2 >= in.size()) {
                return false;
            }
            const int high = hexValue(in[i + 1]);
            const int low = hexValue(in[i + 2]);
            if (high < 0 || low < 0) {
                return false;
            }
            *out += static_cast<char>(high * 16 + low);
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            *out += ' ';
        } else {
            *out += c;
        }
    }
    return true;
}

bool isValidUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        int extra = 0;
        uint32_t codePoint = 0;
        if (byte < 0x80) {
            ++i;
            continue;
        } else if ((byte & 0xe0) == 0xc0) {
            extra = 1;
            codePoint = byte & 0x1f;
        } else if ((byte & 0xf0) == 0xe0) {
            extra = 2;
            codePoint = byte & 0x0f;
        } else if ((byte & 0xf8) == 0xf0) {
            extra = 3;
            codePoint = byte & 0x07;
        } else {
            return false;
        }
        if (i + static_cast<size_t>(extra) >= text.size()) {
            return false;
        }
        for (int k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80) {
                return false;
            }
            codePoint = (codePoint << 6) | (next & 0x3f);
        }
        // Overlong forms, surrogates and code points beyond Unicode are not UTF-8.
        static const uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
        if (codePoint < kMinimum[extra] || codePoint > 0x10ffff ||
            (codePoint >= 0xd800 && codePoint <= 0xdfff)) {
            return false;
        }
        i += static_cast<size_t>(extra) + 1;
    }
    return true;
}

bool parse(std::string_view target, Parsed* out, std::string* error) {
    *out = Parsed{};
    if (target.empty() || target.front() != '/') {
        *error = "the request target is not a path";
        return false;
    }
    if (target.size() > kMaxTargetLength) {
        *error = "the request target is too long";
        return false;
    }
    if (target.find('#') != std::string_view::npos) {
        *error = "the request target holds a fragment";
        return false;
    }
    const size_t question = target.find('?');
    const std::string_view rawPath = target.substr(0, question);
    if (!percentDecode(rawPath, &out->path, false)) {
        *error = "the path has a malformed %-escape";
        return false;
    }
    if (hasForbiddenByte(out->path, true) || !isValidUtf8(out->path)) {
        *error = "the path holds a forbidden character";
        return false;
    }
    if (!splitSegments(out->path, &out->segments, error)) {
        return false;
    }
    return question == std::string_view::npos || parseQuery(target.substr(question + 1), out, error);
}

}  // namespace WebTarget
