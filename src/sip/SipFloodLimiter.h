#pragma once
// Datagrams per second per source address for the SIP port: a token bucket for each address, a
// larger one for the registrars and proxies the agent works with, one shared by all other addresses
// together (so that a flood from many addresses cannot take the time of the SIP thread), and one
// for the answers the guard sends itself. The table of addresses is bounded and forgets an address
// that stays quiet. Not thread-safe: its owner serialises the calls.

#include <cstdint>
#include <unordered_map>

class SipFloodLimiter {
public:
    struct Limits {
        double strangerRate = 10;  // datagrams per second from one address we do not work with
        double strangerBurst = 20;
        double strangersRate = 50;  // all those addresses together
        double strangersBurst = 100;
        double trustedRate = 200;  // from one registrar or proxy of an account
        double trustedBurst = 400;
        double answerRate = 20;  // answers the guard sends itself, to anyone
        double answerBurst = 40;
        int maxAddresses = 1024;  // addresses followed at once; beyond that, new ones wait
        int idleMs = 60000;       // an address quiet for this long is forgotten
    };

    SipFloodLimiter() = default;
    explicit SipFloodLimiter(const Limits& limits) : m_limits(limits) {}
    void setLimits(const Limits& limits) { m_limits = limits; }
    const Limits& limits() const { return m_limits; }

    // Whether a datagram from address (IPv4, host order) may be read now.
    bool admit(uint32_t address, bool trusted, int64_t nowMs);
    // Whether the guard may send an answer now.
    bool mayAnswer(int64_t nowMs);
    int trackedAddresses() const { return int(m_addresses.size()); }

private:
    struct Bucket {
        double tokens = -1;  // below 0: not filled yet
        int64_t lastMs = 0;
        bool take(double rate, double burst, int64_t nowMs);
    };
    void forgetQuiet(int64_t nowMs);

    Limits m_limits;
    std::unordered_map<uint32_t, Bucket> m_addresses;
    Bucket m_strangers;
    Bucket m_answers;
    int64_t m_lastSweepMs = 0;
};
