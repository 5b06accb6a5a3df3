// What MediaFile opens: local files only through the file protocol and in the audio formats a zone
// plays; streams only as http:// or https://. Lists of other files (HLS, ffconcat) and FFmpeg's
// protocols that reach other files or sockets (file:, concat:, subfile,) are refused, whoever asks.

#include <QFile>
#include <QTemporaryDir>

#include "AudioTestSupport.h"
#include "TestSupport.h"
#include "media/AudioPacketQueue.h"
#include "media/MediaFile.h"
#include "media/ZoneCodec.h"

using namespace qamtest;

TEST(MediaFileTest, OpensLocalAudioAndRefusesWhatReachesOtherFilesOrProtocols) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString wav = dir.filePath("tone.wav");
    ASSERT_TRUE(writeToneWav(wav, {800, 1.0, 16000, 1, 0.5}));
    // A name with a ':' is still a local file, not a protocol.
    const QString colon = dir.filePath("concat:tone.wav");
    ASSERT_TRUE(QFile::copy(wav, colon));
    const QString hls = dir.filePath("list.m3u8");
    ASSERT_TRUE(writeFile(hls, "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\ntone.wav\n#EXT-X-ENDLIST\n"));
    const QString ffconcat = dir.filePath("list.ffconcat");
    ASSERT_TRUE(writeFile(ffconcat, "ffconcat version 1.0\nfile tone.wav\nfile tone.wav\n"));
    const struct {
        const char* what;
        QString source;
        bool opens;
    } cases[] = {
        {"a WAV file", wav, true},
        {"a file whose name starts with concat:", colon, true},
        {"the file as a file:// URL", "file://" + wav, false},
        {"the file as FILE:// (letter case)", "FILE://" + wav, false},
        {"concat: of the file twice", "concat:file://" + wav + "|file://" + wav, false},
        {"subfile, of the file", "subfile,,start,0,end,0,,:file://" + wav, false},
        {"a raw TCP socket", QStringLiteral("tcp://127.0.0.1:9"), false},
        {"a local socket", "unix://" + dir.filePath("socket"), false},
        {"an HLS playlist naming the file", hls, false},
        {"an ffconcat list naming the file", ffconcat, false},
    };
    for (const auto& c : cases) {
        MediaFile media;
        EXPECT_EQ(media.open(c.source, ZoneCodec::L16Mono), c.opens) << c.what;
        if (c.opens && media.isOpen()) {
            AudioPacketQueue queue;
            int produced = 0;
            for (int i = 0; i < 50 && produced == 0 && media.read(queue, &produced) >= 0; ++i) {
            }
            EXPECT_GT(produced, 0) << c.what << ": no audio came out";
        }
    }
}
