// "quorvactl sip-answer": registers one SIP account and answers every call the way a SIP trunk zone
// does (ring, answer with the local formats, media), recording the callers' decoded audio to a WAV file.

#include <QCoreApplication>
#include <QFile>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <mutex>

#include "QuorvactlCommand.h"
#include "platform/SignalWatcher.h"
#include "sip/SipAccount.h"
#include "sip/SipAccountObserver.h"
#include "sip/SipCall.h"
#include "sip/SipPayload.h"
#include "sip/SipStreamDevice.h"
#include "sip/SipUserAgent.h"

namespace {

// Event lines come from the SIP thread and from the main thread.
void say(const char* format, const QString& a = QString(), const QString& b = QString(), int n = 0) {
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    std::printf(format, qPrintable(a), qPrintable(b), n);
    std::fflush(stdout);
}

// 16-bit PCM WAV whose format is fixed by the first call; later calls are converted to it.
class SipWavRecorder : public SipStreamDevice {
public:
    explicit SipWavRecorder(const QString& path) : m_file(path) {}
    ~SipWavRecorder() override { finish(); }

    int setAudioEncodePayload(const SipPayload* payload) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sendRate = payload ? payload->clockRate() : 8000;
        m_sendChannels = payload && payload->channels() > 0 ? payload->channels() : 1;
        return 0;
    }
    int setAudioDecodePayload(const SipPayload* payload) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_inRate = payload ? payload->clockRate() : 8000;
        m_inChannels = payload && payload->channels() > 0 ? payload->channels() : 1;
        if (m_rate == 0 && !m_file.fileName().isEmpty()) {
            m_rate = m_inRate;
            m_channels = m_inChannels;
            if (m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                m_file.write(QByteArray(44, '\0'));
                writeHeader();
            }
        }
        m_position = 0.0;
        return 0;
    }
    SipStreamPacket* readAudioPacket(int ms) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return new SipStreamPacket(m_sendChannels * m_sendRate * ms * 2 / 1000);  // the caller hears silence
    }
    int writeAudio(const uint8_t* pcm, int bytes, uint32_t) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_file.isOpen() || m_inRate <= 0) {
            return 0;
        }
        const auto* in = reinterpret_cast<const int16_t*>(pcm);
        const int frames = bytes / 2 / m_inChannels;
        QByteArray out;
        // Nearest-sample rate conversion and channel mapping into the file's format.
        const double step = double(m_inRate) / m_rate;
        for (; m_position < frames; m_position += step) {
            const int frame = static_cast<int>(m_position);
            for (int c = 0; c < m_channels; ++c) {
                const int16_t sample = in[frame * m_inChannels + std::min(c, m_inChannels - 1)];
                out.append(reinterpret_cast<const char*>(&sample), 2);
            }
        }
        m_position -= frames;
        m_file.write(out);
        m_dataBytes += out.size();
        writeHeader();
        return bytes;
    }
    void finish() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_file.isOpen()) {
            writeHeader();
            m_file.close();
        }
    }

private:
    void writeHeader() {
        const qint64 end = m_file.pos();
        QByteArray header;
        auto put32 = [&](uint32_t v) { header.append(reinterpret_cast<const char*>(&v), 4); };
        auto put16 = [&](uint16_t v) { header.append(reinterpret_cast<const char*>(&v), 2); };
        header.append("RIFF");
        put32(36 + m_dataBytes);
        header.append("WAVEfmt ");
        put32(16);
        put16(1);
        put16(static_cast<uint16_t>(m_channels));
        put32(m_rate);
        put32(m_rate * m_channels * 2);
        put16(static_cast<uint16_t>(m_channels * 2));
        put16(16);
        header.append("data");
        put32(m_dataBytes);
        m_file.seek(0);
        m_file.write(header);
        m_file.seek(end);
        m_file.flush();
    }

    std::mutex m_mutex;
    QFile m_file;
    int m_rate = 0, m_channels = 1;
    int m_inRate = 8000, m_inChannels = 1;
    int m_sendRate = 8000, m_sendChannels = 1;
    double m_position = 0.0;
    uint32_t m_dataBytes = 0;
};

class SipAnswerObserver : public SipAccountObserver {
public:
    explicit SipAnswerObserver(SipWavRecorder* recorder) : m_recorder(recorder) {}

    void onRegisterSuccess(SipAccount*, const QString& host, int port, const QString& user) override {
        say("registered %s@%s:%d\n", user, host, port);
    }
    void onRegisterFailure(SipAccount*, const QString& host, int port, const QString& user) override {
        say("registration failed %s@%s:%d\n", user, host, port);
    }
    void onUnregisterSuccess(SipAccount*, const QString& host, int port, const QString& user) override {
        say("unregistered %s@%s:%d\n", user, host, port);
    }
    void onUnregisterFailure(SipAccount*, const QString& host, int port, const QString& user) override {
        say("unregistration failed %s@%s:%d\n", user, host, port);
    }
    void onCallInvite(SipAccount*, SipCall* call, const SipPayloadList& audio,
                      const SipPayloadList&) override {
        say("incoming call from %s \"%s\" cid %d\n", call->remoteUser(), call->remoteName(), call->cid());
        call->ring();
        call->answer(localAudioPayloads(&audio), SipPayloadList());
    }
    void onCallStarted(SipAccount*, SipCall* call) override {
        call->setStreamDevice(m_recorder);
        const int type = call->audioReceiveType();
        const SipPayloadList local = call->localAudioPayloads();
        const SipPayload* format = local.findType(type);
        say("call started %s/%s cid %d\n", format ? format->name() : QStringLiteral("none"),
            format ? QString::number(format->clockRate()) : QString(), call->cid());
    }
    void onCallStopped(SipAccount*, SipCall* call) override {
        say("call stopped%s%s cid %d\n", {}, {}, call->cid());
    }
    void onCallDeleted(SipAccount*, SipCall* call) override {
        say("call ended%s%s cid %d\n", {}, {}, call->cid());
    }

private:
    SipWavRecorder* m_recorder;
};

struct SipAnswerOptions {
    QString host;
    int port = 5060;
    QString account, password, authId, record;
    int expires = 3600;
    int seconds = 0;
    int localPort = 5060;
};

// Parses the arguments; an error text when they are unusable.
QString parseOptions(const QStringList& arguments, SipAnswerOptions& options) {
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& name = arguments[i];
        if (i + 1 >= arguments.size()) {
            return QStringLiteral("missing value for %1").arg(name);
        }
        const QString value = arguments[++i];
        bool ok = true;
        if (name == "--server") {
            options.host = value.section(':', 0, 0);
            if (value.contains(':')) {
                options.port = value.section(':', 1).toInt(&ok);
                ok = ok && options.port > 0 && options.port < 65536;
            }
        } else if (name == "--account") {
            options.account = value;
        } else if (name == "--password") {
            options.password = value;
        } else if (name == "--auth-id") {
            options.authId = value;
        } else if (name == "--expires") {
            options.expires = value.toInt(&ok);
            ok = ok && options.expires > 0;
        } else if (name == "--seconds") {
            options.seconds = value.toInt(&ok);
            ok = ok && options.seconds >= 0;
        } else if (name == "--record") {
            options.record = value;
        } else if (name == "--local-port") {
            options.localPort = value.toInt(&ok);
            ok = ok && options.localPort > 0 && options.localPort < 65536;
        } else {
            return QStringLiteral("unknown option %1").arg(name);
        }
        if (!ok) {
            return QStringLiteral("bad value for %1: %2").arg(name, value);
        }
    }
    if (options.host.isEmpty() || options.account.isEmpty()) {
        return QStringLiteral("--server and --account are required");
    }
    return QString();
}

int runSipAnswer(const QStringList& arguments) {
    SipAnswerOptions options;
    const QString error = parseOptions(arguments, options);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "quorvactl sip-answer: %s\n", qPrintable(error));
        return 2;
    }
    SipWavRecorder recorder(options.record);
    SipAnswerObserver observer(&recorder);
    SipUserAgent userAgent;
    const int started = userAgent.init(options.localPort, true);
    if (started != 0) {
        std::fprintf(stderr, "quorvactl sip-answer: cannot listen from port %d (%d)\n", options.localPort,
                     started);
        return 1;
    }
    say("listening on udp port %s%s%d\n", {}, {}, userAgent.localPort());
    // Calls are taken from the registrar only (resolved here, not on the SIP thread).
    const QStringList registrar = SipUserAgent::resolveIPv4(options.host);
    {
        SipUserAgent::AccountsLock lock(userAgent);
        SipAccount* account = userAgent.addAccount({.host = options.host,
                                                    .port = options.port,
                                                    .user = options.account,
                                                    .authId = options.authId,
                                                    .password = options.password,
                                                    .expires = options.expires});
        account->setObserver(&observer);
        account->setTrustedSources(registrar);
    }

    SignalWatcher watcher;
    QObject::connect(&watcher, &SignalWatcher::terminationRequested, qApp, [] { QCoreApplication::quit(); });
    if (options.seconds > 0) {
        QTimer::singleShot(options.seconds * 1000, qApp, [] { QCoreApplication::quit(); });
    }
    QCoreApplication::exec();

    // Unregister and wait for the answer (the account then leaves the list), at most 5 s.
    {
        SipUserAgent::AccountsLock lock(userAgent);
        userAgent.unregisterAll();
    }
    for (int waited = 0; waited < 5000; waited += 50) {
        if (SipUserAgent::AccountsLock lock(userAgent); userAgent.accounts().empty()) {
            break;
        }
        QThread::msleep(50);
    }
    userAgent.stop();
    recorder.finish();
    say("stopped\n");
    return 0;
}

}  // namespace

QUORVACTL_COMMAND(
    "sip-answer",
    "--server HOST[:PORT] --account USER --password PW [--auth-id ID] [--expires S] [--seconds N] "
    "[--record FILE.wav] [--local-port P]",
    "register a SIP account, answer every call and record the callers' audio", runSipAnswer);
