#pragma once
// Engine-internal: one opened audio file or stream (demuxer, its first audio stream and the converter
// to the zone codec), turning demuxed packets into AudioPackets. FFmpeg stays in the .cpp file.
// Threads: one thread at a time (the reader's mutex serialises open, read and close).

#include <QString>
#include <functional>
#include <memory>

class AudioPacketQueue;
class AVPacketConverter;
struct AVCodecParameters;
struct AVFormatContext;
struct AVPacket;

class MediaFile {
public:
    MediaFile();
    ~MediaFile();
    MediaFile(const MediaFile&) = delete;
    MediaFile& operator=(const MediaFile&) = delete;

    // True when open() takes path for a stream's URL rather than a local file.
    static bool isStreamUrl(const QString& path);
    // Opens path (a local file, or a URL when it contains "://") and prepares conversion to codec.
    // A URL is http:// or https:// only, and FFmpeg reaches nothing but HTTP(S) for it; a local file
    // is read only through the file protocol and only in the formats of MediaWhitelist.
    // interrupt is polled inside blocking calls; returning true aborts them. False on any failure
    // (not readable, not media, no audio stream, no conversion possible), with the reason logged.
    bool open(const QString& path, int codec, std::function<bool()> interrupt = {},
              const char* timeoutUs = nullptr);
    void close();
    bool isOpen() const;
    bool isConverting() const;

    // Reads one demuxed packet and queues the payloads it yields (other streams are dropped).
    // Returns 0, kEndOfFile at the end, or another negative error. *produced grows by the payloads queued.
    int read(AudioPacketQueue& queue, int* produced);
    // End of the input: queues what the converter still holds.
    void flush(AudioPacketQueue& queue, int* produced);
    static bool isEndOfFile(int result);

    // A URL's open, run on a thread of its own (defined in the .cpp file).
    struct BackgroundOpen;

private:
    static int interruptCallback(void* opaque);
    void drain(AudioPacketQueue& queue, int* produced);

    int m_codec = -1;
    AVFormatContext* m_format = nullptr;
    int m_stream = -1;
    AVCodecParameters* m_output = nullptr;
    std::unique_ptr<AVPacketConverter> m_converter;
    AVPacket* m_packet = nullptr;
    std::function<bool()> m_interrupt;
    // Of an open URL: the I/O it opened keeps calling the background open's interrupt, which from
    // the hand-over on forwards to this object; kept until the input is closed.
    std::shared_ptr<BackgroundOpen> m_background;
};
