#include "media/SpeechSynthesizer.h"

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>

#include <QRegularExpression>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "core/RDLog.h"

namespace {

// Longest voice name looked up (identifiers are short; anything longer is not a voice).
constexpr int kMaxVoiceNameLength = 40;
// Milliseconds of audio per callback from the engine.
constexpr int kChunkMs = 100;
// Bytes of the engine's own messages kept per call; the rest is counted, not stored.
constexpr size_t kMaxCapturedBytes = 8192;

// The engine's standard-error writes from the thread that uses it, caught while a call runs: a
// stream of our own stands in for stderr then. Writes from other threads pass straight through to
// the real stream, so nothing of theirs is lost or misattributed. The stream is never closed, so a
// thread that fetched it just before it was swapped back still writes safely.
class StderrCapture {
public:
    static StderrCapture& instance() {
        static StderrCapture capture;
        return capture;
    }

    void begin() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_owner = std::this_thread::get_id();
        m_text.clear();
        m_lost = 0;
        if (m_stream) {
            std::fflush(stderr);
            m_real = stderr;
            stderr = m_stream;
        }
    }

    // Stops catching and returns what the engine wrote.
    std::string end() {
        if (m_stream) {
            std::fflush(m_stream);
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stream && stderr == m_stream) {
            stderr = m_real;
        }
        m_owner = std::thread::id();
        std::string text;
        text.swap(m_text);
        if (m_lost > 0) {
            text += "\n(" + std::to_string(m_lost) + " more bytes)";
        }
        return text;
    }

private:
    StderrCapture() {
        cookie_io_functions_t functions{};
        functions.write = &StderrCapture::write;
        m_stream = fopencookie(this, "w", functions);
        if (m_stream) {
            setvbuf(m_stream, nullptr, _IONBF, 0);
        }
        m_real = stderr;
    }

    static ssize_t write(void* cookie, const char* data, size_t size) {
        auto* self = static_cast<StderrCapture*>(cookie);
        std::unique_lock<std::mutex> lock(self->m_mutex);
        if (std::this_thread::get_id() != self->m_owner) {
            FILE* real = self->m_real;
            lock.unlock();
            return static_cast<ssize_t>(std::fwrite(data, 1, size, real));
        }
        const size_t room = kMaxCapturedBytes - std::min(kMaxCapturedBytes, self->m_text.size());
        self->m_text.append(data, std::min(room, size));
        self->m_lost += size - std::min(room, size);
        return static_cast<ssize_t>(size);
    }

    std::mutex m_mutex;
    FILE* m_stream = nullptr;
    FILE* m_real = nullptr;
    std::thread::id m_owner;
    std::string m_text;
    size_t m_lost = 0;
};

// Logs the engine's messages line by line; returns the first line (for an error message).
QString logEngineOutput(const std::string& text) {
    QString first;
    for (const QString& line : QString::fromUtf8(text.c_str()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty()) {
            continue;
        }
        RDLOG("espeak-ng: %s\n", trimmed.toUtf8().constData());
        if (first.isEmpty()) {
            first = trimmed;
        }
    }
    return first;
}

QString statusText(espeak_ng_STATUS status, espeak_ng_ERROR_CONTEXT context = nullptr) {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&buffer, &size);
    QString text;
    if (stream) {
        espeak_ng_PrintStatusCodeMessage(status, stream, context);
        std::fclose(stream);
        text = QString::fromUtf8(buffer, static_cast<qsizetype>(size)).trimmed();
        std::free(buffer);
    }
    if (text.isEmpty()) {
        char message[512] = {};
        espeak_ng_GetStatusCodeMessage(status, message, sizeof(message));
        text = QString::fromUtf8(message).trimmed();
    }
    return text;
}

struct VoiceChoice {
    std::string identifier;
    int priority = 0;
};

// The process-wide engine: initialised once, used under its mutex.
struct Engine {
    std::mutex mutex;
    bool started = false;
    QString dataPath;
    QString startError;  // set when the start failed
    int sampleRate = 0;
    std::map<QString, VoiceChoice> voices;  // language tag or identifier (lower case) -> voice
    std::string currentVoice;
    const SpeechSynthesizer::Sink* sink = nullptr;
    bool cancelled = false;
    int64_t samples = 0;
};

Engine& engine() {
    static Engine e;
    return e;
}

int onSynth(short* wav, int count, espeak_EVENT*) {
    Engine& e = engine();  // the engine's mutex is held by the caller of the synthesis
    if (!wav || count <= 0 || e.cancelled) {
        return e.cancelled ? 1 : 0;
    }
    e.samples += count;
    if (e.sink && *e.sink && !(*e.sink)(wav, count)) {
        e.cancelled = true;
    }
    return e.cancelled ? 1 : 0;
}

void addVoice(Engine& e, const QString& key, const std::string& identifier, int priority) {
    auto it = e.voices.find(key);
    if (it == e.voices.end() || priority < it->second.priority) {
        e.voices[key] = VoiceChoice{identifier, priority};
    }
}

// Every installed voice by its identifier and by each of its languages (the most preferred voice of
// a language wins, the first listed on a tie). MBROLA voices would start a helper program: left out.
void listVoices(Engine& e) {
    const espeak_VOICE** list = espeak_ListVoices(nullptr);
    for (int i = 0; list && list[i]; ++i) {
        const espeak_VOICE* voice = list[i];
        if (!voice->identifier || std::strncmp(voice->identifier, "mb/", 3) == 0) {
            continue;
        }
        const std::string identifier = voice->identifier;
        addVoice(e, QString::fromStdString(identifier).toLower(), identifier, -1);
        for (const char* p = voice->languages; p && *p;) {
            const int priority = static_cast<unsigned char>(*p);
            const char* tag = p + 1;
            addVoice(e, QString::fromUtf8(tag).toLower(), identifier, priority);
            p = tag + std::strlen(tag) + 1;
        }
    }
}

// Under the engine's mutex.
bool startEngine(Engine& e) {
    if (e.started) {
        return e.startError.isEmpty();
    }
    e.started = true;
    StderrCapture::instance().begin();
    const QByteArray path = e.dataPath.toUtf8();
    espeak_ng_InitializePath(e.dataPath.isEmpty() ? nullptr : path.constData());
    espeak_ng_ERROR_CONTEXT context = nullptr;
    espeak_ng_STATUS status = espeak_ng_Initialize(&context);
    if (status == ENS_OK) {
        status = espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, kChunkMs, nullptr);
    }
    if (status != ENS_OK) {
        e.startError = statusText(status, context);
    }
    espeak_ng_ClearErrorContext(&context);
    if (status == ENS_OK) {
        espeak_SetSynthCallback(onSynth);
        e.sampleRate = espeak_ng_GetSampleRate();
        listVoices(e);
        if (e.voices.empty()) {
            e.startError = QStringLiteral("no voices are installed");
        }
    }
    logEngineOutput(StderrCapture::instance().end());
    if (!e.startError.isEmpty()) {
        RDLOG("speech synthesis cannot start: %s\n", e.startError.toUtf8().constData());
    } else {
        RDLOG("speech synthesis ready: espeak-ng %d Hz, %d voice names\n", e.sampleRate,
              static_cast<int>(e.voices.size()));
    }
    return e.startError.isEmpty();
}

QString normalisedVoiceName(const QString& voice) {
    QString name = voice.trimmed().toLower();
    name.replace(QLatin1Char('_'), QLatin1Char('-'));
    return name.isEmpty() ? QString::fromLatin1(SpeechSynthesizer::kDefaultVoice) : name;
}

// Under the engine's mutex, with the engine started.
QString lookUpVoice(const Engine& e, const QString& voice) {
    const QString name = normalisedVoiceName(voice);
    static const QRegularExpression allowed(QStringLiteral("^[a-z0-9/-]+$"));
    if (name.size() > kMaxVoiceNameLength || !allowed.match(name).hasMatch()) {
        return QString();
    }
    const auto it = e.voices.find(name);
    return it == e.voices.end() ? QString() : QString::fromStdString(it->second.identifier);
}

// Control characters would reach the engine's embedded commands (rate, voice, phoneme mode).
QString cleanText(const QString& text) {
    QString clean = text;
    for (QChar& c : clean) {
        if (c.category() == QChar::Other_Control) {
            c = QLatin1Char(' ');
        }
    }
    return clean;
}

SpeechSynthesizer::Result failure(SpeechSynthesizer::Error error, const QString& message) {
    return SpeechSynthesizer::Result{error, message};
}

// Under the engine's mutex.
SpeechSynthesizer::Result selectVoice(Engine& e, const QString& requested, const std::string& identifier) {
    if (e.currentVoice == identifier) {
        return {};
    }
    StderrCapture::instance().begin();
    const espeak_ng_STATUS status = espeak_ng_SetVoiceByName(identifier.c_str());
    const QString printed = logEngineOutput(StderrCapture::instance().end());
    // A voice whose dictionary cannot be read still "loads" but speaks nothing: its message tells.
    if (status != ENS_OK || !printed.isEmpty()) {
        e.currentVoice.clear();
        const QString why = status != ENS_OK ? statusText(status) : printed;
        RDLOG("voice %s (%s) cannot be loaded: %s\n", requested.toUtf8().constData(), identifier.c_str(),
              why.toUtf8().constData());
        return failure(SpeechSynthesizer::Error::VoiceFailed,
                       QStringLiteral("The voice \"%1\" cannot be loaded: %2").arg(requested, why));
    }
    e.currentVoice = identifier;
    return {};
}

SpeechSynthesizer::Result checkText(const QString& text, QString* clean) {
    const qsizetype characters = text.toUcs4().size();
    if (characters > SpeechSynthesizer::kMaxTextCharacters) {
        return failure(SpeechSynthesizer::Error::TextTooLong,
                       QStringLiteral("The text is %1 characters long; at most %2 can be spoken at once.")
                           .arg(characters)
                           .arg(SpeechSynthesizer::kMaxTextCharacters));
    }
    *clean = cleanText(text).trimmed();
    if (clean->isEmpty()) {
        return failure(SpeechSynthesizer::Error::EmptyText, QStringLiteral("The text to speak is empty."));
    }
    return {};
}

// Under the engine's mutex, with the engine started and the voice selected.
SpeechSynthesizer::Result speak(Engine& e, const QString& text, const SpeechSynthesizer::Sink& sink) {
    const QByteArray utf8 = text.toUtf8();
    e.sink = &sink;
    e.cancelled = false;
    e.samples = 0;
    StderrCapture::instance().begin();
    const espeak_ng_STATUS status =
        espeak_ng_Synthesize(utf8.constData(), static_cast<size_t>(utf8.size()) + 1, 0, POS_CHARACTER, 0,
                             espeakCHARS_UTF8 | espeakENDPAUSE, nullptr, nullptr);
    logEngineOutput(StderrCapture::instance().end());
    e.sink = nullptr;
    if (e.cancelled) {
        return failure(SpeechSynthesizer::Error::Cancelled,
                       QStringLiteral("Speech synthesis was cancelled."));
    }
    if (status != ENS_OK) {
        const QString why = statusText(status);
        RDLOG("speech synthesis failed: %s\n", why.toUtf8().constData());
        return failure(SpeechSynthesizer::Error::Failed,
                       QStringLiteral("Speech synthesis failed: %1").arg(why));
    }
    if (e.samples == 0) {
        RDLOG("speech synthesis produced no audio (%d characters)\n", static_cast<int>(text.size()));
        return failure(SpeechSynthesizer::Error::Failed,
                       QStringLiteral("Speech synthesis produced no audio."));
    }
    return {};
}

}  // namespace

SpeechSynthesizer::Result SpeechSynthesizer::synthesize(const QString& text, const QString& voice,
                                                        const Sink& sink) {
    QString clean;
    Result checked = checkText(text, &clean);
    if (!checked.ok()) {
        return checked;
    }
    Engine& e = engine();
    std::lock_guard<std::mutex> lock(e.mutex);
    if (!startEngine(e)) {
        return failure(Error::EngineUnavailable,
                       QStringLiteral("Speech synthesis is not available: %1").arg(e.startError));
    }
    const QString identifier = lookUpVoice(e, voice);
    if (identifier.isEmpty()) {
        return failure(
            Error::UnknownVoice,
            QStringLiteral("Unknown voice \"%1\"; use a language such as en or zh.").arg(voice.left(60)));
    }
    const Result selected = selectVoice(e, normalisedVoiceName(voice), identifier.toStdString());
    if (!selected.ok()) {
        return selected;
    }
    return speak(e, clean, sink);
}

SpeechSynthesizer::Result SpeechSynthesizer::synthesize(const QString& text, const QString& voice,
                                                        std::vector<int16_t>* samples) {
    return synthesize(text, voice, [samples](const int16_t* data, int count) {
        if (samples) {
            samples->insert(samples->end(), data, data + count);
        }
        return true;
    });
}

SpeechSynthesizer::Result SpeechSynthesizer::synthesizePayloads(const QString& text, const QString& voice,
                                                                int codec,
                                                                std::deque<EncodedPayload>* payloads) {
    const int rate = sampleRate();
    PcmPayloadEncoder encoder;
    if (rate <= 0) {
        return synthesize(text, voice, Sink());  // says why: the text's fault or the engine's
    }
    if (!encoder.open(rate, 1, codec)) {
        return failure(Error::Failed, QStringLiteral("Zone codec %1 cannot carry speech.").arg(codec));
    }
    auto drain = [&encoder, payloads] {
        EncodedPayload payload;
        while (encoder.pop(&payload)) {
            if (payloads) {
                payloads->push_back(std::move(payload));
            }
        }
    };
    const Result result = synthesize(text, voice, [&encoder, &drain](const int16_t* data, int count) {
        encoder.push(data, count);
        drain();
        return true;
    });
    if (result.ok()) {
        encoder.finish();
        drain();
    }
    return result;
}

int SpeechSynthesizer::sampleRate() {
    Engine& e = engine();
    std::lock_guard<std::mutex> lock(e.mutex);
    return startEngine(e) ? e.sampleRate : 0;
}

QString SpeechSynthesizer::resolveVoice(const QString& voice) {
    Engine& e = engine();
    std::lock_guard<std::mutex> lock(e.mutex);
    return startEngine(e) ? lookUpVoice(e, voice) : QString();
}

QStringList SpeechSynthesizer::languages() {
    Engine& e = engine();
    std::lock_guard<std::mutex> lock(e.mutex);
    QStringList tags;
    if (startEngine(e)) {
        for (const auto& [key, choice] : e.voices) {
            if (!key.contains(QLatin1Char('/'))) {
                tags.append(key);
            }
        }
    }
    return tags;
}

bool SpeechSynthesizer::setDataPath(const QString& folder) {
    Engine& e = engine();
    std::lock_guard<std::mutex> lock(e.mutex);
    if (e.started) {
        return false;
    }
    e.dataPath = folder;
    return true;
}
