#pragma once
// The text messages of a browser talk (JSON in WebSocket text frames), beside the binary audio frames
// of TalkFrame.h. docs/talk-protocol.md is the full account.
//
// From the page:
//   {"type":"start","codec":"opus"|"pcm","sampleRate":48000,"channels":1,"zones":[3,7],
//    "chime":false|true|"bell file name","takeOver":false}
//   {"type":"stop"}
// From the service:
//   {"type":"accepted","zones":[3,7],"codec":"opus","sampleRate":48000,"channels":1,"frameMs":20,
//    "bufferMs":60,"chimeMs":0}
//   {"type":"refused","reason":"busy","message":"...","zones":[7],"canTakeOver":true}
//   {"type":"level","peak":0.42,"rms":0.11}
//   {"type":"ended","reason":"stopped"|"quiet"|"closed"|"taken-over"|"zone-stopped"|"error",
//    "message":"..."}
// Parsing is strict: unknown members, wrong types, out-of-range values and oversized text are refused
// with a message that names the member. Pure functions; any thread.

#include <QByteArray>
#include <QList>
#include <QString>

#include "media/AudioLevel.h"
#include "media/TalkFrame.h"

namespace TalkControl {

constexpr int kMaxMessageBytes = 4096;
constexpr int kMaxZones = 64;
constexpr int kMaxChimeNameLength = 255;

enum class ChimeMode {
    None,         // no chime
    ZoneDefault,  // "chime": true, each zone's own bell sound
    Named,        // "chime": "<name>", this bell sound on every zone
};

struct StartRequest {
    TalkFrame::Format format;
    QList<int> zones;  // distinct zone ids, in the order given
    ChimeMode chime = ChimeMode::None;
    QString chimeName;  // with ChimeMode::Named: a plain file name (no folders)
    bool takeOver = false;
};

struct Message {
    enum class Type { Invalid, Start, Stop };
    Type type = Type::Invalid;
    StartRequest start;  // with Type::Start
    QString error;       // with Type::Invalid: what is wrong, for the "refused" reply
};

Message parse(const QByteArray& text);

// Why a start is refused.
enum class RefusalReason {
    BadRequest,   // "bad-request": the start message is not valid
    UnknownZone,  // "unknown-zone"
    Busy,         // "busy": a zone already carries a live announcement or a SIP call
    Forbidden,    // "forbidden": the account may not talk (or not take over)
    Unavailable,  // "unavailable": the service cannot take a talk now
};

// Why a talk ended.
enum class EndReason {
    Stopped,      // "stopped": the page said stop
    Quiet,        // "quiet": no audio for 2 s
    Closed,       // "closed": the connection closed
    TakenOver,    // "taken-over": an admin took the zones over
    ZoneStopped,  // "zone-stopped": the zones were stopped or deleted
    Error,        // "error"
};

const char* codecName(TalkFrame::Codec codec);
const char* refusalName(RefusalReason reason);
const char* endName(EndReason reason);

// chimeMs: how long the chime plays before the talk is heard (0: none).
QByteArray accepted(const QList<int>& zones, const TalkFrame::Format& format, int bufferMs, int chimeMs = 0);
QByteArray refused(RefusalReason reason, const QString& message, const QList<int>& zones = {},
                   bool canTakeOver = false);
// Unknown levels are sent as 0.
QByteArray level(const AudioLevel& level);
QByteArray ended(EndReason reason, const QString& message = QString());

}  // namespace TalkControl
