#include "web/http/WebRefusalLog.h"

#include "core/RDLog.h"
#include "web/http/WebServer.h"

namespace {

const char* const kOtherAddresses = "other addresses";

}  // namespace

WebRefusalLog::~WebRefusalLog() {
    std::lock_guard lock(m_mutex);
    closeWindows(Clock::now(), true);
}

bool WebRefusalLog::admit(const std::string& kind, const std::string& address, Clock::time_point now) {
    std::lock_guard lock(m_mutex);
    if (now - m_lastSweep >= std::chrono::seconds(1)) {
        m_lastSweep = now;
        closeWindows(now, false);
    }
    std::string key = webAddressKey(address);
    if (!m_entries.count({kind, key}) && m_addressesOfKind[kind] >= kAddressesPerKind) {
        key = kOtherAddresses;
    }
    auto found = m_entries.find({kind, key});
    if (found != m_entries.end() && now - found->second.start < kWindow) {
        ++found->second.more;
        return false;
    }
    if (found != m_entries.end()) {
        closeWindows(now, false);  // its window ended: its count goes out before this line
    }
    const bool counted = !m_entries.count({kind, key});
    m_entries[{kind, key}] = Entry{now, 0};
    m_addressesOfKind[kind] += counted && key != kOtherAddresses ? 1 : 0;
    if (key == kOtherAddresses) {
        ++m_entries[{kind, key}].more;  // no line of its own: the summary names them all
        return false;
    }
    return true;
}

void WebRefusalLog::closeWindows(Clock::time_point now, bool all) {
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (!all && now - it->second.start < kWindow) {
            ++it;
            continue;
        }
        const auto& [kind, key] = it->first;
        if (it->second.more > 0) {
            RDLOG("web: %d more refusals (%s) from %s in %lld s\n", it->second.more, kind.c_str(), key.c_str(),
                  static_cast<long long>(kWindow.count()));
        }
        if (key != kOtherAddresses) {
            --m_addressesOfKind[kind];
        }
        it = m_entries.erase(it);
    }
}
