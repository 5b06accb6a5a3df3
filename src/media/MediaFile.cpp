#include "media/MediaFile.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/RDLog.h"
#include "media/AVPacketConverter.h"
#include "media/AudioPacketQueue.h"
#include "media/MediaWhitelist.h"

namespace {

// How often a caller waiting for an open in the background looks at its interrupt.
constexpr std::chrono::milliseconds kOpenPoll(20);

}  // namespace

// An avformat_open_input that runs on a thread of its own. FFmpeg cannot interrupt a host-name
// lookup, which may hang for minutes; the caller gives up on the open instead, and the abandoned
// thread closes whatever it opened when the lookup finally returns. The I/O opened keeps this
// object's interrupt callback for its whole life, so the callback forwards to the media file that
// took the input over.
struct MediaFile::BackgroundOpen {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::atomic<bool> abandoned{false};
    std::atomic<MediaFile*> owner{nullptr};
    AVFormatContext* format = nullptr;
    int result = 0;

    static int interrupt(void* opaque) {
        auto* self = static_cast<BackgroundOpen*>(opaque);
        if (self->abandoned.load()) {
            return 1;
        }
        MediaFile* owner = self->owner.load();
        return owner ? MediaFile::interruptCallback(owner) : 0;
    }

    // Opens url like avformat_open_input. AVERROR_EXIT when wantsStop() asked to give up before the
    // open came back.
    static int run(const std::shared_ptr<BackgroundOpen>& open, const QByteArray& url,
                   const AVDictionary* options, const std::function<bool()>& wantsStop) {
        AVDictionary* own = nullptr;
        av_dict_copy(&own, options, 0);
        std::thread([open, url, own]() mutable {
            AVFormatContext* context = avformat_alloc_context();
            int result = AVERROR(ENOMEM);
            if (context) {
                context->interrupt_callback.callback = &BackgroundOpen::interrupt;
                context->interrupt_callback.opaque = open.get();
                result =
                    avformat_open_input(&context, url.constData(), nullptr, &own);  // frees it on failure
            }
            av_dict_free(&own);
            std::lock_guard<std::mutex> lock(open->mutex);
            if (open->abandoned.load()) {
                if (result >= 0) {
                    avformat_close_input(&context);
                }
            } else {
                open->format = result >= 0 ? context : nullptr;
                open->result = result;
            }
            open->done = true;
            open->finished.notify_all();
        }).detach();
        std::unique_lock<std::mutex> lock(open->mutex);
        while (!open->done) {
            if (wantsStop && wantsStop()) {
                open->abandoned.store(true);  // under the mutex: the thread frees what it opened
                return AVERROR_EXIT;
            }
            open->finished.wait_for(lock, kOpenPoll);
        }
        return open->result;
    }
};

MediaFile::MediaFile() = default;

MediaFile::~MediaFile() {
    close();
}

int MediaFile::interruptCallback(void* opaque) {
    const auto* self = static_cast<MediaFile*>(opaque);
    return self->m_interrupt && self->m_interrupt() ? 1 : 0;
}

bool MediaFile::isEndOfFile(int result) {
    return result == AVERROR_EOF;
}

bool MediaFile::isOpen() const {
    return m_format && m_converter && m_converter->isOpen();
}

bool MediaFile::isConverting() const {
    return m_converter && m_converter->isConverting();
}

bool MediaFile::isStreamUrl(const QString& path) {
    return path.contains(QLatin1String("://"));
}

bool MediaFile::open(const QString& path, int codec, std::function<bool()> interrupt, const char* timeoutUs) {
    close();
    m_codec = codec;
    m_interrupt = std::move(interrupt);
    const bool isUrl = isStreamUrl(path);
    // FFmpeg's whitelist checks only the protocols below the first, so the first is checked here:
    // a stream is HTTP(S), never file:, concat:, subfile, or a raw socket.
    if (isUrl && !path.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) &&
        !path.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
        RDLOG("open %s: a stream is an http:// or https:// URL\n", logSafeText(path).constData());
        return false;
    }
    // Local paths go through the file protocol, so that a ':' in a name is not taken for a scheme.
    const QByteArray location = (isUrl ? path : QStringLiteral("file:") + path).toUtf8();
    char text[AV_ERROR_MAX_STRING_SIZE];
    AVDictionary* options = nullptr;
    if (timeoutUs) {
        av_dict_set(&options, "timeout", timeoutUs, 0);
    }
    av_dict_set(&options, "protocol_whitelist",
                isUrl ? MediaWhitelist::kStreamProtocols : MediaWhitelist::kFileProtocols, 0);
    if (!isUrl) {
        av_dict_set(&options, "format_whitelist", MediaWhitelist::kFileFormats, 0);
    }
    int result = 0;
    if (isUrl) {
        // A URL may need a host-name lookup that only a background open lets us walk away from.
        auto background = std::make_shared<BackgroundOpen>();
        result = BackgroundOpen::run(background, location, options, m_interrupt);
        if (result >= 0) {
            m_format = background->format;
            background->owner.store(this);
            m_background = std::move(background);
        }
    } else {
        m_format = avformat_alloc_context();
        result = m_format ? avformat_open_input(&m_format, location.constData(), nullptr, &options)
                          : AVERROR(ENOMEM);
    }
    av_dict_free(&options);
    if (result < 0) {  // avformat_open_input freed the context
        m_format = nullptr;
        RDLOG("open %s: %s\n", qPrintable(path), av_make_error_string(text, sizeof(text), result));
        return false;
    }
    if (!m_background) {
        m_format->interrupt_callback.callback = &MediaFile::interruptCallback;
        m_format->interrupt_callback.opaque = this;
    }
    result = avformat_find_stream_info(m_format, nullptr);
    if (result < 0) {
        RDLOG("no stream information in %s: %s\n", qPrintable(path),
              av_make_error_string(text, sizeof(text), result));
        close();
        return false;
    }
    for (unsigned i = 0; i < m_format->nb_streams; ++i) {
        if (m_format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            m_stream = static_cast<int>(i);
            break;
        }
    }
    if (m_stream < 0) {
        RDLOG("no audio stream in %s\n", qPrintable(path));
        close();
        return false;
    }
    m_output = AVPacketConverter::createOutputParameters(codec);
    m_converter = std::make_unique<AVPacketConverter>();
    if (!m_converter->open(m_format->streams[m_stream]->codecpar, m_output)) {
        RDLOG("cannot convert %s for codec %d\n", qPrintable(path), codec);
        close();
        return false;
    }
    m_packet = av_packet_alloc();
    return m_packet != nullptr;
}

void MediaFile::close() {
    m_converter.reset();
    avcodec_parameters_free(&m_output);
    if (m_format) {
        avformat_close_input(&m_format);
    }
    m_background.reset();  // after the input, whose I/O still calls its interrupt
    av_packet_free(&m_packet);
    m_stream = -1;
}

void MediaFile::drain(AudioPacketQueue& queue, int* produced) {
    AudioLevel level;
    while (AVPacket* encoded = m_converter->pop(&level)) {
        auto packet = std::make_unique<AudioPacket>();
        packet->level = level;
        packet->codec = m_codec;
        packet->setData(encoded->data, encoded->size);
        packet->duration = AVPacketConverter::packetSeconds(encoded);
        packet->sampleRate = m_converter->outputSampleRate();
        packet->channels = m_converter->outputChannels();
        av_packet_free(&encoded);
        queue.push(std::move(packet));
        if (produced) {
            ++*produced;
        }
    }
}

int MediaFile::read(AudioPacketQueue& queue, int* produced) {
    if (!isOpen() || !m_packet) {
        return AVERROR(EINVAL);
    }
    const int result = av_read_frame(m_format, m_packet);
    if (result < 0) {
        return result;
    }
    if (m_packet->stream_index == m_stream) {
        m_packet->time_base = m_format->streams[m_stream]->time_base;
        m_converter->push(m_packet);
        drain(queue, produced);
    }
    av_packet_unref(m_packet);
    return 0;
}

void MediaFile::flush(AudioPacketQueue& queue, int* produced) {
    if (isOpen()) {
        m_converter->flush();
        drain(queue, produced);
    }
}
