#include "sip/SipDatagramCheck.h"

#include <belle-sip/belle-sip.h>

#include <QList>
#include <algorithm>
#include <cstring>
#include <limits>

#include "sip/SipLibraryLog.h"
#include "sip/SipStack.h"

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

bool isDigits(const QByteArray& text) {
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Characters of a method as the stack's search for a start line accepts them (RFC 3261 token).
bool isTokenChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           std::strchr("-.!%*_+`'~", c) != nullptr;
}

// A decimal number of at most 10 digits (leading zeros allowed), or -1.
int64_t decimal(const QByteArray& text) {
    QByteArray digits = text;
    while (digits.size() > 1 && digits.startsWith('0')) {
        digits.remove(0, 1);
    }
    if (!isDigits(digits) || digits.size() > 10) {
        return -1;
    }
    return digits.toLongLong();
}

// One header field of the header block, folded lines joined.
struct Field {
    QByteArray name;  // lower case
    QByteArray value;
};

// The header fields after the start line; false when a line break is not CRLF or a line is not a
// field ("name: value") nor the continuation of one.
bool splitFields(const QByteArray& block, QList<Field>& fields) {
    const QList<QByteArray> lines = block.split('\n');
    // Every line but the last ends in CR (the block ends with the empty line's CRLF).
    for (int i = 0; i + 1 < lines.size(); ++i) {
        const QByteArray& raw = lines[i];
        if (!raw.endsWith('\r') || raw.indexOf('\r') != raw.size() - 1) {
            return false;
        }
    }
    if (!lines.last().isEmpty()) {
        return false;
    }
    // Lines 0 (start line) and the two empty ones at the end are not fields.
    for (int i = 1; i + 2 < lines.size(); ++i) {
        const QByteArray line = lines[i].chopped(1);
        if (!line.isEmpty() && isBlank(line[0])) {
            if (fields.isEmpty()) {
                return false;
            }
            fields.last().value += ' ' + line.trimmed();
            continue;
        }
        const int colon = line.indexOf(':');
        if (colon <= 0) {
            return false;
        }
        Field field{line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()};
        if (field.name.isEmpty() || !std::all_of(field.name.begin(), field.name.end(), isTokenChar)) {
            return false;
        }
        fields.append(field);
    }
    return true;
}

int countOf(const QList<Field>& fields, const char* name, const char* compact = nullptr) {
    return int(std::count_if(fields.begin(), fields.end(), [&](const Field& field) {
        return field.name == name || (compact && field.name == compact);
    }));
}

QByteArray valueOf(const QList<Field>& fields, const char* name, const char* compact = nullptr) {
    for (const Field& field : fields) {
        if (field.name == name || (compact && field.name == compact)) {
            return field.value;
        }
    }
    return QByteArray();
}

// The shape of the start line.
enum class StartLine { Request, Response, OtherVersion, LongMethod, Bad };

StartLine classify(const QByteArray& line, QByteArray& method) {
    if (line.startsWith("SIP/2.0 ")) {
        // SIP/2.0 SP 3DIGIT SP reason-phrase
        const bool shaped = line.size() >= 12 && line[8] >= '1' && line[8] <= '6' &&
                            isDigits(line.mid(8, 3)) && line[11] == ' ';
        return shaped ? StartLine::Response : StartLine::Bad;
    }
    const QList<QByteArray> parts = line.split(' ');
    if (parts.size() != 3 || parts[0].isEmpty() || parts[1].isEmpty() ||
        !std::all_of(parts[0].begin(), parts[0].end(), isTokenChar)) {
        return StartLine::Bad;
    }
    if (std::any_of(parts[1].begin(), parts[1].end(),
                    [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; })) {
        return StartLine::Bad;
    }
    method = parts[0];
    const QByteArray& version = parts[2];
    if (version != "SIP/2.0") {
        const bool sipVersion = version.size() == 7 && version.startsWith("SIP/") &&
                                isDigits(version.mid(4, 1)) && version[5] == '.' &&
                                isDigits(version.mid(6, 1));
        return sipVersion ? StartLine::OtherVersion : StartLine::Bad;
    }
    return method.size() > SipDatagramCheck::kMaxMethodLength ? StartLine::LongMethod : StartLine::Request;
}

// The message the stack's parser reads from the header block, referenced; null unless it read all of
// it as a SIP request or response.
belle_sip_message_t* parseHeaderBlock(const QByteArray& block) {
    SipLibraryLog::QuietScope quiet;
    size_t used = 0;
    belle_sip_message_t* message =
        belle_sip_message_parse_raw(block.constData(), size_t(block.size()), &used);
    if (!message) {
        return nullptr;
    }
    belle_sip_object_ref(message);
    const bool sip = BELLE_SIP_OBJECT_IS_INSTANCE_OF(message, belle_sip_request_t) ||
                     BELLE_SIP_OBJECT_IS_INSTANCE_OF(message, belle_sip_response_t);
    if (!sip || used != size_t(block.size())) {
        belle_sip_object_unref(message);
        return nullptr;
    }
    return message;
}

int parsedCount(belle_sip_message_t* message, const char* name) {
    return int(bctbx_list_size(belle_sip_message_get_headers(message, name)));
}

SipDatagramVerdict drop(const char* reason) {
    SipDatagramVerdict verdict;
    verdict.kind = SipDatagramVerdict::Drop;
    verdict.reason = reason;
    return verdict;
}

// An answer to a request the stack will not see; a dropped datagram when it cannot be answered (an
// ACK, a response, or a request without the headers a response is built from).
SipDatagramVerdict answer(belle_sip_message_t* message, int status, const char* reason) {
    if (!message || !BELLE_SIP_OBJECT_IS_INSTANCE_OF(message, belle_sip_request_t)) {
        return drop(reason);
    }
    belle_sip_request_t* request = BELLE_SIP_REQUEST(message);
    const char* method = belle_sip_request_get_method(request);
    for (const char* needed : {"Via", "From", "To", "Call-ID", "CSeq"}) {
        if (!belle_sip_message_get_header(message, needed)) {
            return drop(reason);
        }
    }
    if (!method || std::strcmp(method, "ACK") == 0) {
        return drop(reason);
    }
    belle_sip_response_t* response = belle_sip_response_create_from_request(request, status);
    belle_sip_object_ref(response);
    belle_sip_message_t* out = BELLE_SIP_MESSAGE(response);
    if (belle_sip_header_to_t* to = belle_sip_message_get_header_by_type(out, belle_sip_header_to_t);
        to && !belle_sip_header_to_get_tag(to)) {
        belle_sip_header_to_set_tag(to, "guard");
    }
    belle_sip_message_add_header(out,
                                 belle_sip_header_create("User-Agent", SipStack::userAgent().constData()));
    if (status == 415) {
        belle_sip_message_add_header(out, belle_sip_header_create("Accept", "application/sdp"));
    }
    belle_sip_message_add_header(out, BELLE_SIP_HEADER(belle_sip_header_content_length_create(0)));
    char* text = belle_sip_message_to_string(out);
    SipDatagramVerdict verdict;
    verdict.kind = SipDatagramVerdict::Answer;
    verdict.status = status;
    verdict.reason = reason;
    verdict.response = QByteArray(text);
    belle_sip_free(text);
    belle_sip_object_unref(response);
    return verdict;
}

// The checks that need the parsed message: single header fields as the stack read them, CSeq and
// Max-Forwards in range, a body the stack reads exactly. bodyBytes: what follows the header block.
SipDatagramVerdict checkMessage(belle_sip_message_t* message, const QList<Field>& fields,
                                const QByteArray& method, int headerLength, int bodyBytes) {
    const bool request = BELLE_SIP_OBJECT_IS_INSTANCE_OF(message, belle_sip_request_t);
    if (request && !belle_sip_request_get_uri(BELLE_SIP_REQUEST(message)) &&
        !belle_sip_request_get_absolute_uri(BELLE_SIP_REQUEST(message))) {
        return answer(message, 400, "unreadable Request-URI");
    }
    struct Single {
        const char* name;
        const char* compact;
        const char* parsedName;
        bool required;
    } singles[] = {{"from", "f", "From", true},
                   {"to", "t", "To", true},
                   {"call-id", "i", "Call-ID", true},
                   {"cseq", nullptr, "CSeq", true},
                   {"max-forwards", nullptr, "Max-Forwards", false},
                   {"content-length", "l", "Content-Length", false},
                   {"content-type", "c", "Content-Type", false}};
    for (const Single& single : singles) {
        const int written = countOf(fields, single.name, single.compact);
        if (written > 1) {
            return answer(message, 400, "a header that must be single appears more than once");
        }
        if ((single.required && written == 0) || parsedCount(message, single.parsedName) != written) {
            return answer(message, 400, "a required header is missing or unreadable");
        }
    }
    if (countOf(fields, "via", "v") == 0 ||
        !belle_sip_message_get_header_by_type(message, belle_sip_header_via_t)) {
        return answer(message, 400, "no readable Via");
    }
    // The stack cannot send an answer over another transport: it would keep the answer for ever.
    auto* via = belle_sip_message_get_header_by_type(message, belle_sip_header_via_t);
    // The protocol keeps the blanks it was written with ("SIP / 2.0").
    const QByteArray protocol =
        QByteArray(belle_sip_header_via_get_protocol(via)).simplified().replace(' ', "");
    const char* transport = belle_sip_header_via_get_transport(via);
    if (protocol != "SIP/2.0" || !transport || qstricmp(transport, "UDP") != 0) {
        return answer(message, 400, "a top Via of another transport than UDP");
    }
    // The one who receives a request writes received into its top Via, never the sender: the stack
    // keeps one that names the sender's own host, and would send its answers to the address it gives.
    if (request && belle_sip_header_via_get_received(via)) {
        return answer(message, 400, "a request whose top Via names received");
    }
    // Headers that may list several values: each line the stack could not read would be missing.
    struct Listed {
        const char* name;
        const char* compact;
        const char* parsedName;
    } listed[] = {{"via", "v", "Via"},
                  {"contact", "m", "Contact"},
                  {"route", nullptr, "Route"},
                  {"record-route", nullptr, "Record-Route"}};
    for (const Listed& header : listed) {
        if (parsedCount(message, header.parsedName) < countOf(fields, header.name, header.compact)) {
            return answer(message, 400, "an unreadable Via, Contact or Route");
        }
    }
    if (request) {
        belle_sip_uri_t* uri = belle_sip_request_get_uri(BELLE_SIP_REQUEST(message));
        if (uri && belle_sip_uri_get_header_names(uri)) {
            return answer(message, 400, "headers in the Request-URI");
        }
        // Without an RFC 3261 branch the stack matches the transaction by a hash that prints the To
        // URI, and a To of another scheme (tel:) has none to print.
        const char* branch = belle_sip_header_via_get_branch(via);
        auto* to = belle_sip_message_get_header_by_type(message, belle_sip_header_to_t);
        if ((!branch || std::strncmp(branch, "z9hG4bK", 7) != 0) &&
            !belle_sip_header_address_get_uri(BELLE_SIP_HEADER_ADDRESS(to))) {
            return answer(message, 400, "a To of another scheme than SIP without an RFC 3261 branch");
        }
    }
    const QList<QByteArray> cseq = valueOf(fields, "cseq").simplified().split(' ');
    const int64_t sequence = cseq.size() == 2 ? decimal(cseq[0]) : -1;
    if (sequence < 0 || sequence > std::numeric_limits<int32_t>::max()) {
        return answer(message, 400, "CSeq number out of range");
    }
    if (request && cseq[1] != method) {
        return answer(message, 400, "CSeq method differs from the request's");
    }
    if (countOf(fields, "max-forwards") == 1) {
        const int64_t hops = decimal(valueOf(fields, "max-forwards"));
        if (hops < 0 || hops > 255) {
            return answer(message, 400, "Max-Forwards out of range");
        }
    }
    if (countOf(fields, "content-encoding", "e") > 0) {
        return answer(message, 415, "encoded body");
    }
    if (auto* type = belle_sip_message_get_header_by_type(message, belle_sip_header_content_type_t)) {
        const char* major = belle_sip_header_content_type_get_type(type);
        if (major && qstricmp(major, "multipart") == 0) {
            return answer(message, 415, "multipart body");
        }
    }
    int body = 0;
    if (countOf(fields, "content-length", "l") == 1) {
        const int64_t declared = decimal(valueOf(fields, "content-length", "l"));
        auto* header = belle_sip_message_get_header_by_type(message, belle_sip_header_content_length_t);
        if (declared < 0 || !header ||
            belle_sip_header_content_length_get_content_length(header) != size_t(declared)) {
            return answer(message, 400, "unreadable Content-Length");
        }
        if (declared > bodyBytes) {
            return answer(message, 400, "Content-Length larger than the body");
        }
        body = int(declared);
    } else if (bodyBytes > 0) {
        return answer(message, 400, "a body without Content-Length");
    }
    SipDatagramVerdict verdict;
    verdict.kind = SipDatagramVerdict::Pass;
    verdict.length = headerLength + body;
    verdict.request = request;
    verdict.viaPort = belle_sip_header_via_get_listening_port(via);
    verdict.viaRport = belle_sip_parameters_has_parameter(BELLE_SIP_PARAMETERS(via), "rport") != 0;
    return verdict;
}

}  // namespace

namespace SipDatagramCheck {

SipDatagramVerdict screen(const char* data, int size) {
    int offset = 0;
    while (offset < size && (data[offset] == '\r' || data[offset] == '\n' || isBlank(data[offset]))) {
        ++offset;
    }
    if (offset == size) {
        SipDatagramVerdict verdict = drop("keep-alive");
        verdict.quiet = true;
        return verdict;
    }
    if (size > kMaxDatagram) {
        return drop("larger than a datagram can be");
    }
    const char* start = data + offset;
    const char* end = data + size;
    // One pass over the lines, stopping at the first bound crossed: nothing beyond it is read.
    int lines = 0;
    int headerLength = 0;
    for (const char* line = start;;) {
        const char* reach = std::min(end, line + kMaxHeaderLine);
        const char* feed = static_cast<const char*>(std::memchr(line, '\n', size_t(reach - line)));
        if (!feed) {
            return drop(reach == end ? "the header block does not end" : "a header line over 2048 bytes");
        }
        const char* next = feed + 1;
        if (next - start > kMaxHeaderBlock) {
            return drop("a header block over 16384 bytes");
        }
        // The blank line: CR LF right after the CR LF of the line before.
        if (feed - line == 1 && line[0] == '\r' && line - start >= 2 && line[-2] == '\r') {
            headerLength = int(next - start);
            break;
        }
        if (++lines > kMaxHeaderLines + 1) {
            return drop("more than 100 header lines");
        }
        line = next;
    }
    if (std::memchr(start, '\0', size_t(headerLength))) {
        return drop("NUL byte in the header block");
    }
    SipDatagramVerdict verdict;
    verdict.kind = SipDatagramVerdict::Pass;
    verdict.offset = offset;
    verdict.length = headerLength;
    return verdict;
}

SipDatagramVerdict check(const char* data, int size) {
    const SipDatagramVerdict screened = screen(data, size);
    if (screened.kind != SipDatagramVerdict::Pass) {
        return screened;
    }
    const int offset = screened.offset;
    const char* start = data + offset;
    const int headerLength = screened.length;
    const QByteArray block(start, headerLength);
    const QByteArray startLine = block.left(block.indexOf("\r\n"));
    QByteArray method;
    const StartLine shape = classify(startLine, method);
    QList<Field> fields;
    const bool fieldsRead = splitFields(block, fields);
    belle_sip_message_t* message = parseHeaderBlock(block);
    SipDatagramVerdict verdict;
    if (!message) {
        verdict = drop("the header block does not parse");
    } else if (shape == StartLine::OtherVersion) {
        verdict = answer(message, 505, "SIP version other than 2.0");
    } else if (shape == StartLine::LongMethod) {
        verdict = answer(message, 501, "method name too long");
    } else if (shape == StartLine::Bad) {
        verdict = answer(message, 400, "malformed start line");
    } else if ((shape == StartLine::Request) !=
               BELLE_SIP_OBJECT_IS_INSTANCE_OF(message, belle_sip_request_t)) {
        verdict = drop("start line read otherwise by the stack");
    } else if (!fieldsRead) {
        verdict = answer(message, 400, "malformed header line");
    } else {
        verdict = checkMessage(message, fields, method, headerLength, size - offset - headerLength);
    }
    if (message) {
        belle_sip_object_unref(message);
    }
    verdict.offset = offset;
    return verdict;
}

}  // namespace SipDatagramCheck
