#include "media/ZoneCodec.h"

namespace ZoneCodec {

bool isKnown(int codec) {
    switch (codec) {
        case PCMU:
        case PCMA:
        case G722:
        case L16Stereo:
        case L16Mono:
        case MPA:
            return true;
        default:
            return false;
    }
}

int rtpClockRate(int codec) {
    switch (codec) {
        case MPA:
            return 90000;
        case L16Stereo:
        case L16Mono:
            return 44100;
        default:
            return 8000;
    }
}

int sampleRate(int codec) {
    switch (codec) {
        case PCMU:
        case PCMA:
            return 8000;
        case G722:
            return 16000;
        case L16Stereo:
        case L16Mono:
        case MPA:
            return 44100;
        default:
            return 0;
    }
}

int channels(int codec) {
    switch (codec) {
        case PCMU:
        case PCMA:
        case G722:
        case L16Mono:
            return 1;
        case L16Stereo:
        case MPA:
            return 2;
        default:
            return 0;
    }
}

int l16FrameBytes(int codec) {
    if (codec == L16Stereo) {
        return 4;
    }
    return codec == L16Mono ? 2 : 0;
}

int fromName(const QString& name) {
    const QString key = name.trimmed().toLower();
    if (key == QLatin1String("mp3") || key == QLatin1String("mpa")) {
        return MPA;
    }
    if (key == QLatin1String("g722")) {
        return G722;
    }
    if (key == QLatin1String("pcmu")) {
        return PCMU;
    }
    if (key == QLatin1String("pcma")) {
        return PCMA;
    }
    if (key == QLatin1String("l16")) {
        return L16Stereo;
    }
    if (key == QLatin1String("l16mono")) {
        return L16Mono;
    }
    return -1;
}

QString displayName(int codec) {
    switch (codec) {
        case MPA:
            return QStringLiteral("MP3");
        case G722:
            return QStringLiteral("G722");
        case PCMU:
            return QStringLiteral("PCMU");
        case PCMA:
            return QStringLiteral("PCMA");
        case L16Stereo:
            return QStringLiteral("L16");
        case L16Mono:
            return QStringLiteral("L16 Mono");
        default:
            return QString();
    }
}

}  // namespace ZoneCodec
