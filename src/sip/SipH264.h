#pragma once
// H.264 over RTP: single NAL unit packets and FU-A fragments out, single units and FU-A/FU-B
// reassembly in. One depacketiser per receiving thread.

#include <cstdint>
#include <vector>

namespace SipH264 {

constexpr int kMaxFragment = 1300;

struct Fragment {
    std::vector<uint8_t> payload;
    bool marker = false;
    uint32_t timestampIncrement = 0;
};

// The RTP payloads for one NAL unit (without start code): whole below 1,300 bytes, else FU-A fragments
// of up to 1,300 bytes of the unit after its header; only the last has the marker and the increment.
std::vector<Fragment> packetise(const uint8_t* nal, int bytes, uint32_t timestampIncrement);

}  // namespace SipH264

class SipH264Depacketiser {
public:
    // Feeds one RTP payload. Returns true when a complete NAL unit is ready in *nal / *length
    // (valid until the next call).
    bool push(const uint8_t* payload, int length, const uint8_t** nal, int* length_out);
    void reset();
    int droppedFragments() const { return m_dropped; }

private:
    std::vector<uint8_t> m_buffer;
    std::vector<uint8_t> m_ready;
    bool m_assembling = false;
    int m_unitType = 0;
    int m_dropped = 0;
};
