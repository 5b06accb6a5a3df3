// The zone window as a user meets it: the program runs under a virtual X server in one network
// namespace and is driven over the accessibility bus (as a screen reader does); a playlist zone is
// added through "Add RTP", started from its list row, received as multicast in the other namespace
// and decoded, then stopped.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <unistd.h>

#include "AudioTestSupport.h"
#include "RtpTestReceiver.h"
#include "TestSupport.h"

using namespace qamtest;

TEST(ZoneWindowEndToEnd, PlaylistZoneAddedStartedReceivedAndStopped) {
    QAM_REQUIRE_ROOT();
    QAM_REQUIRE_TOOL("Xvfb");
    QAM_REQUIRE_TOOL("dbus-run-session");
    QAM_REQUIRE_TOOL("sox");
    if (!QFile::exists(QStringLiteral("/usr/libexec/at-spi-bus-launcher")) ||
        sh(QStringLiteral("/usr/bin/python3 -c 'import pyatspi'")) != 0) {
        if (isCI()) {
            FAIL() << "at-spi2-core and python3-pyatspi are needed in CI";
        }
        GTEST_SKIP() << "at-spi2-core or python3-pyatspi not installed";
    }

    QTemporaryDir work;
    const QString data = work.filePath(QStringLiteral("data"));
    const QString runtime = work.filePath(QStringLiteral("xdg"));
    const QString home = work.filePath(QStringLiteral("home"));
    for (const QString& folder : {data, runtime, home}) {
        ASSERT_TRUE(QDir().mkpath(folder));
    }
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString tone = work.filePath(QStringLiteral("tone 1k.mp3"));
    ASSERT_TRUE(soxTone(tone, {1000.0, 20.0, 44100, 1, 0.5}));

    NetNamespacePair net;
    ASSERT_TRUE(net.ok()) << net.error().toStdString();
    ASSERT_TRUE(net.addHostMulticastRoute());
    const QString group = QStringLiteral("239.255.77.%1").arg(getpid() % 200 + 1);
    const int port = 6000 + 2 * (getpid() % 1000);
    RtpTestReceiver receiver;
    ASSERT_TRUE(receiver.start(port, group, net.devIf(), net.dev())) << receiver.error().toStdString();

    const QString stopFlag = work.filePath(QStringLiteral("stop"));
    const QString quitFlag = work.filePath(QStringLiteral("quit"));
    const int display = 100 + getpid() % 800;
    const QString script =
        QStringLiteral(
            "Xvfb :%1 -screen 0 1400x900x24 -nolisten tcp >%2/xvfb.log 2>&1 & xvfb=$!; "
            "for i in $(seq 100); do [ -S /tmp/.X11-unix/X%1 ] && break; sleep 0.1; done; "
            "DISPLAY=:%1 /usr/bin/python3 -u %3 --program %4 --log-dir %2 --zone 'Hall E2E' "
            "--address %5:%6 --file '%7' --stop-flag %8 --quit-flag %9; code=$?; kill $xvfb; exit $code")
            .arg(display)
            .arg(work.path(), sourceDir() + QStringLiteral("/tests/ui/zone_window_driver.py"),
                 binDir() + QStringLiteral("/quorva-audio-manager"), group)
            .arg(port)
            .arg(tone, stopFlag, quitFlag);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUORVA_DATA_DIR"), data);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("HOME"), home);
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    ChildProcess driver;
    driver.setEnvironment(environment);
    driver.setWorkingDirectory(work.path());
    ASSERT_TRUE(driver.start(QStringLiteral("dbus-run-session"), {QStringLiteral("--"), QStringLiteral("bash"),
                                                                  QStringLiteral("-c"), script},
                             net.host()));
    const auto explain = [&] {
        return (driver.output() + driver.errors() + readText(work.filePath(QStringLiteral("program.out"))))
            .toStdString();
    };
    ASSERT_TRUE(driver.waitForLine(QStringLiteral("zone started"), 150000)) << explain();

    // What the zone sends: MP3 (the add dialog's first codec) carrying the 1 kHz tone.
    ASSERT_TRUE(receiver.waitForPackets(150, 20000)) << receiver.count() << " packets\n" << explain();
    PayloadDecoder decoder(14);
    ASSERT_TRUE(decoder.ok());
    for (const ReceivedRtp& packet : receiver.packets()) {
        EXPECT_EQ(packet.header.payloadType, 14);
        decoder.decode(packet.payload);
    }
    const DecodedAudio& audio = decoder.audio();
    ASSERT_GT(audio.seconds(), 2.0);
    const std::vector<float> middle = audio.slice(0.5, 1.5);
    EXPECT_NEAR(dominantFrequency(middle, audio.sampleRate), 1000.0, 5.0);
    EXPECT_GT(rms(middle), 0.1);

    ASSERT_TRUE(writeFile(stopFlag, QByteArray("stop")));
    ASSERT_TRUE(driver.waitForLine(QStringLiteral("zone stopped"), 60000)) << explain();
    EXPECT_TRUE(receiver.waitForEnd(1000, 10000));
    EXPECT_TRUE(receiver.hasRtcpType(203)) << "no RTCP BYE when the zone stopped";

    // The zone is stored as entered.
    ASSERT_TRUE(writeFile(quitFlag, QByteArray("quit")));
    EXPECT_EQ(driver.waitForExit(60000), 0) << explain();
    QString zones;
    sh(QStringLiteral("QUORVA_DATA_DIR=%1 %2/quorvactl zone list --json").arg(data, binDir()), &zones);
    EXPECT_TRUE(zones.contains(QStringLiteral("Hall E2E"))) << zones.toStdString();
    EXPECT_TRUE(zones.contains(QStringLiteral("%1:%2").arg(group).arg(port))) << zones.toStdString();
}
