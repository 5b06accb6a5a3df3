#pragma once
// Audio fixtures and checks for the engine's tests: tone files written by the test (WAV by hand,
// other formats with sox), decoding of files and RTP payloads with FFmpeg, and tone detection
// (Goertzel), level (RMS) and correlation.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <vector>

#include "TestSupport.h"

namespace qamtest {

struct Tone {
    double frequency = 1000.0;
    double seconds = 1.0;
    int sampleRate = 44100;
    int channels = 1;
    double amplitude = 0.5;  // of full scale
};

// Interleaved 16-bit samples of a sine tone (the same on every channel).
std::vector<int16_t> toneSamples(const Tone& tone);
// A 16-bit PCM WAV file. declaredFrames >= 0 writes that length into the header instead of the real
// one (a truncated file).
bool writeWav(const QString& path, const std::vector<int16_t>& interleaved, int sampleRate, int channels,
              int64_t declaredFrames = -1);
bool writeToneWav(const QString& path, const Tone& tone);
// Any format sox can write, chosen by the file's extension; extraOptions go before the file name
// (e.g. "-e u-law"). Needs the sox tool.
bool soxTone(const QString& path, const Tone& tone, const QString& extraOptions = QString());
// The bytes of a WAV file's "data" chunk.
QByteArray wavData(const QString& path);

// Decoded audio mixed down to mono floats.
struct DecodedAudio {
    std::vector<float> samples;
    int sampleRate = 0;
    double seconds() const { return sampleRate > 0 ? static_cast<double>(samples.size()) / sampleRate : 0.0; }
    // The part from `from` seconds, `length` seconds long (clipped).
    std::vector<float> slice(double from, double length) const;
};

DecodedAudio decodeFile(const QString& path);

// Decodes the payloads of one zone codec (RTP payload type 0, 8, 9, 10, 11 or 14) in order.
class PayloadDecoder {
public:
    explicit PayloadDecoder(int payloadType);
    ~PayloadDecoder();
    PayloadDecoder(const PayloadDecoder&) = delete;
    PayloadDecoder& operator=(const PayloadDecoder&) = delete;
    bool ok() const;
    // MPEG audio payloads start with the 4-byte header, which is skipped.
    bool decode(const QByteArray& payload);
    const DecodedAudio& audio() const { return m_audio; }
    int errors() const { return m_errors; }

private:
    struct Private;
    std::unique_ptr<Private> d;
    DecodedAudio m_audio;
    int m_errors = 0;
};

// Amplitude of the frequency component (a full-scale sine gives about 1).
double toneAmplitude(const std::vector<float>& samples, int sampleRate, double frequency);
// The strongest frequency between lowHz and highHz (1 Hz resolution around the peak).
double dominantFrequency(const std::vector<float>& samples, int sampleRate, double lowHz = 50,
                         double highHz = 4000);
double rms(const std::vector<float>& samples);
// Share of 30 ms windows (10 ms apart) that are loud and periodic at a voice's pitch (70-400 Hz):
// voiced speech. Noise and silence are not; a steady tone would be, so the callers check more.
double voicedShare(const std::vector<float>& samples, int sampleRate);
// Largest normalised cross-correlation of a and b over lags up to maxLag samples.
double maxCorrelation(const std::vector<float>& a, const std::vector<float>& b, int maxLag);

}  // namespace qamtest
