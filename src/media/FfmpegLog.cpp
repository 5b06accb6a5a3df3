#include "media/FfmpegLog.h"

extern "C" {
#include <libavutil/log.h>
}

#include <QByteArray>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "core/LibraryLog.h"

namespace {

// FFmpeg may send one line in several calls; the pieces are joined per thread until the line ends.
thread_local QByteArray pendingLine;
constexpr int kMaxPendingLength = 4096;

const char* levelName(int level) {
    if (level <= AV_LOG_FATAL) {
        return "fatal";
    }
    return level <= AV_LOG_ERROR ? "error" : "warning";
}

QByteArray kindOf(void* object) {
    const AVClass* avClass = object ? *static_cast<AVClass**>(object) : nullptr;
    if (!avClass) {
        return QByteArrayLiteral("ffmpeg");
    }
    const char* name = avClass->item_name ? avClass->item_name(object) : avClass->class_name;
    return QByteArray(name ? name : "ffmpeg");
}

void onFfmpegLine(void* object, int level, const char* format, va_list arguments) {
    if (level > AV_LOG_WARNING) {
        return;
    }
    char text[2048];
    std::vsnprintf(text, sizeof(text), format, arguments);
    pendingLine += text;
    if (!pendingLine.endsWith('\n') && pendingLine.size() < kMaxPendingLength) {
        return;
    }
    LibraryLog::write("ffmpeg", levelName(level), pendingLine, kindOf(object));
    pendingLine.clear();
}

}  // namespace

namespace FfmpegLog {

void install() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_WARNING);
        av_log_set_callback(onFfmpegLine);
    });
}

}  // namespace FfmpegLog
