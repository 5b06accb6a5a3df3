#include "sip/SipFloodLimiter.h"

#include <algorithm>

bool SipFloodLimiter::Bucket::take(const Rate& rate, int bytes, int64_t nowMs) {
    if (tokens < 0) {
        tokens = rate.countBurst;
        byteTokens = rate.bytesBurst;
    } else {
        const double seconds = double(std::max<int64_t>(0, nowMs - lastMs)) / 1000.0;
        tokens = std::min(rate.countBurst, tokens + seconds * rate.count);
        byteTokens = std::min(rate.bytesBurst, byteTokens + seconds * rate.bytes);
    }
    lastMs = nowMs;
    if (tokens < 1.0 || byteTokens < double(bytes)) {
        return false;
    }
    tokens -= 1.0;
    byteTokens -= double(bytes);
    return true;
}

void SipFloodLimiter::Bucket::giveBack(const Rate& rate, int bytes) {
    tokens = std::min(rate.countBurst, tokens + 1.0);
    byteTokens = std::min(rate.bytesBurst, byteTokens + double(bytes));
}

uint64_t SipFloodLimiter::keyOf(uint32_t address, uint16_t port, Kind kind) {
    // Only a flow our requests go to has a budget of its own per port.
    const uint64_t flowPort = kind == OwnFlowKey ? port : 0;
    return (uint64_t(address) << 32) | (uint64_t(kind) << 16) | flowPort;
}

SipFloodLimiter::Rate SipFloodLimiter::rateOf(Kind kind) const {
    const Limits& l = m_limits;
    switch (kind) {
        case StrangerKey:
            return {l.strangerRate, l.strangerBurst, l.strangerBytesRate, l.strangerBytesBurst};
        case RefusedKey:
            return {l.refusedRate, l.refusedBurst, l.refusedBytesRate, l.refusedBytesBurst};
        default:
            return {l.trustedRate, l.trustedBurst, l.trustedBytesRate, l.trustedBytesBurst};
    }
}

SipFloodLimiter::Kind SipFloodLimiter::kindOf(Source source) {
    return source == Source::Stranger ? StrangerKey : source == Source::Trusted ? TrustedKey : OwnFlowKey;
}

void SipFloodLimiter::forgetQuiet(int64_t nowMs) {
    // At most once a second: the table is walked only when it may have aged.
    if (nowMs - m_lastSweepMs < 1000) {
        return;
    }
    m_lastSweepMs = nowMs;
    for (auto it = m_buckets.begin(); it != m_buckets.end();) {
        if (nowMs - it->second.lastMs < m_limits.idleMs) {
            ++it;
            continue;
        }
        m_strangerAddresses -= ((it->first >> 16) & 0xffff) == StrangerKey ? 1 : 0;
        it = m_buckets.erase(it);
    }
}

bool SipFloodLimiter::admit(uint32_t address, uint16_t port, Source source, int bytes, int64_t nowMs) {
    forgetQuiet(nowMs);
    const Kind kind = kindOf(source);
    const uint64_t key = keyOf(address, port, kind);
    auto found = m_buckets.find(key);
    if (found == m_buckets.end()) {
        // Trusted sources are configured and their flows few: only strangers wait for a slot.
        if (kind == StrangerKey && m_strangerAddresses >= m_limits.maxAddresses) {
            return false;
        }
        m_strangerAddresses += kind == StrangerKey ? 1 : 0;
        found = m_buckets.emplace(key, Bucket()).first;
    }
    if (kind != StrangerKey) {
        return found->second.take(rateOf(kind), bytes, nowMs);
    }
    // The address's own budget first, so that one loud address does not use up the shared one.
    const Rate all{m_limits.strangersRate, m_limits.strangersBurst, m_limits.strangersBytesRate,
                   m_limits.strangersBytesBurst};
    return found->second.take(rateOf(kind), bytes, nowMs) && m_strangers.take(all, bytes, nowMs);
}

bool SipFloodLimiter::chargeRefused(uint32_t address, uint16_t port, Source source, bool admitted, int bytes,
                                    int64_t nowMs) {
    Bucket& refused = m_buckets[keyOf(address, 0, RefusedKey)];
    if (!refused.take(rateOf(RefusedKey), bytes, nowMs)) {
        return false;
    }
    const Kind kind = kindOf(source);
    auto found = m_buckets.find(keyOf(address, port, kind));
    if (admitted && kind != StrangerKey && found != m_buckets.end()) {
        found->second.giveBack(rateOf(kind), bytes);
    }
    return true;
}

bool SipFloodLimiter::mayAnswer(int64_t nowMs) {
    const Rate rate{m_limits.answerRate, m_limits.answerBurst, 1e12, 1e12};
    return m_answers.take(rate, 0, nowMs);
}
