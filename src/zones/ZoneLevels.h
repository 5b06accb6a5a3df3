#pragma once
// The live level and health of one running zone: what it sent over the last ~100 ms and whether its
// packets leave. A plain value; any thread.

#include <QString>
#include <cstdint>

struct ZoneLevels {
    int zoneId = -1;
    // Peak and RMS of the audio sent in the last ~100 ms, as fractions of full scale (0 to 1); 0 when
    // nothing was sent in that time.
    float peak = 0.0f;
    float rms = 0.0f;
    // False when the payloads carry no level (G.722 passed through without decoding).
    bool levelKnown = false;
    uint64_t packetsSent = 0;  // RTP packets that left since the zone started
    uint64_t sendErrors = 0;   // packets the system refused to send since the zone started
    bool sendFailing = false;  // the latest send failed: the zone is silent on the network
    QString sendError;         // why the latest failed send failed
    QString source;            // what is heard now: file path, URL, device or call
};
