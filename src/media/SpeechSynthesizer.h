#pragma once
// Spoken announcements: text to 16-bit mono PCM with espeak-ng inside the process, and on to a zone
// codec's payloads. User text is spoken as plain text: no SSML, no phoneme input, and control
// characters (which would carry the engine's embedded commands) become spaces. What espeak-ng
// writes to the standard error stream while it works for us goes into our log instead.
// Threads: every function may be called from any thread. The engine has global state, so calls are
// serialised on one mutex (held for the synthesis, which runs far faster than the speech lasts);
// the engine is initialised on first use and stays for the life of the process.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "media/PcmPayloadEncoder.h"

class SpeechSynthesizer {
public:
    // Longest text spoken at once, in characters (Unicode code points).
    static constexpr int kMaxTextCharacters = 2000;
    static constexpr const char* kDefaultVoice = "en";

    enum class Error {
        None,
        EmptyText,          // nothing but spaces and control characters
        TextTooLong,        // more than kMaxTextCharacters
        UnknownVoice,       // not a language or voice of the installed voices
        EngineUnavailable,  // espeak-ng could not start (its data missing or broken)
        VoiceFailed,        // the voice exists but could not be loaded (its dictionary missing)
        Cancelled,          // the sink asked to stop
        Failed,             // synthesis failed or produced no audio; also an unknown zone codec
    };

    struct Result {
        Error error = Error::None;
        QString message;  // English, for people: the log, the page, quorvactl
        bool ok() const { return error == Error::None; }
    };

    // Receives the speech in pieces as it is made: count mono samples at sampleRate(). Returning
    // false stops the synthesis (Error::Cancelled). Called on the synthesising thread with the
    // engine's mutex held: hand the samples on, do not call back into this class.
    using Sink = std::function<bool(const int16_t* samples, int count)>;

    // voice: a language ("en", "en-us", "zh", "cmn", "yue", ...) or an espeak-ng voice identifier
    // ("gmw/en-US"), any case; empty means kDefaultVoice.
    static Result synthesize(const QString& text, const QString& voice, const Sink& sink);
    // The whole speech at once (a text of the longest length is a few minutes of audio).
    static Result synthesize(const QString& text, const QString& voice, std::vector<int16_t>* samples);
    // The speech as payloads of a zone codec (ZoneCodec), appended to payloads.
    static Result synthesizePayloads(const QString& text, const QString& voice, int codec,
                                     std::deque<EncodedPayload>* payloads);

    // Sample rate of the speech (22050 with the standard voices); 0 when the engine cannot start.
    static int sampleRate();
    // The espeak-ng voice identifier a voice name selects ("zh" -> "sit/cmn"); empty when unknown.
    static QString resolveVoice(const QString& voice);
    // Language tags of the installed voices, sorted ("en", "en-gb", "cmn", "zh", ...).
    static QStringList languages();
    // The folder that holds "espeak-ng-data" (default: the library's own). Only before the first use
    // of the engine; false afterwards.
    static bool setDataPath(const QString& folder);
};
