#pragma once
// SIP test parts: a kamailio registrar with digest authentication in a test's network namespace,
// RTP pcap files for sipp, WAV reading and tone measurement for the decoded audio of calls.

#include <QMap>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdint>
#include <memory>
#include <vector>

#include "TestSupport.h"

namespace qamtest {

// kamailio on udp <address>:5060 (127.0.0.1 unless given) inside netns: REGISTER with digest auth against
// users (plain passwords); user "forbidden" is always answered 403 and user "silent" never; user "ext100" (a
// hosted account) must authenticate as "auth100" with the password of users["auth100"]; other requests are
// record-routed and relayed to the registered contact.
class SipKamailio {
public:
    // extraConfig: more configuration lines before the routes (e.g. registrar parameters); address:
    // the loopback address it listens on (two registrars in one namespace take two).
    SipKamailio(const QString& netns, const QMap<QString, QString>& users,
                const QString& extraConfig = QString(), const QString& address = QStringLiteral("127.0.0.1"));
    ~SipKamailio();
    bool start(QString* error);
    // kamailio's location table (ul.dump output).
    QString locationDump();
    // True when the table holds a binding for user.
    bool hasBinding(const QString& user);
    // The contact addresses bound to user, e.g. "sip:zone1@127.0.0.1:5070".
    QStringList contacts(const QString& user);
    // The same without the Contact token every account registers (";line=" and 32 hexadecimal
    // digits); a contact without one is listed as "no token: ADDRESS". The tokens seen go to *tokens.
    QStringList contactsWithoutToken(const QString& user, QSet<QString>* tokens = nullptr);
    // REGISTER requests kamailio received for user so far (counted from its log).
    int registerCount(const QString& user);
    QString log();
    QString directory() const { return m_dir.path(); }

private:
    QString m_netns;
    QMap<QString, QString> m_users;
    QString m_extraConfig;
    QString m_address;
    QTemporaryDir m_dir;
    ChildProcess m_process;
};

// Writes an Ethernet pcap of RTP packets (one per chunk of bytesPerPacket coded bytes, 20 ms apart)
// from 127.0.0.1:srcPort to 127.0.0.1:dstPort, for sipp's play_pcap_audio. Packets whose index is in
// replaced carry that payload type and payload instead (comfort noise, events, stray types).
bool sipWriteRtpPcap(const QString& path, int payloadType, const QByteArray& coded, int bytesPerPacket,
                     uint32_t timestampStep, const QMap<int, QPair<int, QByteArray>>& replaced = {});

// A 16-bit PCM WAV file; false when it is not one.
bool sipReadWav(const QString& path, std::vector<int16_t>& samples, int& rate, int& channels);

struct SipTone {
    double frequency = 0.0;  // strongest frequency between 50 Hz and rate / 2 (1 Hz resolution near it)
    double rms = 0.0;        // root mean square of the samples (16-bit units)
};

// Measures one channel of interleaved samples (frames from firstFrame on, at most frameCount).
SipTone sipMeasureTone(const std::vector<int16_t>& samples, int channels, int rate, int firstFrame = 0,
                       int frameCount = -1);

}  // namespace qamtest
