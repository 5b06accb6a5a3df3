// The zone window beside a running "quorvactl serve" on the same data folder: zones the service
// runs show as running with the service's levels, and the window's starts and stops go to the
// service instead of starting a second sender. Everything runs in a network namespace of its own
// (multicast on its loopback); the window is offscreen.

#include <gtest/gtest.h>

#include <unistd.h>
#include <QDir>
#include <QLabel>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>

#include "AudioTestSupport.h"
#include "RDLevelMeter.h"
#include "RDRTPContentWidget.h"
#include "RDRTPDialog.h"
#include "RDRTPListItemWidget.h"
#include "RDToast.h"
#include "RDZoneControl.h"
#include "RDZoneServiceLink.h"
#include "RTPDataWidget.h"
#include "RtpTestReceiver.h"
#include "TestSupport.h"
#include "ZoneTestSupport.h"

using namespace qamtest;
using namespace zonetest;

namespace {

RDRTPListItemWidget* rowOf(RDRTPDialog& dialog, int id) {
    for (RDRTPListItemWidget* item : dialog.content()->items()) {
        if (item->zone().id == id) {
            return item;
        }
    }
    return nullptr;
}

bool rowRunning(RDRTPDialog& dialog, int id) {
    RDRTPListItemWidget* row = rowOf(dialog, id);
    return row && row->runState().running;
}

}  // namespace

TEST(ZoneWindowWithService, ServiceZonesShowAsRunningAndTheWindowStartsAndStopsThemThere) {
    QAM_REQUIRE_ROOT();
    LoopbackNamespace net;
    ASSERT_TRUE(net.ok());
    // This thread and every thread it starts from now on (the window's zones, were one wrongly
    // started here) stay inside the namespace.
    ScopedNetns inside(net.name());
    ASSERT_TRUE(inside.ok());

    QTemporaryDir work;
    const QString data = work.filePath(QStringLiteral("data"));
    ASSERT_TRUE(QDir().mkpath(data + QStringLiteral("/Database")));
    ZoneStore store(data + QStringLiteral("/Database/RTP.db"));
    const QString tone = work.filePath(QStringLiteral("tone.wav"));
    ASSERT_TRUE(writeToneWav(tone, {700.0, 60.0, 8000, 1, 0.5}));

    const int base = 7000 + 4 * (getpid() % 500);
    struct Zone {
        const char* name;
        const char* group;
        int id = -1;
        int port = 0;
        std::unique_ptr<RtpTestReceiver> receiver;
    };
    Zone zones[] = {{"Hall", "239.255.91.1", -1, 0, nullptr}, {"Yard", "239.255.91.2", -1, 0, nullptr}};
    int sortIndex = 0;
    for (Zone& zone : zones) {
        zone.port = base + 2 * sortIndex;
        zone.receiver = std::make_unique<RtpTestReceiver>();
        ASSERT_TRUE(zone.receiver->start(zone.port, QString::fromLatin1(zone.group), QStringLiteral("lo")))
            << zone.receiver->error().toStdString();
        RDRTP record = makeZone(QString::fromLatin1(zone.name),
                                QStringLiteral("%1:%2").arg(QString::fromLatin1(zone.group)).arg(zone.port),
                                RDRTP::FlagFiles, sortIndex++);
        record.codec = 0;
        record.setFileList({tone});
        zone.id = store.add(record);
    }
    Zone& hall = zones[0];
    Zone& yard = zones[1];
    // An IP address without a port: the service refuses to start it.
    const int noPort = store.add(
        makeZone(QStringLiteral("No port"), QStringLiteral("239.255.91.3"), RDRTP::FlagFiles, sortIndex));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUORVA_DATA_DIR"), data);
    ChildProcess serve;
    serve.setEnvironment(environment);
    ASSERT_TRUE(serve.start(binDir() + QStringLiteral("/quorvactl"), {QStringLiteral("serve")}));
    ASSERT_TRUE(serve.waitForLine(QStringLiteral("serving"), 60000)) << serve.errors().toStdString();

    RDRTPDialog dialog(nullptr, store.manager());
    dialog.control()->setServicePath(ZoneServiceLink::socketPathFor(data));
    dialog.show();
    ASSERT_TRUE(waitUntil([&] { return dialog.control()->serviceAnswers(); }, 20000));
    ASSERT_EQ(dialog.editor()->zoneId(), hall.id);

    // Started from the command line: the window shows it running, with the level the service sends.
    QString said;
    ASSERT_EQ(
        sh(QStringLiteral("QUORVA_DATA_DIR=%1 %2/quorvactl zone start %3").arg(data, binDir()).arg(yard.id),
           &said),
        0)
        << said.toStdString();
    ASSERT_TRUE(waitUntil([&] { return rowRunning(dialog, yard.id); }, 20000));
    ASSERT_TRUE(yard.receiver->waitForPackets(20, 10000));
    float shownPeak = 0.0f;
    EXPECT_TRUE(waitUntil(
        [&] {
            shownPeak = rowOf(dialog, yard.id)->levelMeter()->peak();
            return std::abs(20.0 * std::log10(std::max(shownPeak, 1e-6f)) - 20.0 * std::log10(0.5)) < 2.0;
        },
        20000))
        << "the row shows a peak of " << shownPeak;
    EXPECT_EQ(rowOf(dialog, yard.id)->sourceIconPath(), QStringLiteral(":/resources/media_gray.png"));

    // The editor's "Start" and a row's button go to the service; the window sends nothing itself.
    // (The window's questions to the service need its event loop: wait with waitUntil.)
    dialog.editor()->startButton()->click();
    ASSERT_TRUE(waitUntil([&] { return rowRunning(dialog, hall.id); }, 20000))
        << serve.output().toStdString();
    EXPECT_TRUE(serve.output().contains(QStringLiteral("zone %1 started (user)").arg(hall.id)))
        << serve.output().toStdString();
    ASSERT_TRUE(hall.receiver->waitForPackets(20, 10000));
    EXPECT_EQ(dialog.editor()->startButton()->text(), QStringLiteral("Stop"));
    for (const Zone& zone : zones) {
        EXPECT_FALSE(store.manager()->isRunning(zone.id)) << zone.name << " runs a second time in the window";
    }

    rowOf(dialog, yard.id)->startButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !rowRunning(dialog, yard.id); }, 20000));
    EXPECT_TRUE(serve.waitForLine(QStringLiteral("zone %1 stopped").arg(yard.id), 20000))
        << serve.output().toStdString();
    EXPECT_TRUE(yard.receiver->waitForEnd(1000, 10000));
    EXPECT_FALSE(rowOf(dialog, yard.id)->levelMeter()->isVisibleTo(&dialog));

    // A start the service refuses: a message, and the row stays stopped.
    rowOf(dialog, noPort)->startButton()->click();
    EXPECT_TRUE(waitUntil(
        [&] {
            QLabel* toast = dialog.toast()->toastLabel();
            return toast && toast->text() == QStringLiteral("Start rtp multicast failure");
        },
        20000));
    EXPECT_FALSE(rowRunning(dialog, noPort));

    // The service ends (its zones with it): the window shows them stopped and works on its own again.
    EXPECT_EQ(serve.terminate(20000), 0) << serve.output().toStdString();
    EXPECT_TRUE(waitUntil([&] { return !dialog.control()->serviceAnswers(); }, 20000));
    EXPECT_TRUE(waitUntil([&] { return !rowRunning(dialog, hall.id); }, 20000));
    EXPECT_EQ(dialog.editor()->startButton()->text(), QStringLiteral("Start"));
}
