#include "sip/SipH264.h"

#include "core/RDLog.h"

namespace {
// A unit that grows beyond this is not video any more but a flood; it is dropped.
constexpr size_t kMaxUnit = 4 * 1024 * 1024;
}  // namespace

namespace SipH264 {

std::vector<Fragment> packetise(const uint8_t* nal, int bytes, uint32_t timestampIncrement) {
    std::vector<Fragment> out;
    if (!nal || bytes <= 0) {
        return out;
    }
    if (bytes < kMaxFragment) {
        out.push_back({std::vector<uint8_t>(nal, nal + bytes), true, timestampIncrement});
        return out;
    }
    const uint8_t indicator = static_cast<uint8_t>((nal[0] & 0x60) | 28);
    const uint8_t type = nal[0] & 0x1F;
    for (int offset = 1; offset < bytes; offset += kMaxFragment) {
        const int chunk = std::min(kMaxFragment, bytes - offset);
        const bool first = offset == 1;
        const bool last = offset + chunk >= bytes;
        Fragment fragment;
        fragment.payload.reserve(chunk + 2);
        fragment.payload.push_back(indicator);
        fragment.payload.push_back(static_cast<uint8_t>((first ? 0x80 : 0) | (last ? 0x40 : 0) | type));
        fragment.payload.insert(fragment.payload.end(), nal + offset, nal + offset + chunk);
        fragment.marker = last;
        fragment.timestampIncrement = last ? timestampIncrement : 0;
        out.push_back(std::move(fragment));
    }
    return out;
}

}  // namespace SipH264

void SipH264Depacketiser::reset() {
    m_buffer.clear();
    m_assembling = false;
}

bool SipH264Depacketiser::push(const uint8_t* payload, int length, const uint8_t** nal, int* lengthOut) {
    if (!payload || length < 1) {
        return false;
    }
    const int type = payload[0] & 0x1F;
    if (type >= 1 && type <= 24) {
        m_ready.assign(payload, payload + length);
        *nal = m_ready.data();
        *lengthOut = length;
        return true;
    }
    if ((type != 28 && type != 29) || length < 2) {
        return false;
    }
    const bool start = (payload[1] & 0x80) != 0;
    const bool end = (payload[1] & 0x40) != 0;
    // FU-B carries a 2-byte decoding order number after the header.
    const int headerBytes = type == 29 ? 4 : 2;
    if (start) {
        m_buffer.clear();
        m_buffer.reserve(8192);
        m_unitType = type;
        m_buffer.push_back(static_cast<uint8_t>((payload[0] & 0xE0) | (payload[1] & 0x1F)));
        m_assembling = true;
    } else if (!m_assembling) {
        RDLOG("recv packet error, drop type %d\n", m_unitType);
        ++m_dropped;
        return false;
    }
    if (length > headerBytes) {
        if (m_buffer.size() + (length - headerBytes) > kMaxUnit) {
            reset();
            ++m_dropped;
            return false;
        }
        m_buffer.insert(m_buffer.end(), payload + headerBytes, payload + length);
    }
    if (!end) {
        return false;
    }
    m_ready.swap(m_buffer);
    reset();
    *nal = m_ready.data();
    *lengthOut = static_cast<int>(m_ready.size());
    return true;
}
