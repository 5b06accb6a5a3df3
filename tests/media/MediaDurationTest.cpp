// The playing time the zone window shows beside each file.

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "AudioTestSupport.h"
#include "media/MediaDuration.h"

TEST(MediaDuration, OfAudioAndOfOtherFiles) {
    QTemporaryDir dir;
    const QString wav = dir.filePath("tone.wav");
    qamtest::Tone tone;
    tone.sampleRate = 8000;
    tone.seconds = 2.5;
    ASSERT_TRUE(qamtest::writeToneWav(wav, tone));
    EXPECT_NEAR(MediaDuration::seconds(wav), 2.5, 0.01);

    const QString text = dir.filePath("notes.txt");
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("this is not audio at all\n");
    file.close();
    EXPECT_EQ(MediaDuration::seconds(text), 0);
    EXPECT_EQ(MediaDuration::seconds(dir.filePath("missing.mp3")), 0);
    EXPECT_EQ(MediaDuration::seconds(QString()), 0);

    // A list of other files, or a protocol that reaches them, is no audio file of its own: it would
    // show the length of whatever it names, and the zones refuse to play it.
    const QString list = dir.filePath("list.ffconcat");
    QFile concat(list);
    ASSERT_TRUE(concat.open(QIODevice::WriteOnly));
    concat.write(("ffconcat version 1.0\nfile '" + wav + "'\n").toUtf8());
    concat.close();
    for (const QString& named : {list, "concat:" + wav + "|" + wav, "subfile,,start,0,end,0,,:" + wav}) {
        EXPECT_EQ(MediaDuration::seconds(named), 0) << qPrintable(named);
    }
}
