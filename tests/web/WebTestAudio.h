#pragma once
// Audio fixtures for the web tests, made without any tool.

#include <QByteArray>
#include <cmath>

// A mono 16-bit 8 kHz WAV file holding a 440 Hz tone.
inline QByteArray webTestToneWav(int milliseconds) {
    const int rate = 8000;
    const int samples = rate * milliseconds / 1000;
    QByteArray data;
    for (int i = 0; i < samples; ++i) {
        const auto value = static_cast<qint16>(8000 * std::sin(2 * M_PI * 440 * i / rate));
        data.append(static_cast<char>(value & 0xff)).append(static_cast<char>((value >> 8) & 0xff));
    }
    auto le32 = [](quint32 v) {
        const char bytes[] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                              static_cast<char>(v >> 24)};
        return QByteArray(bytes, 4);
    };
    auto le16 = [](quint16 v) {
        const char bytes[] = {static_cast<char>(v), static_cast<char>(v >> 8)};
        return QByteArray(bytes, 2);
    };
    return "RIFF" + le32(static_cast<quint32>(36 + data.size())) + "WAVEfmt " + le32(16) + le16(1) + le16(1) +
           le32(rate) + le32(rate * 2) + le16(2) + le16(16) + "data" +
           le32(static_cast<quint32>(data.size())) + data;
}
