// FFmpeg's messages in our log: a damaged file's complaint arrives there at its level, not on standard
// error, and a flood of them is cut to a few lines and a count.

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QtEndian>

#include "TestSupport.h"
#include "core/LibraryLog.h"
#include "core/RDLog.h"
#include "media/FfmpegLog.h"

namespace {

// A WAV file whose format chunk says 0 samples per second: FFmpeg's demuxer refuses it with an error.
QByteArray wavWithoutSampleRate() {
    QByteArray format(16, '\0');
    qToLittleEndian<quint16>(1, format.data());        // PCM
    qToLittleEndian<quint16>(1, format.data() + 2);    // one channel
    qToLittleEndian<quint16>(16, format.data() + 14);  // bits per sample; rate and byte rate stay 0
    QByteArray body =
        "WAVEfmt " + QByteArray(4, '\0') + format + "data" + QByteArray(4, '\0') + QByteArray(100, '\0');
    qToLittleEndian<quint32>(16, body.data() + 8);
    qToLittleEndian<quint32>(100, body.data() + 8 + 4 + 16 + 4);
    QByteArray file = "RIFF" + QByteArray(4, '\0') + body;
    qToLittleEndian<quint32>(body.size(), file.data() + 4);
    return file;
}

bool opens(const QString& path) {
    AVFormatContext* context = nullptr;
    const bool opened = avformat_open_input(&context, path.toUtf8().constData(), nullptr, nullptr) >= 0;
    avformat_close_input(&context);
    return opened;
}

}  // namespace

// Forty opens of a damaged file within one interval: five lines at their level, then the count of the rest.
TEST(FfmpegLog, DamagedFileIsReportedInOurLogAndAFloodIsCounted) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString damaged = dir.filePath(QStringLiteral("damaged.wav"));
    QFile file(damaged);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(wavWithoutSampleRate());
    file.close();
    const QString logPath = dir.filePath(QStringLiteral("run.log"));
    ASSERT_TRUE(openLogFile(logPath));
    FfmpegLog::install();
    LibraryLog::setBudget(5, 1000);

    qamtest::CapturedDescriptor err(2);
    ASSERT_TRUE(err.ok());
    for (int i = 0; i < 40; ++i) {
        EXPECT_FALSE(opens(damaged));
    }
    qamtest::waitUntil([] { return false; }, 1100);
    LibraryLog::flush();
    const QByteArray stderrText = err.finish();
    closeLogFile();
    LibraryLog::setBudget(LibraryLog::kLinesPerInterval, LibraryLog::kIntervalMs);

    EXPECT_FALSE(stderrText.contains("sample rate")) << stderrText.constData();
    QFile log(logPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'));
    const QStringList reported = lines.filter(QStringLiteral("(ffmpeg) error: [wav] Invalid sample rate: 0"));
    EXPECT_EQ(reported.size(), 5) << qPrintable(lines.join(QLatin1Char('\n')));
    EXPECT_EQ(
        lines.filter(QRegularExpression(QStringLiteral("\\(ffmpeg\\) \\[wav\\] 35 more messages left out")))
            .size(),
        1)
        << qPrintable(lines.join(QLatin1Char('\n')));
}
