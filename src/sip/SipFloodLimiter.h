#pragma once
// Datagrams and bytes per second per source for the SIP port: token buckets for each address we do
// not work with and one shared by all of them (so that a flood from many addresses cannot take the
// time of the SIP thread); for a registrar or proxy, one for each flow our requests go to and one
// for the other ports of its address, and a smaller one for its datagrams that were refused (so that
// junk sent in its name does not use up what the real peer needs); one for the answers the guard
// sends itself. The table of sources is bounded and forgets one that stays quiet. Not thread-safe:
// its owner serialises the calls.

#include <cstdint>
#include <unordered_map>

class SipFloodLimiter {
public:
    // Whose budget a datagram is charged to.
    enum class Source {
        Stranger,  // an address we do not work with
        Trusted,   // a registrar, proxy or allowed host, from a port our requests do not go to
        OwnFlow,   // a registrar, proxy or allowed host, from the address and port our requests go to
    };

    struct Limits {
        double strangerRate = 10;  // datagrams per second from one address we do not work with
        double strangerBurst = 20;
        double strangerBytesRate = 16384;  // bytes per second; a burst holds one datagram at least
        double strangerBytesBurst = 65536;
        double strangersRate = 50;  // all those addresses together
        double strangersBurst = 100;
        double strangersBytesRate = 65536;
        double strangersBytesBurst = 262144;
        double trustedRate = 200;  // each flow our requests go to, and the other ports of its address
        double trustedBurst = 400;
        double trustedBytesRate = 524288;
        double trustedBytesBurst = 1048576;
        double refusedRate = 20;  // datagrams of a trusted address that were refused
        double refusedBurst = 40;
        double refusedBytesRate = 65536;
        double refusedBytesBurst = 131072;
        double answerRate = 20;  // answers the guard sends itself, to anyone
        double answerBurst = 40;
        int maxAddresses = 1024;  // addresses we do not work with followed at once; new ones wait
        int idleMs = 60000;       // a source quiet for this long is forgotten
    };

    SipFloodLimiter() = default;
    explicit SipFloodLimiter(const Limits& limits) : m_limits(limits) {}
    void setLimits(const Limits& limits) { m_limits = limits; }
    const Limits& limits() const { return m_limits; }

    // Whether a datagram of bytes from address:port (IPv4, host order) may be read now; it is
    // charged to source's budget when it may.
    bool admit(uint32_t address, uint16_t port, Source source, int bytes, int64_t nowMs);
    // A datagram of a trusted address that was refused: charged to the address's budget for refused
    // datagrams, and, when admitted before as source, given back to that budget. False when the
    // refused budget is used up (the charge of the admission then stays).
    bool chargeRefused(uint32_t address, uint16_t port, Source source, bool admitted, int bytes,
                       int64_t nowMs);
    // Whether the guard may send an answer now.
    bool mayAnswer(int64_t nowMs);
    int trackedSources() const { return int(m_buckets.size()); }

private:
    struct Rate {
        double count, countBurst, bytes, bytesBurst;
    };
    struct Bucket {
        double tokens = -1;  // below 0: not filled yet
        double byteTokens = 0;
        int64_t lastMs = 0;
        bool take(const Rate& rate, int bytes, int64_t nowMs);
        void giveBack(const Rate& rate, int bytes);
    };
    enum Kind : uint64_t { StrangerKey, TrustedKey, OwnFlowKey, RefusedKey };
    static uint64_t keyOf(uint32_t address, uint16_t port, Kind kind);
    Rate rateOf(Kind kind) const;
    static Kind kindOf(Source source);
    void forgetQuiet(int64_t nowMs);

    Limits m_limits;
    std::unordered_map<uint64_t, Bucket> m_buckets;
    int m_strangerAddresses = 0;
    Bucket m_strangers;
    Bucket m_answers;
    int64_t m_lastSweepMs = 0;
};
