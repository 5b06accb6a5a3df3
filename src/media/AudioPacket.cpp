#include "media/AudioPacket.h"

#include <cstring>

#include "media/ZoneCodec.h"

void AudioPacket::setData(const uint8_t* data, int length) {
    if (length < 0 || (length > 0 && !data)) {
        length = 0;
    }
    const int header = codec == ZoneCodec::MPA ? 4 : 0;
    const int size = header + length;
    if (size > static_cast<int>(m_data.size())) {
        m_data.resize(size);
    }
    std::memset(m_data.data(), 0, header);
    if (length > 0) {
        std::memcpy(m_data.data() + header, data, length);
    }
    m_size = size;
}
