#pragma once
// One ready-encoded RTP payload of a zone with its play time. Owned by one holder at a time; that
// holder's thread alone touches it (the reading thread fills it, the send thread sends it).

#include <cstdint>
#include <memory>
#include <vector>

#include "media/AudioLevel.h"

class AudioPacket {
public:
    // Stores the payload; for MPEG audio (codec 14) the 4-byte zero header (RFC 2250) comes first.
    // Set the codec before the data.
    void setData(const uint8_t* data, int length);
    const uint8_t* data() const { return m_data.data(); }
    int size() const { return m_size; }
    int capacity() const { return static_cast<int>(m_data.size()); }

    double duration = 0.0;  // seconds
    int sampleRate = 0;
    int channels = 0;
    int codec = -1;
    AudioLevel level;  // of the audio in it, when known

private:
    std::vector<uint8_t> m_data;  // grows only
    int m_size = 0;
};

using AudioPacketPtr = std::unique_ptr<AudioPacket>;
