#pragma once
// Refused requests written to the log without letting a client flood it: the first refusal of a
// kind from an address (IPv6 by its /64) is written as it is; the others of the next 10 s are only
// counted and then written as one line "web: N more refusals (KIND) from ADDRESS in 10 s". At most 16
// addresses a kind are told apart in those 10 s; the rest share the line of "other addresses".
// Any thread.

#include <chrono>
#include <map>
#include <mutex>
#include <string>

class WebRefusalLog {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kWindow{10};
    static constexpr int kAddressesPerKind = 16;

    WebRefusalLog() = default;
    ~WebRefusalLog();  // writes the counts still open
    WebRefusalLog(const WebRefusalLog&) = delete;
    WebRefusalLog& operator=(const WebRefusalLog&) = delete;

    // True when the caller writes its line for this refusal now; false when it was counted instead.
    bool admit(const std::string& kind, const std::string& address, Clock::time_point now = Clock::now());

private:
    struct Entry {
        Clock::time_point start;
        int more = 0;
    };
    void closeWindows(Clock::time_point now, bool all);

    std::mutex m_mutex;
    std::map<std::pair<std::string, std::string>, Entry> m_entries;  // (kind, address key)
    std::map<std::string, int> m_addressesOfKind;
    Clock::time_point m_lastSweep;
};
