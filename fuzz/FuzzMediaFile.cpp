// A media file (or what an HTTP stream delivers) as a zone's reader opens and converts it: FFmpeg
// finds the format and the audio stream, and our converter turns it into the zone codec's payloads.
// Input: the first byte picks the zone codec (PCMU, PCMA, G.722, L16 mono/stereo, MP3); the rest is
// the file. At most 64 packets are read per input, so that long files do not slow the search.

#include <QFile>

#include "FuzzSupport.h"
#include "media/AudioPacketQueue.h"
#include "media/MediaFile.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    FuzzSupport::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    static const int kCodecs[] = {0, 8, 9, 10, 11, 14};
    const int codec = kCodecs[data[0] % 6];
    const QString path = FuzzSupport::scratchFolder() + QStringLiteral("/media");
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(FuzzSupport::bytes(data + 1, size - 1)) != qint64(size - 1)) {
            __builtin_trap();  // the scratch folder must be writable: nothing would be tested
        }
    }
    MediaFile media;
    if (!media.open(path, codec)) {
        return 0;
    }
    AudioPacketQueue queue;
    int produced = 0;
    for (int i = 0; i < 64; ++i) {
        const int result = media.read(queue, &produced);
        if (result < 0) {
            break;
        }
    }
    media.flush(queue, &produced);
    while (AudioPacketPtr packet = queue.pop()) {
    }
    media.close();
    return 0;
}
