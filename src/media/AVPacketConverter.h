#pragma once
// Turns demuxed or captured audio into ready-to-send payloads of a zone codec: decode, resample and
// re-encode into encoder-sized frames (20 ms for G.711, G.722 and L16; 1152 samples for MP3), or
// pass the packets through unchanged when the source already has the zone's format (PCM sources are
// then only cut into 20 ms pieces).
// Engine-internal: it names FFmpeg types (forward-declared here, never included), so UI code must not
// include it; ZoneCodec.h is the public face of the codec table.
// Threads: not thread-safe; the owner serialises every call (readers hold their own mutex).

#include <cstdint>
#include <deque>
#include <vector>

#include "media/AudioLevel.h"

struct AVAudioFifo;
struct AVChannelLayout;
struct AVCodecContext;
struct AVCodecParameters;
struct AVFrame;
struct AVPacket;
struct SwrContext;

// Sample formats of raw captured PCM.
enum class PcmSampleFormat { U8, S16, S32, F32, F64 };

class AVPacketConverter {
public:
    // Input sample rates converted; others fail the open (or drop the frames that carry them).
    static constexpr int kMinInputRate = 1000;
    static constexpr int kMaxInputRate = 768000;

    AVPacketConverter();
    ~AVPacketConverter();
    AVPacketConverter(const AVPacketConverter&) = delete;
    AVPacketConverter& operator=(const AVPacketConverter&) = delete;

    // The encoder parameters of a zone codec (payload type); an unknown codec, or MP3 without an MP3
    // encoder, gives parameters with only the media type set. Free with avcodec_parameters_free.
    static AVCodecParameters* createOutputParameters(int codec);
    // Parameters of interleaved raw PCM (capture buffers); nullptr for a rate or channel count below 1.
    static AVCodecParameters* createPcmParameters(PcmSampleFormat format, int sampleRate, int channels);
    // Seconds of audio in a packet (duration x time base); 0 when either is unknown.
    static double packetSeconds(const AVPacket* packet);

    // Prepares conversion from input to output (both copied). False when either is missing, a codec
    // cannot be opened or the resampler cannot be set up; the converter is then closed.
    bool open(const AVCodecParameters* input, const AVCodecParameters* output);
    bool isOpen() const { return m_open; }
    // False when packets pass through unchanged.
    bool isConverting() const { return m_converting; }
    // Samples per output payload (0 before open).
    int frameSamples() const { return m_frameSamples; }
    int outputSampleRate() const;
    int outputChannels() const;

    // One input packet; its time_base should be the stream's. Decoder errors are logged, the decoder
    // is rebuilt and the packet is lost.
    void push(const AVPacket* packet);
    // Interleaved PCM bytes in the format given to open (capture buffers).
    void pushPcm(const uint8_t* data, int bytes);
    // End of input: drains decoder, resampler and encoder; a partial last frame is padded with
    // silence. Pushing after flush needs a new open.
    void flush();
    // Next payload with duration and time_base set, or nullptr. The caller frees it (av_packet_free).
    // level, when given, receives the level of the audio in it (unknown for G.722 pass-through).
    AVPacket* pop(AudioLevel* level = nullptr);
    int pendingPackets() const { return static_cast<int>(m_ready.size()); }
    void clearOutput();
    void close();

private:
    bool openCodecs();
    bool openDecoder();
    bool ensureResampler(const AVFrame* frame);
    // Builds the resampler (and the down-mixer before it) from the decoded format to the encoder's.
    int setUpConversion(int format, int rate);
    // The frame's samples mixed down to the output channels when a down-mixer is set up (the frame's
    // own otherwise); *samples points at them. Returns their count.
    int downmix(const AVFrame* frame, const uint8_t*** samples);
    static void freeSampleBuffer(uint8_t*** buffer);
    void decode(const AVPacket* packet);
    void receiveFrames();
    void convertFrame(const AVFrame* frame);
    void appendToFifo(uint8_t** samples, int count);
    void encodeFromFifo(bool final);
    void receiveEncoded();
    void passThrough(const AVPacket* packet);
    void emitPcmPiece(const uint8_t* data, int bytes);
    void logDecodeError(int code);
    void queueReady(AVPacket* packet, const AudioLevel& level);
    AudioLevel frameLevel(const AVFrame* frame) const;
    // Level of a compressed frame passed through (seconds long), sampled: see m_levelRunFrames.
    AudioLevel passThroughLevel(const AVPacket* packet, double seconds);
    AudioLevel decodedLevel(const AVPacket* packet);
    void endLevelRun(const AudioLevel& last);

    bool m_open = false;
    bool m_converting = false;
    bool m_flushed = false;
    AVCodecParameters* m_input = nullptr;
    AVCodecParameters* m_output = nullptr;
    AVCodecContext* m_decoder = nullptr;
    AVCodecContext* m_encoder = nullptr;
    SwrContext* m_resampler = nullptr;
    // Mixes down to fewer channels at the input rate before the resampler (set up only then).
    SwrContext* m_downmixer = nullptr;
    uint8_t** m_downmixBuffer = nullptr;
    int m_downmixCapacity = 0;
    // What the resampler was built for (rebuilt when decoded frames change format mid-stream).
    int m_resamplerRate = 0;
    int m_resamplerFormat = -1;
    AVChannelLayout* m_resamplerLayout = nullptr;
    AVFrame* m_decoded = nullptr;
    AVFrame* m_encoderFrame = nullptr;
    AVAudioFifo* m_fifo = nullptr;
    uint8_t** m_resampleBuffer = nullptr;
    int m_resampleCapacity = 0;
    int m_frameSamples = 0;
    int64_t m_nextPts = 0;
    // Pass-through of sample-based codecs (G.711, G.722, L16): bytes per 20 ms piece and the bytes
    // still short of one.
    int m_pieceBytes = 0;
    std::vector<uint8_t> m_pending;
    struct Ready {
        AVPacket* packet;
        AudioLevel level;
    };
    std::deque<Ready> m_ready;  // encoded payloads waiting to be popped
    // Levels of the frames given to the encoder whose payloads have not come out yet (its delay).
    std::deque<AudioLevel> m_encodingLevels;
    // Compressed pass-through (MP3) is decoded for its level only: decoding every frame would cost
    // more than all the rest of sending it. A short run of consecutive frames is decoded once per
    // level period and every frame until the next run carries that run's level. A run starts from a
    // flushed decoder, so its first frames, whose bits begin in frames it has not seen (the bit
    // reservoir), and the frame after them (it overlaps their output) are decoded but not measured.
    static constexpr double kLevelPeriodSeconds = 0.25;
    static constexpr int kMeasuredFramesPerRun = 1;
    // A reservoir of 511 bytes spans eight frames at 32 kbit/s; two more to measure one.
    static constexpr int kLongestLevelRun = 10;
    AudioLevel m_heldLevel;
    AudioLevelMeter m_runMeter;
    int m_levelRunFrames = 0;   // frames decoded in the current run (0: none under way)
    int m_levelMeasured = 0;    // of them, whole frames measured
    double m_levelRunSeconds = 0.0;
    int m_reservoirBytes = 0;   // main-data bytes the decoder has seen since the run began
    bool m_previousWhole = false;
    double m_levelSkipSeconds = 0.0;  // audio still to pass before the next run
};
