#pragma once
// One network adapter as the capture transport uses it, and the list the enumeration returns.
// Plain values, any thread; a list is owned by whoever asked for it.

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

struct AdapterInfo {
    QString pcapName;     // what the capture library opens (the interface name)
    QString description;  // shown to the user
    uint8_t mac[8] = {};  // the first six bytes are the hardware address
    uint8_t ipv4[4] = {};
    uint8_t netmask[4] = {};
    uint8_t gateway[4] = {};
    int preference = 0;  // 0 best; how likely it reaches devices (NetworkAdapters::preference)

    // Copies every field of other; no adapter clears this one.
    void copyFrom(const AdapterInfo* other);
    bool isEmpty() const { return pcapName.isEmpty(); }
    QString ipv4Text() const;
    QString macText() const;
};

class AdapterList {
public:
    int size() const { return static_cast<int>(m_entries.size()); }
    bool isEmpty() const { return m_entries.empty(); }
    const AdapterInfo* at(int index) const { return m_entries.at(static_cast<size_t>(index)).get(); }
    void append(const AdapterInfo& adapter) { m_entries.push_back(std::make_unique<AdapterInfo>(adapter)); }

private:
    std::vector<std::unique_ptr<AdapterInfo>> m_entries;
};
