#include "web/WebMediaFiles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QUrl>
#include <algorithm>
#include <memory>

#include "media/MediaWhitelist.h"

namespace WebMediaFiles {

namespace {

constexpr int kMaxNameLength = 120;
constexpr int kMaxPacketsToDecode = 2000;

QString ffmpegError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromLocal8Bit(text);
}

struct FormatCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecCloser {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

// True once a packet of stream decodes into at least one frame.
bool decodesSomething(AVFormatContext* format, int stream, AVCodecContext* codec) {
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    for (int read = 0; read < kMaxPacketsToDecode && av_read_frame(format, packet.get()) >= 0; ++read) {
        const bool ours = packet->stream_index == stream;
        const int sent = ours ? avcodec_send_packet(codec, packet.get()) : -1;
        av_packet_unref(packet.get());
        if (sent >= 0 && avcodec_receive_frame(codec, frame.get()) >= 0 && frame->nb_samples > 0) {
            return true;
        }
    }
    avcodec_send_packet(codec, nullptr);  // drain: a decoder with delay gives its first frame now
    return avcodec_receive_frame(codec, frame.get()) >= 0 && frame->nb_samples > 0;
}

}  // namespace

QStringList audioSuffixes() {
    return {"mp3", "wav", "ogg", "oga", "opus", "flac", "m4a", "aac", "aif", "aiff", "mka", "webm"};
}

QString checkName(const QString& name) {
    if (name.isEmpty() || name.size() > kMaxNameLength) {
        return QStringLiteral("a file name has 1 to %1 characters").arg(kMaxNameLength);
    }
    if (name.startsWith(QLatin1Char('.')) || name != name.trimmed()) {
        return QStringLiteral("a file name does not start with '.' or a space, nor end with a space");
    }
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control ||
            c.category() == QChar::Other_Format || c.isNull()) {
            return QStringLiteral("a file name holds no '/', '\\' or control characters");
        }
    }
    if (!audioSuffixes().contains(QFileInfo(name).suffix().toLower())) {
        return QStringLiteral("a media file ends in .%1").arg(audioSuffixes().join(QStringLiteral(", .")));
    }
    return {};
}

QSet<QString> realPaths(const QStringList& paths) {
    QSet<QString> real;
    for (const QString& path : paths) {
        const QString resolved = QFileInfo(path.trimmed()).canonicalFilePath();
        if (!resolved.isEmpty()) {
            real.insert(resolved);
        }
    }
    return real;
}

QJsonArray list(const QString& directory, const QStringList& filesInUse) {
    const QSet<QString> inUse = realPaths(filesInUse);
    QJsonArray files;
    const QDir folder(directory);
    for (const QFileInfo& info : folder.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
        if (!checkName(info.fileName()).isEmpty()) {
            continue;  // not one of ours (an upload in progress starts with '.')
        }
        const QString path = info.absoluteFilePath();
        files.append(QJsonObject{{"name", info.fileName()},
                                 {"path", path},
                                 {"size", info.size()},
                                 {"modified", info.lastModified().toUTC().toString(Qt::ISODate)},
                                 {"inUse", inUse.contains(info.canonicalFilePath())}});
    }
    return files;
}

QString pathProblem(const QString& path, const QString& directory) {
    const QFileInfo given(path);
    if (!given.isAbsolute()) {
        return QStringLiteral("is not a path of the media folder %1").arg(directory);
    }
    // canonicalFilePath() follows every link and is empty when the file does not exist.
    const QString real = given.canonicalFilePath();
    const QString folder = QFileInfo(directory).canonicalFilePath();
    if (folder.isEmpty() || real.isEmpty() || !real.startsWith(folder + QLatin1Char('/')) ||
        !QFileInfo(real).isFile() || !checkName(given.fileName()).isEmpty()) {
        return QStringLiteral("is not a media file of the folder %1 (upload it there first)").arg(directory);
    }
    return {};
}

QString streamUrlProblem(const QString& url) {
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    const bool hasBadCharacter = std::any_of(url.begin(), url.end(), [](QChar c) {
        return c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format;
    });
    if (!parsed.isValid() || hasBadCharacter ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || parsed.host().isEmpty() ||
        !url.startsWith(scheme + QLatin1String("://"), Qt::CaseInsensitive)) {
        return QStringLiteral("is not an http:// or https:// URL");
    }
    return {};
}

QString audioProblem(const QString& path) {
    AVDictionary* options = nullptr;
    // The formats a zone plays a local file in: what is stored here can be played.
    av_dict_set(&options, "protocol_whitelist", MediaWhitelist::kFileProtocols, 0);
    av_dict_set(&options, "format_whitelist", MediaWhitelist::kFileFormats, 0);
    AVFormatContext* raw = nullptr;
    const QByteArray url = "file:" + QFile::encodeName(path);
    const int opened = avformat_open_input(&raw, url.constData(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) {
        return QStringLiteral("FFmpeg cannot read it as audio (%1)").arg(ffmpegError(opened));
    }
    std::unique_ptr<AVFormatContext, FormatCloser> format(raw);
    if (avformat_find_stream_info(format.get(), nullptr) < 0) {
        return QStringLiteral("FFmpeg cannot make out its streams");
    }
    const AVCodec* decoder = nullptr;
    const int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (stream < 0 || !decoder) {
        return QStringLiteral("it holds no audio FFmpeg can decode");
    }
    std::unique_ptr<AVCodecContext, CodecCloser> codec(avcodec_alloc_context3(decoder));
    if (!codec || avcodec_parameters_to_context(codec.get(), format->streams[stream]->codecpar) < 0 ||
        avcodec_open2(codec.get(), decoder, nullptr) < 0) {
        return QStringLiteral("its audio decoder (%1) cannot be opened")
            .arg(QString::fromLatin1(decoder->name));
    }
    if (!decodesSomething(format.get(), stream, codec.get())) {
        return QStringLiteral("its audio does not decode");
    }
    return {};
}

}  // namespace WebMediaFiles
