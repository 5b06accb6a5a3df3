#include "media/AudioPlayer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <QDebug>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/RDLog.h"
#include "core/RDThread.h"
#include "media/AVPacketConverter.h"
#include "media/PulseAudioPcm.h"
#include "platform/audio/PulseAudioPlayback.h"

namespace {

// A byte ring of fixed capacity.
class ByteFifo {
public:
    void reset(size_t capacity) {
        m_data.assign(capacity, 0);
        m_head = 0;
        m_size = 0;
    }
    size_t size() const { return m_size; }
    size_t room() const { return m_data.size() - m_size; }
    void write(const uint8_t* bytes, size_t count) {
        for (size_t done = 0; done < count;) {
            const size_t at = (m_head + m_size) % m_data.size();
            const size_t n = std::min(count - done, m_data.size() - at);
            std::memcpy(m_data.data() + at, bytes + done, n);
            done += n;
            m_size += n;
        }
    }
    void read(uint8_t* out, size_t count) {
        for (size_t done = 0; done < count;) {
            const size_t n = std::min(count - done, m_data.size() - m_head);
            std::memcpy(out + done, m_data.data() + m_head, n);
            m_head = (m_head + n) % m_data.size();
            m_size -= n;
            done += n;
        }
    }

private:
    std::vector<uint8_t> m_data;
    size_t m_head = 0;
    size_t m_size = 0;
};

}  // namespace

class AudioPlayerThread : public RDThread {
public:
    explicit AudioPlayerThread(AudioPlayer::Private* player) : m_player(player) {}

protected:
    void run() override;

private:
    AudioPlayer::Private* m_player;
};

struct AudioPlayer::Private : public PulseAudioPlaybackObserver {
    explicit Private(AudioPlayer* owner) : q(owner), thread(this) {
        thread.setName(QStringLiteral("AudioPlayerThread"));
    }

    void run();
    bool _openFile();
    void closeInput();
    // Moves converted audio into the FIFO while it fits; false when some is left waiting for room.
    bool moveToFifo();
    bool playOut();
    static int interrupted(void* self);

    void onOpened(PulseAudioPlayback* render) override;
    void onClosed(PulseAudioPlayback* render) override;
    void onFill(PulseAudioPlayback* render, uint8_t* buffer, int frames, int byteCount) override;

    AudioPlayer* q;
    std::mutex mutex;  // converter, FIFO and the packet waiting for room
    std::unique_ptr<AVPacketConverter> converter;
    ByteFifo fifo;
    bool fifoReady = false;
    AVPacket* waiting = nullptr;  // converted, not yet in the FIFO
    size_t waitingOffset = 0;
    AVFormatContext* input = nullptr;
    int stream = -1;
    std::atomic<bool> finished{false};
    QString path;
    QString output;
    std::unique_ptr<PulseAudioPlayback> render;
    AudioPlayerObserver* observer = nullptr;
    AudioPlayerThread thread;
    bool threadExists = false;
    std::atomic<int64_t> openDeadlineMs{0};  // 0: not opening
    std::atomic<int64_t> playedBytes{0};
    std::atomic<int> bytesPerSecond{0};
};

void AudioPlayerThread::run() {
    m_player->run();
}

int AudioPlayer::Private::interrupted(void* self) {
    auto* d = static_cast<Private*>(self);
    const int64_t deadline = d->openDeadlineMs.load();
    return d->thread.isStopped() || (deadline > 0 && RDThread::steadyMs() > deadline) ? 1 : 0;
}

bool AudioPlayer::Private::_openFile() {
    const QByteArray utf8 = path.toUtf8();
    finished.store(false);
    input = avformat_alloc_context();
    bool ok = input != nullptr;
    if (ok) {
        input->interrupt_callback.callback = &Private::interrupted;
        input->interrupt_callback.opaque = this;
        AVDictionary* options = nullptr;
        av_dict_set(&options, "timeout", "10000000", 0);
        openDeadlineMs.store(RDThread::steadyMs() + kOpenTimeoutMs);
        ok = avformat_open_input(&input, utf8.constData(), nullptr, &options) >= 0;  // frees input on failure
        av_dict_free(&options);
        ok = ok && avformat_find_stream_info(input, nullptr) >= 0;
        openDeadlineMs.store(0);
    }
    stream = -1;
    if (ok) {
        for (unsigned i = 0; i < input->nb_streams; ++i) {
            if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
                stream = static_cast<int>(i);
                break;
            }
        }
        ok = stream >= 0;
    }
    if (ok) {
        if (observer) {
            observer->onPlayOpened(q, path, static_cast<int>(input->nb_streams));
        }
    } else if (observer) {
        observer->onPlayOpenFailed(q);
    }
    RDLOG("open file %s %s\n", utf8.constData(), ok ? "success" : "failure");
    return ok;
}

void AudioPlayer::Private::closeInput() {
    if (input) {
        avformat_close_input(&input);
    }
    stream = -1;
}

void AudioPlayer::Private::onOpened(PulseAudioPlayback* device) {
    const PulseAudioFormat format = device->format();
    std::lock_guard<std::mutex> lock(mutex);
    AVCodecParameters* out = AVPacketConverter::createPcmParameters(pcmFormatOf(format.sample),
                                                                    format.sampleRate, format.channels);
    converter = std::make_unique<AVPacketConverter>();
    if (!out || !converter->open(input->streams[stream]->codecpar, out)) {
        RDLOG("cannot convert %s for the output device\n", qPrintable(path));
        converter.reset();
    }
    avcodec_parameters_free(&out);
    fifo.reset(static_cast<size_t>(format.bytesPerSecond()));  // one second of output
    fifoReady = true;
    bytesPerSecond.store(format.bytesPerSecond());
}

void AudioPlayer::Private::onClosed(PulseAudioPlayback*) {
    std::lock_guard<std::mutex> lock(mutex);
    converter.reset();
    av_packet_free(&waiting);
    waitingOffset = 0;
    fifo.reset(0);
    fifoReady = false;
}

void AudioPlayer::Private::onFill(PulseAudioPlayback*, uint8_t* buffer, int, int byteCount) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!fifoReady) {
            return;  // silence
        }
        // What the FIFO holds plays now; the rest of the buffer stays silent.
        const size_t n = std::min(fifo.size(), static_cast<size_t>(byteCount));
        fifo.read(buffer, n);
        playedBytes.fetch_add(static_cast<int64_t>(n));
    }
    thread.wake();  // room for more
}

bool AudioPlayer::Private::moveToFifo() {
    std::lock_guard<std::mutex> lock(mutex);
    if (!converter || !fifoReady) {
        return true;
    }
    while (true) {
        if (!waiting) {
            waiting = converter->pop();
            waitingOffset = 0;
            if (!waiting) {
                return true;
            }
        }
        const size_t left = static_cast<size_t>(waiting->size) - waitingOffset;
        const size_t n = std::min(left, fifo.room());
        fifo.write(waiting->data + waitingOffset, n);
        waitingOffset += n;
        if (waitingOffset < static_cast<size_t>(waiting->size)) {
            return false;
        }
        av_packet_free(&waiting);
    }
}

// After the end of the source: everything converted goes through the FIFO and the device's buffer.
bool AudioPlayer::Private::playOut() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (converter) {
            converter->flush();
        }
    }
    while (!thread.isStopped()) {
        const bool allMoved = moveToFifo();
        size_t queued;
        {
            std::lock_guard<std::mutex> lock(mutex);
            queued = fifo.size();
        }
        if (allMoved && queued == 0) {
            break;
        }
        thread.sleepUnlessStopped(50);
    }
    return !thread.isStopped() && render->drain(PulseAudioPlayback::kBufferMs * 10);
}

void AudioPlayer::Private::run() {
    if (!_openFile()) {
        closeInput();
        finished.store(true);
        return;
    }
    render = std::make_unique<PulseAudioPlayback>();
    render->setObserver(this);
    render->setSink(output);
    if (render->start()) {
        AVPacket* packet = av_packet_alloc();
        AVStream* audio = input->streams[stream];
        while (!thread.isStopped()) {
            if (!moveToFifo()) {
                thread.sleepUnlessStopped(50);  // the output takes it in real time
                continue;
            }
            const int result = av_read_frame(input, packet);
            if (result == AVERROR(EAGAIN)) {
                continue;
            }
            if (result < 0) {
                if (result != AVERROR_EOF && !thread.isStopped()) {
                    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
                    av_strerror(result, text, sizeof(text));
                    RDLOG("reading %s failed: %s\n", qPrintable(path), text);
                }
                playOut();
                break;
            }
            if (packet->stream_index == stream) {
                packet->time_base = audio->time_base;
                std::lock_guard<std::mutex> lock(mutex);
                if (converter) {
                    converter->push(packet);
                }
            }
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    } else {
        RDLOG("no output device for %s\n", qPrintable(path));
    }
    render->stop();
    render.reset();
    closeInput();
    finished.store(true);
    if (observer) {
        observer->onPlayFinished(q);
    }
}

AudioPlayer::AudioPlayer() : d(std::make_unique<Private>(this)) {}

AudioPlayer::~AudioPlayer() {
    stop();
}

void AudioPlayer::setPath(const QString& pathOrUrl) {
    d->path = pathOrUrl;
}

QString AudioPlayer::path() const {
    return d->path;
}

void AudioPlayer::setObserver(AudioPlayerObserver* observer) {
    d->observer = observer;
}

void AudioPlayer::setOutput(const QString& name) {
    d->output = name;
}

void AudioPlayer::play() {
    if (d->threadExists) {
        return;
    }
    d->threadExists = true;
    d->finished.store(false);
    d->playedBytes.store(0);
    d->thread.start();
}

void AudioPlayer::stop() {
    if (!d->threadExists) {
        return;
    }
    d->thread.stop();
    d->thread.wait();
    d->threadExists = false;
}

bool AudioPlayer::isPlaying() const {
    return d->threadExists;
}

bool AudioPlayer::isFinished() const {
    return d->finished.load();
}

double AudioPlayer::playedSeconds() const {
    const int rate = d->bytesPerSecond.load();
    return rate > 0 ? static_cast<double>(d->playedBytes.load()) / rate : 0.0;
}
