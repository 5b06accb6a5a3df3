#pragma once
// The state of one simulated device: what the search shows, what the commands change, and how the
// device misbehaves when told to. Main thread of quorva-devsim.

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>

struct DevsimSip {
    // Device-side names of the account fields, as the CGI reports them.
    QMap<QString, QString> values;  // protocol, username, authname, password, displayname, serveraddr,
                                    // serverport, proxyenable, proxyaddr, proxyport, expires, + device extras
};

struct DevsimDevice {
    enum class Kind { Json, Onvif, Both };
    enum class Mode { Normal, Refuse, Late, Silent };
    enum class HttpFault { None, NotJson, Empty, Hang, Flood };
    enum class ProbeFault { None, Broken, Deep, Huge, NoMac, AddressMac };

    int index = 0;  // 1-based, in creation order
    Kind kind = Kind::Json;
    std::array<uint8_t, 6> mac{};

    // What the search and the overview report.
    QString name, type, version, ip, netmask, gateway, dns1, dns2, ipMode, sn, uid;
    QString homeIp;  // the address the simulator really sends probe answers from and serves HTTP on
    QString account, password;  // the login; password as the device stores it (a digest once set)
    int micVolume = 50, outVolume = 80, autoMute = 0;
    QMap<QString, QString> audioExtras;  // further audio settings the CGI reports (kept across audio.set)
    QString serverIp;
    int serverPort = 0;
    QJsonObject deviceInfo;
    QMap<QString, QString> attributes;  // --attr KEY=VALUE, added to every search reply
    DevsimSip sip[2];
    QString rtpIp[10];
    int rtpPort[10] = {};
    int rtpEnable[10] = {};
    QString sipProtocol;  // sipadvanced.set

    // Behaviour.
    Mode mode = Mode::Normal;
    int lateMs = 4000;
    HttpFault httpFault = HttpFault::None;
    ProbeFault probeFault = ProbeFault::None;
    int frameSize = 0;     // pad replies to exactly this many bytes (0: natural size)
    bool junk = false;     // send malformed frames around every reply
    bool playbeep = true;  // serves /playbeep (else only the fallback URL)

    // Counters and session.
    int plays = 0, boots = 0, resets = 0, uploads = 0;
    QString session;
    QString lastUpload;

    // Factory state, kept for ResetDefault.
    QString factoryName;

    bool answersFrames() const { return kind != Kind::Onvif; }
    bool answersProbe() const { return kind != Kind::Json; }
    QString macText() const;     // "02:51:a0:00:00:01"
    QString macCompact() const;  // "0251a0000001"
    QString kindText() const;
    void resetToFactory();
    QString sipSummary() const;
    QString rtpSummary() const;
};
