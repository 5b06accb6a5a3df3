#include "SipTestPeers.h"

#include <signal.h>
#include <unistd.h>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include "AudioTestSupport.h"

namespace qamtest {

SipKamailio::SipKamailio(const QString& netns, const QMap<QString, QString>& users,
                         const QString& extraConfig, const QString& address)
    : m_netns(netns), m_users(users), m_extraConfig(extraConfig), m_address(address) {}

namespace {

// Kills every process whose working folder is folder. kamailio's main process ends its children on
// SIGTERM, but when it is slow (a loaded machine) and has to be killed, they are left running.
void killProcessesWorkingIn(const QString& folder) {
    const QString wanted = QFileInfo(folder).canonicalFilePath();
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : pids) {
        bool isPid = false;
        const pid_t pid = static_cast<pid_t>(entry.toInt(&isPid));
        if (isPid && pid != ::getpid() &&
            QFileInfo(QStringLiteral("/proc/%1/cwd").arg(pid)).symLinkTarget() == wanted) {
            ::kill(pid, SIGKILL);
        }
    }
}

}  // namespace

SipKamailio::~SipKamailio() {
    if (m_process.isRunning()) {
        m_process.terminate(3000);
    }
    killProcessesWorkingIn(m_dir.path());  // kamailio runs in its folder (-w)
}

bool SipKamailio::start(QString* error) {
    QString fill;
    for (auto it = m_users.constBegin(); it != m_users.constEnd(); ++it) {
        fill += QStringLiteral(" $sht(users=>%1)=\"%2\";").arg(it.key(), it.value());
    }
    const QString dir = m_dir.path();
    const QString config =
        QStringLiteral(
            "#!KAMAILIO\n"
            "debug=2\nlog_stderror=yes\nchildren=1\nlisten=udp:%4:5060\nauto_aliases=no\n"
            "mpath=\"/usr/lib/x86_64-linux-gnu/kamailio/modules/\"\n"
            "loadmodule \"tm.so\"\nloadmodule \"sl.so\"\nloadmodule \"rr.so\"\nloadmodule \"pv.so\"\n"
            "loadmodule \"maxfwd.so\"\nloadmodule \"usrloc.so\"\nloadmodule \"registrar.so\"\n"
            "loadmodule \"textops.so\"\nloadmodule \"siputils.so\"\nloadmodule \"xlog.so\"\n"
            "loadmodule \"auth.so\"\nloadmodule \"htable.so\"\nloadmodule \"ctl.so\"\nloadmodule \"kex.so\"\n"
            "modparam(\"usrloc\",\"db_mode\",0)\n"
            "modparam(\"htable\",\"htable\",\"users=>size=4;\")\n"
            "modparam(\"ctl\",\"binrpc\",\"unix:%1/ctl.sock\")\n"
            "%3\n"
            "event_route[htable:mod-init] {%2 }\n"
            "request_route {\n"
            "  if (is_method(\"REGISTER\")) {\n"
            "    xlog(\"L_ERR\", \"QAM-REGISTER $tU expires=$hdr(Expires) cseq=$cs\\n\");\n"
            "    if ($tU == \"silent\") { drop; }\n"
            "    if ($tU == \"forbidden\") { sl_send_reply(\"403\", \"Forbidden\"); exit; }\n"
            "    if ($tU == \"ext100\") {\n"
            "      if (!pv_auth_check(\"$td\",\"$sht(users=>$au)\",\"0\",\"0\")) { "
            "auth_challenge(\"$td\",\"0\"); exit; }\n"
            "      if ($au != \"auth100\") { sl_send_reply(\"403\", \"Wrong auth user\"); exit; }\n"
            "      consume_credentials(); save(\"location\"); exit;\n"
            "    }\n"
            "    if (!pv_auth_check(\"$td\",\"$sht(users=>$tU)\",\"0\",\"1\")) { "
            "auth_challenge(\"$td\",\"0\"); exit; }\n"
            "    consume_credentials();\n"
            "    save(\"location\");\n"
            "    exit;\n"
            "  }\n"
            "  if (has_totag()) { loose_route(); t_relay(); exit; }\n"
            "  if (is_method(\"INVITE\")) { record_route(); }\n"
            "  if (!lookup(\"location\")) { sl_send_reply(\"404\", \"Not Found\"); exit; }\n"
            "  t_relay();\n"
            "}\n")
            .arg(dir, fill, m_extraConfig, m_address);
    QFile file(dir + "/kamailio.cfg");
    if (!file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) < 0) {
        *error = QStringLiteral("cannot write the kamailio configuration");
        return false;
    }
    file.close();
    // Its log goes to a file, so that counting lines never depends on pipe reads.
    const QString command =
        QStringLiteral("exec %1 -f %2/kamailio.cfg -DD -E -P %2/kamailio.pid -Y %2 -w %2 2>%2/kamailio.log")
            .arg(findTool("kamailio"), dir);
    if (!m_process.start(QStringLiteral("/bin/sh"), {"-c", command}, m_netns)) {
        *error = QStringLiteral("kamailio did not start");
        return false;
    }
    // Ready when its control socket answers.
    const bool ready = waitUntil(
        [&] {
            return QFileInfo::exists(dir + "/ctl.sock") &&
                   sh(QStringLiteral("ip netns exec %1 kamcmd -s unix:%2/ctl.sock core.version")
                          .arg(m_netns, dir)) == 0;
        },
        15000);
    if (!ready) {
        *error = QStringLiteral("kamailio not ready: ") + log().right(2000);
    }
    return ready;
}

QString SipKamailio::locationDump() {
    QString output;
    sh(QStringLiteral("ip netns exec %1 kamcmd -s unix:%2/ctl.sock ul.dump").arg(m_netns, m_dir.path()),
       &output);
    return output;
}

bool SipKamailio::hasBinding(const QString& user) {
    return locationDump().contains(QStringLiteral("AoR: %1").arg(user));
}

QStringList SipKamailio::contacts(const QString& user) {
    const QString dump = locationDump();
    const int at = dump.indexOf(QStringLiteral("AoR: %1\n").arg(user));
    if (at < 0) {
        return {};
    }
    const int next = dump.indexOf(QStringLiteral("AoR: "), at + 5);
    const QString entry = dump.mid(at, next < 0 ? -1 : next - at);
    QStringList found;
    for (int address = entry.indexOf(QStringLiteral("Address: ")); address >= 0;
         address = entry.indexOf(QStringLiteral("Address: "), address + 9)) {
        found.append(entry.mid(address + 9).section(QLatin1Char('\n'), 0, 0).trimmed());
    }
    return found;
}

QStringList SipKamailio::contactsWithoutToken(const QString& user, QSet<QString>* tokens) {
    static const QRegularExpression token(QStringLiteral(";line=([0-9a-f]{32})$"));
    QStringList plain;
    for (QString contact : contacts(user)) {
        const QRegularExpressionMatch match = token.match(contact);
        if (!match.hasMatch()) {
            plain << QStringLiteral("no token: ") + contact;
            continue;
        }
        if (tokens) {
            tokens->insert(match.captured(1));
        }
        contact.chop(match.capturedLength());
        plain << contact;
    }
    return plain;
}

int SipKamailio::registerCount(const QString& user) {
    return log().count(QStringLiteral("QAM-REGISTER %1 ").arg(user));
}

QString SipKamailio::log() {
    return readText(m_dir.path() + "/kamailio.log");
}

namespace {

void put16le(QByteArray& out, uint16_t v) {
    out.append(char(v & 0xFF)).append(char(v >> 8));
}
void put32le(QByteArray& out, uint32_t v) {
    put16le(out, uint16_t(v & 0xFFFF));
    put16le(out, uint16_t(v >> 16));
}
void put16be(QByteArray& out, uint16_t v) {
    out.append(char(v >> 8)).append(char(v & 0xFF));
}
void put32be(QByteArray& out, uint32_t v) {
    put16be(out, uint16_t(v >> 16));
    put16be(out, uint16_t(v & 0xFFFF));
}

}  // namespace

bool sipWriteRtpPcap(const QString& path, int payloadType, const QByteArray& coded, int bytesPerPacket,
                     uint32_t timestampStep, const QMap<int, QPair<int, QByteArray>>& replaced) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || bytesPerPacket <= 0) {
        return false;
    }
    QByteArray out;
    put32le(out, 0xA1B2C3D4);  // microsecond pcap, little-endian
    put16le(out, 2);
    put16le(out, 4);
    put32le(out, 0);
    put32le(out, 0);
    put32le(out, 65535);
    put32le(out, 1);  // Ethernet
    uint16_t sequence = 1000;
    uint32_t timestamp = 5000;
    for (int offset = 0, index = 0; offset + bytesPerPacket <= coded.size();
         offset += bytesPerPacket, ++index) {
        QByteArray rtp;
        const bool replace = replaced.contains(index);
        rtp.append(char(0x80)).append(char((replace ? replaced[index].first : payloadType) & 0x7F));
        put16be(rtp, sequence++);
        put32be(rtp, timestamp);
        put32be(rtp, 0x51A0051A);
        rtp.append(replace ? replaced[index].second : coded.mid(offset, bytesPerPacket));
        timestamp += timestampStep;
        QByteArray udp;
        put16be(udp, 6000);
        put16be(udp, 6000);
        put16be(udp, uint16_t(8 + rtp.size()));
        put16be(udp, 0);
        udp += rtp;
        QByteArray ip;
        ip.append(char(0x45)).append(char(0));
        put16be(ip, uint16_t(20 + udp.size()));
        put32be(ip, 0);
        ip.append(char(64)).append(char(17));
        put16be(ip, 0);
        put32be(ip, 0x7F000001);
        put32be(ip, 0x7F000001);
        QByteArray frame(12, '\0');
        put16be(frame, 0x0800);
        frame += ip + udp;
        const uint64_t micros = uint64_t(index) * 20000;
        put32le(out, uint32_t(micros / 1000000));
        put32le(out, uint32_t(micros % 1000000));
        put32le(out, uint32_t(frame.size()));
        put32le(out, uint32_t(frame.size()));
        out += frame;
    }
    return file.write(out) == out.size();
}

bool sipReadWav(const QString& path, std::vector<int16_t>& samples, int& rate, int& channels) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray data = file.readAll();
    if (data.size() < 44 || !data.startsWith("RIFF") || data.mid(8, 4) != "WAVE") {
        return false;
    }
    int offset = 12;
    int bits = 0;
    while (offset + 8 <= data.size()) {
        const QByteArray id = data.mid(offset, 4);
        const uint32_t size = uint8_t(data[offset + 4]) | (uint8_t(data[offset + 5]) << 8) |
                              (uint8_t(data[offset + 6]) << 16) | (uint32_t(uint8_t(data[offset + 7])) << 24);
        const int body = offset + 8;
        if (id == "fmt " && body + 16 <= data.size()) {
            channels = uint8_t(data[body + 2]) | (uint8_t(data[body + 3]) << 8);
            rate = uint8_t(data[body + 4]) | (uint8_t(data[body + 5]) << 8) | (uint8_t(data[body + 6]) << 16);
            bits = uint8_t(data[body + 14]);
        } else if (id == "data") {
            const int available = std::min<int>(int(size), data.size() - body);
            samples.resize(available / 2);
            memcpy(samples.data(), data.constData() + body, samples.size() * 2);
            return bits == 16 && channels > 0 && rate > 0;
        }
        offset = body + int(size) + (size & 1);
    }
    return false;
}

SipTone sipMeasureTone(const std::vector<int16_t>& samples, int channels, int rate, int firstFrame,
                       int frameCount) {
    SipTone tone;
    const int frames = int(samples.size()) / std::max(1, channels);
    const int end = frameCount < 0 ? frames : std::min(frames, firstFrame + frameCount);
    if (end - firstFrame < 64 || rate <= 0) {
        return tone;
    }
    std::vector<float> x;
    x.reserve(end - firstFrame);
    for (int i = firstFrame; i < end; ++i) {
        x.push_back(samples[size_t(i) * channels] / 32768.0f);
    }
    tone.rms = rms(x) * 32768.0;
    tone.frequency = dominantFrequency(x, rate, 50.0, rate / 2.0);
    return tone;
}

}  // namespace qamtest
