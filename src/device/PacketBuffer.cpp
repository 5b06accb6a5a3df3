#include "device/PacketBuffer.h"

#include <cstring>

PacketBuffer* PacketBuffer::create(const uint8_t* data, int length) {
    if (length < 0 || length > kMaxFrame || (length > 0 && !data)) {
        return nullptr;
    }
    auto* buffer = new PacketBuffer;
    if (length > 0) {
        std::memcpy(buffer->m_data, data, static_cast<size_t>(length));
    }
    buffer->m_length = length;
    buffer->m_data[length] = 0;
    return buffer;
}

void PacketBuffer::release() {
    if (m_references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete this;
    }
}

const char* PacketBuffer::textAt(int offset) const {
    if (offset < 0 || offset > m_length) {
        return reinterpret_cast<const char*>(m_data + m_length);
    }
    return reinterpret_cast<const char*>(m_data + offset);
}
