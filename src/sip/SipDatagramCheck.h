#pragma once
// Whether one received UDP datagram may be handed to the SIP stack. The stack keeps the state of its
// message parser from one datagram to the next, so a datagram is let through only when it holds
// exactly one message that the stack's own parser reads to its end: a SIP/2.0 start line, a header
// block that ends, one Content-Length no larger than the bytes after the header block, single From,
// To, Call-ID, CSeq and Max-Forwards, a top Via of UDP (the stack can answer nothing else here), no
// body the stack would decode (Content-Encoding, multipart).
// Pure function of the bytes; any thread.

#include <QByteArray>

struct SipDatagramVerdict {
    enum Kind {
        Pass,    // hand bytes [offset, offset + length) to the stack
        Drop,    // consume it, nothing is answered
        Answer,  // consume it and send response back to the sender
    };
    Kind kind = Drop;
    int offset = 0;
    int length = 0;
    int status = 0;       // Answer: the status sent
    QByteArray response;  // Answer: the whole response datagram
    const char* reason = "";
    bool quiet = false;  // nothing worth a log line (keep-alives)
    // Pass, a request: where the stack will send its answers (the top Via's port, unless rport
    // asks for the sender's).
    bool request = false;
    int viaPort = 0;
    bool viaRport = false;
};

namespace SipDatagramCheck {

constexpr int kMaxDatagram = 65507;   // the largest UDP payload over IPv4
constexpr int kMaxMethodLength = 16;  // what the stack's search for a start line can read
// The stack's parser costs the square of a header block's size; real PBXs, proxies and test tools
// stay far below these (their largest header blocks are a few KB, tens of lines, lines under 1 KB).
constexpr int kMaxHeaderBlock = 16384;  // bytes from the start line to the blank line, both included
constexpr int kMaxHeaderLines = 100;    // lines after the start line, folded ones counted each
constexpr int kMaxHeaderLine = 2048;    // bytes of one line, CRLF included

// The checks that need no parsing (a keep-alive, the size, a header block that ends within the
// bounds above, no NUL in it): Drop, or Pass with the header block at [offset, offset + length).
SipDatagramVerdict screen(const char* data, int size);
// screen, then what the stack's own parser reads of the header block.
SipDatagramVerdict check(const char* data, int size);

}  // namespace SipDatagramCheck
