#pragma once
// A parsed reply frame: the sender's addresses and its JSON document (cJSON, private to the device
// layer). Owned by one thread at a time.

#include <QByteArray>
#include <cstdint>

struct cJSON;
class PacketBuffer;

class CommandReply {
public:
    // Parses a captured frame; json() is null when the magic is missing or the text does not parse.
    explicit CommandReply(const PacketBuffer* frame);
    ~CommandReply();
    CommandReply(const CommandReply&) = delete;
    CommandReply& operator=(const CommandReply&) = delete;

    const cJSON* json() const { return m_json; }
    long long id() const;  // -1 when absent or not a number
    // Member "result" is the string "success" (the name in any case, the value exactly).
    bool succeeded() const;
    QByteArray text() const { return m_text; }

    uint8_t senderMac[6] = {};
    uint8_t senderIp[4] = {};

private:
    cJSON* m_json = nullptr;
    QByteArray m_text;
};
