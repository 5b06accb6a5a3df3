#pragma once
// Zone codec numbers (RTP static payload types) and what each one means on the wire. Any thread.

#include <QString>

namespace ZoneCodec {

enum Codec {
    PCMU = 0,
    PCMA = 8,
    G722 = 9,
    L16Stereo = 10,
    L16Mono = 11,
    MPA = 14,  // MPEG audio (MP3 frames behind a 4-byte header)
};

// True for the numbers above.
bool isKnown(int codec);
// RTP timestamp units per second: 90000 for MPEG audio, the sample rate (44100) for L16, 8000 for the
// others (G.722 keeps its historical 8000 clock although it samples at 16 kHz).
int rtpClockRate(int codec);
// Sample rate and channel count of the audio a zone with this codec carries; 0 for unknown codecs.
int sampleRate(int codec);
int channels(int codec);
// Bytes of one sample frame of an L16 payload (all channels); 0 for the other codecs.
int l16FrameBytes(int codec);
// "mp3", "g722", "pcmu", "pcma", "l16", "l16mono" (any case) to the number; -1 when unknown.
int fromName(const QString& name);
// The name the zone editor shows: "MP3", "G722", "PCMU", "PCMA", "L16", "L16 Mono"; empty when unknown.
QString displayName(int codec);

}  // namespace ZoneCodec
