/*
 * Builds and checks audio for tests. It synthesises 16-bit sine samples and writes them as PCM WAV
 * by hand or through the sox command, and it reads back a WAV file's data chunk. FFmpeg decoding
 * runs two ways: decodeFile demuxes a whole file, while PayloadDecoder keeps one codec context
 * open so that successive RTP payloads decode as one continuous stream. Both pass every decoded
 * frame through appendFrame, which averages the channels into mono floats. The analysis functions
 * work on those float vectors, with goertzelPower underlying toneAmplitude and dominantFrequency.
 */
#include "AudioTestSupport.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include <QFile>
#include <QtEndian>
#include <cmath>
#include <cstring>

#include "TestSupport.h"

namespace qamtest {

namespace {

// Writes the low `bytes` bytes least significant first and drops the rest. For example, 0x12345678
// with bytes 2 appends 0x78 then 0x56.
void appendLe(QByteArray& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

// Mixes a decoded frame down to mono floats.
void appendFrame(const AVFrame* frame, std::vector<float>& out) {
    const int channels = frame->ch_layout.nb_channels;
    const auto format = static_cast<AVSampleFormat>(frame->format);
    const bool planar = av_sample_fmt_is_planar(format);
    for (int i = 0; i < frame->nb_samples; ++i) {
        double sum = 0;
        for (int c = 0; c < channels; ++c) {
            // Planar formats give each channel its own plane, indexed by sample. Packed formats
            // interleave everything in plane 0, so stereo packed i=3, c=1 reads index 7.
            const int plane = planar ? c : 0;
            const int index = planar ? i : i * channels + c;
            const uint8_t* data = frame->extended_data[plane];
            // Mapping planar formats to their packed twin lets one switch cover both layouts.
            // Formats that are not listed add nothing, so they read as silence.
            switch (av_get_packed_sample_fmt(format)) {
                case AV_SAMPLE_FMT_S16:
                    // Signed integers are divided by 2^(bits-1), so full scale maps to about ±1.
                    // U8 is offset-binary centred on 128.
                    sum += reinterpret_cast<const int16_t*>(data)[index] / 32768.0;
                    break;
                case AV_SAMPLE_FMT_S32:
                    sum += reinterpret_cast<const int32_t*>(data)[index] / 2147483648.0;
                    break;
                case AV_SAMPLE_FMT_FLT:
                    sum += reinterpret_cast<const float*>(data)[index];
                    break;
                case AV_SAMPLE_FMT_DBL:
                    sum += reinterpret_cast<const double*>(data)[index];
                    break;
                case AV_SAMPLE_FMT_U8:
                    sum += (data[index] - 128) / 128.0;
                    break;
                default:
                    break;
            }
        }
        // Averaging rather than summing keeps the mono value within the source range. A frame with
        // no channels yields 0.
        out.push_back(static_cast<float>(channels > 0 ? sum / channels : 0));
    }
}

// Goertzel recursion for one DFT bin at an arbitrary frequency, returning the squared magnitude.
// It returns 0 for empty input or a non-positive rate.
double goertzelPower(const std::vector<float>& samples, int rate, double frequency) {
    if (samples.empty() || rate <= 0) {
        return 0;
    }
    const double w = 2.0 * M_PI * frequency / rate;
    const double coefficient = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (float sample : samples) {
        const double s0 = sample + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

}  // namespace

std::vector<int16_t> toneSamples(const Tone& tone) {
    // Frame count is rounded from seconds times rate: 1.0 s at 44100 Hz gives 44100 frames.
    // Amplitude 0.5 gives a peak of lround(16383.5) = 16384.
    const int64_t frames = std::llround(tone.seconds * tone.sampleRate);
    std::vector<int16_t> samples;
    samples.reserve(static_cast<size_t>(frames * tone.channels));
    for (int64_t i = 0; i < frames; ++i) {
        const double value = tone.amplitude * std::sin(2.0 * M_PI * tone.frequency * i / tone.sampleRate);
        for (int c = 0; c < tone.channels; ++c) {
            samples.push_back(static_cast<int16_t>(std::lround(value * 32767.0)));
        }
    }
    return samples;
}

bool writeWav(const QString& path, const std::vector<int16_t>& interleaved, int sampleRate, int channels,
              int64_t declaredFrames) {
    // A negative declaredFrames derives the count from the vector size divided by channels.
    // Otherwise the header states declaredFrames, yet every sample is still written, so header and
    // body disagree.
    const uint32_t frames =
        static_cast<uint32_t>(declaredFrames >= 0 ? declaredFrames : interleaved.size() / channels);
    const uint32_t dataBytes = frames * channels * 2;
    QByteArray bytes("RIFF");
    // The RIFF size counts everything after its own 8 bytes: 36 header bytes plus the data. 44100
    // mono frames give 88200 data bytes and a size of 88236.
    appendLe(bytes, 36 + dataBytes, 4);
    bytes.append("WAVEfmt ");
    appendLe(bytes, 16, 4);
    appendLe(bytes, 1, 2);  // PCM
    appendLe(bytes, channels, 2);
    appendLe(bytes, sampleRate, 4);
    appendLe(bytes, sampleRate * channels * 2, 4);
    appendLe(bytes, channels * 2, 2);
    appendLe(bytes, 16, 2);
    bytes.append("data");
    appendLe(bytes, dataBytes, 4);
    for (int16_t sample : interleaved) {
        // The uint16_t cast keeps the two's-complement bit pattern, so negative samples serialise
        // correctly.
        appendLe(bytes, static_cast<uint16_t>(sample), 2);
    }
    return writeFile(path, bytes);
}

bool writeToneWav(const QString& path, const Tone& tone) {
    return writeWav(path, toneSamples(tone), tone.sampleRate, tone.channels);
}

bool soxTone(const QString& path, const Tone& tone, const QString& extraOptions) {
    // `-n` is a null input and `synth` generates the sine. The output format follows the quoted
    // path's extension. arg(extraOptions, path) fills %3 and %4 together.
    const QString command = QStringLiteral("sox -q -n -r %1 -c %2 %3 '%4' synth %5 sine %6 vol %7")
                                .arg(tone.sampleRate)
                                .arg(tone.channels)
                                .arg(extraOptions, path)
                                .arg(tone.seconds)
                                .arg(tone.frequency)
                                .arg(tone.amplitude);
    QString output;
    const int code = sh(command, &output);
    if (code != 0) {
        // A sox failure is recorded as a test failure but does not abort; the caller still gets
        // false.
        ADD_FAILURE() << "sox failed: " << qPrintable(command) << ": " << qPrintable(output);
    }
    return code == 0;
}

QByteArray wavData(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray bytes = file.readAll();
    // Skips the 12-byte RIFF/WAVE header, then walks id+size chunks. Odd-sized chunks carry one
    // pad byte. A missing file or missing data chunk yields an empty array.
    int offset = 12;
    while (offset + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(offset, 4);
        const uint32_t size = qFromLittleEndian<uint32_t>(bytes.constData() + offset + 4);
        if (id == "data") {
            return bytes.mid(offset + 8, static_cast<int>(size));
        }
        offset += 8 + static_cast<int>(size) + (size & 1);
    }
    return {};
}

std::vector<float> DecodedAudio::slice(double from, double length) const {
    // Seconds are truncated to sample indices, and begin and end are clamped to the buffer. At
    // 8000 Hz, from 0.5 and length 0.25 give samples 4000 to 5999.
    const auto begin = static_cast<size_t>(std::max(0.0, from) * sampleRate);
    const auto end = std::min(samples.size(), static_cast<size_t>(std::max(0.0, from + length) * sampleRate));
    return begin < end ? std::vector<float>(samples.begin() + begin, samples.begin() + end)
                       : std::vector<float>();
}

// Any failure before decoding returns empty samples with sampleRate 0. The free and close calls
// accept null pointers, so one cleanup path serves every outcome.
DecodedAudio decodeFile(const QString& path) {
    DecodedAudio result;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.toUtf8().constData(), nullptr, nullptr) < 0) {
        return result;
    }
    const AVCodec* codec = nullptr;
    const int stream = avformat_find_stream_info(format, nullptr) >= 0
                           ? av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0)
                           : -1;
    AVCodecContext* context = stream >= 0 ? avcodec_alloc_context3(codec) : nullptr;
    if (context && avcodec_parameters_to_context(context, format->streams[stream]->codecpar) >= 0 &&
        avcodec_open2(context, codec, nullptr) >= 0) {
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        bool more = true;
        while (more) {
            more = av_read_frame(format, packet) >= 0;
            // Packets from other streams are released and skipped.
            if (more && packet->stream_index != stream) {
                av_packet_unref(packet);
                continue;
            }
            // Once reading ends, sending nullptr puts the decoder into draining, so frames it
            // still buffers are received before the loop exits.
            avcodec_send_packet(context, more ? packet : nullptr);
            av_packet_unref(packet);
            while (avcodec_receive_frame(context, frame) >= 0) {
                // The rate is taken from each frame, so the result keeps the last frame's rate.
                result.sampleRate = frame->sample_rate;
                appendFrame(frame, result.samples);
            }
        }
        av_frame_free(&frame);
        av_packet_free(&packet);
    }
    avcodec_free_context(&context);
    avformat_close_input(&format);
    return result;
}

// The codec context lives across decode calls, so decoder state carries from one payload to the
// next.
struct PayloadDecoder::Private {
    int payloadType = -1;
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
};

PayloadDecoder::PayloadDecoder(int payloadType) : d(std::make_unique<Private>()) {
    d->payloadType = payloadType;
    AVCodecID id = AV_CODEC_ID_NONE;
    int rate = 8000;
    int channels = 1;
    // Raw PCM decoders have no header to learn rate and channels from, so both are set per payload
    // type before opening. Unknown types leave the context null, making ok() false.
    switch (payloadType) {
        case 0:
            id = AV_CODEC_ID_PCM_MULAW;
            break;
        case 8:
            id = AV_CODEC_ID_PCM_ALAW;
            break;
        case 9:
            id = AV_CODEC_ID_ADPCM_G722;
            rate = 16000;
            break;
        case 10:
        case 11:
            id = AV_CODEC_ID_PCM_S16LE;
            rate = 44100;
            channels = payloadType == 10 ? 2 : 1;
            break;
        case 14:
            id = AV_CODEC_ID_MP3;
            rate = 44100;
            channels = 2;
            break;
        default:
            return;
    }
    const AVCodec* codec = avcodec_find_decoder(id);
    d->context = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!d->context) {
        return;
    }
    d->context->sample_rate = rate;
    av_channel_layout_default(&d->context->ch_layout, channels);
    if (avcodec_open2(d->context, codec, nullptr) < 0) {
        // Freeing also nulls d->context, so ok() reports the failed open.
        avcodec_free_context(&d->context);
        return;
    }
    d->packet = av_packet_alloc();
    d->frame = av_frame_alloc();
}

PayloadDecoder::~PayloadDecoder() {
    // FFmpeg's free functions accept null pointers, so a decoder that never fully opened destructs
    // cleanly.
    av_frame_free(&d->frame);
    av_packet_free(&d->packet);
    avcodec_free_context(&d->context);
}

bool PayloadDecoder::ok() const {
    return d->context != nullptr;
}

bool PayloadDecoder::decode(const QByteArray& payload) {
    if (!ok()) {
        return false;
    }
    // Type 14 payloads lose their 4-byte MPEG audio header. A payload no longer than that header,
    // or an empty one, counts as an error.
    const int skip = d->payloadType == 14 ? 4 : 0;
    if (payload.size() <= skip || av_new_packet(d->packet, payload.size() - skip) < 0) {
        ++m_errors;
        return false;
    }
    std::memcpy(d->packet->data, payload.constData() + skip, payload.size() - skip);
    const int sent = avcodec_send_packet(d->context, d->packet);
    av_packet_unref(d->packet);
    if (sent < 0) {
        ++m_errors;
        return false;
    }
    // Drains every frame available now. A decoder that buffers may deliver this payload's audio on
    // a later call.
    while (avcodec_receive_frame(d->context, d->frame) >= 0) {
        m_audio.sampleRate = d->frame->sample_rate;
        appendFrame(d->frame, m_audio.samples);
    }
    return true;
}

double toneAmplitude(const std::vector<float>& samples, int sampleRate, double frequency) {
    if (samples.empty()) {
        return 0;
    }
    // Inverts the Goertzel power, since sqrt(power) is about A·N/2. With 8000 samples at 0.5, sqrt
    // gives 2000, and 2·2000/8000 = 0.5. max() guards against tiny negative rounding.
    return 2.0 * std::sqrt(std::max(0.0, goertzelPower(samples, sampleRate, frequency))) / samples.size();
}

double dominantFrequency(const std::vector<float>& samples, int sampleRate, double lowHz, double highHz) {
    // bestPower persists across both scans, so the fine scan only replaces a stronger peak.
    double best = 0, bestPower = -1;
    const auto scan = [&](double from, double to, double step) {
        for (double f = from; f <= to; f += step) {
            const double power = goertzelPower(samples, sampleRate, f);
            if (power > bestPower) {
                bestPower = power;
                best = f;
            }
        }
    };
    // Coarse scan uses 10 Hz steps up to min(highHz, Nyquist), then a 1 Hz scan covers ±10 Hz
    // around the peak. A 1003 Hz tone gives 1000, then 1003. The fine scan may step slightly
    // outside lowHz to highHz.
    scan(lowHz, std::min(highHz, sampleRate / 2.0), 10.0);
    const double coarse = best;
    scan(coarse - 10.0, coarse + 10.0, 1.0);
    return best;
}

double voicedShare(const std::vector<float>& x, int rate) {
    // At 8000 Hz, the window is 240 samples and the hop is 80.
    const int window = rate * 30 / 1000;
    const int hop = rate / 100;
    int windows = 0, voiced = 0;
    for (size_t start = 0; start + window <= x.size(); start += static_cast<size_t>(hop), ++windows) {
        const float* w = x.data() + start;
        double energy = 0;
        for (int i = 0; i < window; ++i) {
            energy += w[i] * w[i];
        }
        // Quiet windows below RMS 0.01 still count in the total but never as voiced.
        if (std::sqrt(energy / window) < 0.01) {
            continue;
        }
        double best = 0;
        // Lags rate/400 to rate/70 span pitches of 400 down to about 70 Hz, which is 20 to 114
        // samples at 8000 Hz. The 1e-12 term avoids division by zero.
        for (int lag = rate / 400; lag <= rate / 70; ++lag) {
            double c = 0, e1 = 0, e2 = 0;
            for (int i = 0; i + lag < window; ++i) {
                c += w[i] * w[i + lag];
                e1 += w[i] * w[i];
                e2 += w[i + lag] * w[i + lag];
            }
            best = std::max(best, c / std::sqrt(e1 * e2 + 1e-12));
        }
        voiced += best > 0.6 ? 1 : 0;
    }
    return windows > 0 ? static_cast<double>(voiced) / windows : 0.0;
}

double rms(const std::vector<float>& samples) {
    if (samples.empty()) {
        return 0;
    }
    double sum = 0;
    for (float s : samples) {
        // Accumulates in double so that long buffers keep precision.
        sum += static_cast<double>(s) * s;
    }
    return std::sqrt(sum / samples.size());
}

// For each lag, a[i] is paired with b[i+lag], normalised over the overlap only. best starts at 0,
// so anti-correlation or no overlap returns 0. The cost is a.size()·(2·maxLag+1).
double maxCorrelation(const std::vector<float>& a, const std::vector<float>& b, int maxLag) {
    double best = 0;
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        double ab = 0, aa = 0, bb = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            const int64_t j = static_cast<int64_t>(i) + lag;
            if (j < 0 || j >= static_cast<int64_t>(b.size())) {
                continue;
            }
            ab += a[i] * b[j];
            aa += a[i] * a[i];
            bb += b[j] * b[j];
        }
        if (aa > 0 && bb > 0) {
            best = std::max(best, ab / std::sqrt(aa * bb));
        }
    }
    return best;
}

}  // namespace qamtest
