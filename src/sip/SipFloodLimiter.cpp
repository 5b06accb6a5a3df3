#include "sip/SipFloodLimiter.h"

#include <algorithm>

bool SipFloodLimiter::Bucket::take(double rate, double burst, int64_t nowMs) {
    if (tokens < 0) {
        tokens = burst;
    } else {
        tokens = std::min(burst, tokens + double(std::max<int64_t>(0, nowMs - lastMs)) * rate / 1000.0);
    }
    lastMs = nowMs;
    if (tokens < 1.0) {
        return false;
    }
    tokens -= 1.0;
    return true;
}

void SipFloodLimiter::forgetQuiet(int64_t nowMs) {
    // At most once a second: the table is walked only when it may have aged.
    if (nowMs - m_lastSweepMs < 1000) {
        return;
    }
    m_lastSweepMs = nowMs;
    for (auto it = m_addresses.begin(); it != m_addresses.end();) {
        it = nowMs - it->second.lastMs >= m_limits.idleMs ? m_addresses.erase(it) : std::next(it);
    }
}

bool SipFloodLimiter::admit(uint32_t address, bool trusted, int64_t nowMs) {
    forgetQuiet(nowMs);
    auto found = m_addresses.find(address);
    if (found == m_addresses.end()) {
        if (int(m_addresses.size()) >= m_limits.maxAddresses && !trusted) {
            return false;
        }
        found = m_addresses.emplace(address, Bucket()).first;
    }
    if (trusted) {
        return found->second.take(m_limits.trustedRate, m_limits.trustedBurst, nowMs);
    }
    // The address's own budget first, so that one loud address does not use up the shared one.
    return found->second.take(m_limits.strangerRate, m_limits.strangerBurst, nowMs) &&
           m_strangers.take(m_limits.strangersRate, m_limits.strangersBurst, nowMs);
}

bool SipFloodLimiter::mayAnswer(int64_t nowMs) {
    return m_answers.take(m_limits.answerRate, m_limits.answerBurst, nowMs);
}
