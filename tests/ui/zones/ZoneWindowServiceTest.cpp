// The zone window beside a running "quorvactl serve" on the same data folder: zones the service
// runs show as running with the service's levels, and the window's starts and stops go to the
// service (which then runs the schedules) instead of starting a second sender; the service's SIP
// trunk registers the accounts and the window shows its registration states. The window program
// started on a damaged zone database. Everything runs in a network namespace of its own (multicast
// on its loopback); the window is offscreen.

#include <gtest/gtest.h>

#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <cstdio>

#include "AudioTestSupport.h"
#include "RtpTestReceiver.h"
#include "SipTestPeers.h"
#include "TestSupport.h"
#include "UI/kit/ToastFrame.h"
#include "UI/zones/LevelMeter.h"
#include "UI/zones/SipTrunkDialog.h"
#include "UI/zones/ZoneAddDialog.h"
#include "UI/zones/ZoneEditor.h"
#include "UI/zones/ZoneForm.h"
#include "UI/zones/ZoneList.h"
#include "UI/zones/ZoneListItem.h"
#include "UI/zones/ZoneWindow.h"
#include "UI/zones/ZoneWindowController.h"
#include "ZoneTestSupport.h"
#include "app/ProcessServices.h"
#include "core/RDPaths.h"
#include "service/ZoneServiceLink.h"

using namespace qamtest;
using namespace zonetest;

namespace {

ZoneListItem* rowOf(ZoneWindow& dialog, int id) {
    for (ZoneListItem* item : dialog.content()->items()) {
        if (item->zone().id == id) {
            return item;
        }
    }
    return nullptr;
}

bool rowRunning(ZoneWindow& dialog, int id) {
    ZoneListItem* row = rowOf(dialog, id);
    return row && row->runState().running;
}

QString toastText(ToastFrame* toast) {
    return toast->toastLabel() ? toast->toastLabel()->text() : QString();
}

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

// A data folder with two playlist zones (each with a receiver of its multicast) and one without a
// port, a "quorvactl serve" on it, all inside a namespace of the test's own.
class ZoneWindowWithService : public ::testing::Test {
protected:
    struct Zone {
        QString name;
        int id = -1;
        int port = 0;
        std::unique_ptr<RtpTestReceiver> receiver;
    };

    void SetUp() override {
        QAM_REQUIRE_ROOT();
        ASSERT_TRUE(m_net.ok());
        // This thread and every thread it starts from now on (the window's zones) stay inside.
        m_inside = std::make_unique<ScopedNetns>(m_net.name());
        ASSERT_TRUE(m_inside->ok());
        ASSERT_TRUE(QDir().mkpath(data() + QStringLiteral("/Database")));
        ASSERT_TRUE(writeToneWav(m_work.filePath(QStringLiteral("tone.wav")), {700.0, 60.0, 8000, 1, 0.5}));
    }

    void TearDown() override {
        m_serve.terminate(20000);
        m_inside.reset();
    }

    QString data() const { return m_work.filePath(QStringLiteral("data")); }
    QString netName() const { return m_net.name(); }

    // Stores the zones in store's database.
    void addZones(TestZoneStore& store) {
        const int base = 7000 + 4 * (getpid() % 500);
        for (int i = 0; i < 2; ++i) {
            Zone& zone = zones[i];
            zone.name = i == 0 ? QStringLiteral("Hall") : QStringLiteral("Yard");
            zone.port = base + 2 * i;
            const QString group = QStringLiteral("239.255.91.%1").arg(i + 1);
            zone.receiver = std::make_unique<RtpTestReceiver>();
            ASSERT_TRUE(zone.receiver->start(zone.port, group, QStringLiteral("lo")))
                << zone.receiver->error().toStdString();
            ZoneRecord record = makeZone(zone.name, QStringLiteral("%1:%2").arg(group).arg(zone.port),
                                         ZoneRecord::FlagFiles, i);
            record.codec = 0;
            record.setFileList({m_work.filePath(QStringLiteral("tone.wav"))});
            zone.id = store.add(record);
        }
        // An IP address without a port: the service refuses to start it.
        noPort = store.add(
            makeZone(QStringLiteral("No port"), QStringLiteral("239.255.91.3"), ZoneRecord::FlagFiles, 2));
    }

    void startServe(const QStringList& arguments = {}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QUORVA_DATA_DIR"), data());
        m_serve.setEnvironment(environment);
        ASSERT_TRUE(m_serve.start(binDir() + QStringLiteral("/quorvactl"),
                                  QStringList{QStringLiteral("serve")} + arguments));
        ASSERT_TRUE(m_serve.waitForLine(QStringLiteral("serving"), 60000)) << m_serve.errors().toStdString();
    }

    // The window on store, following the service.
    void openWindow(ZoneWindow& dialog) {
        dialog.control()->setServicePath(ZoneServiceLink::socketPathFor(data()));
        dialog.show();
        ASSERT_TRUE(waitUntil([&] { return dialog.control()->serviceAnswers(); }, 20000));
        ASSERT_EQ(dialog.editor()->zoneId(), zones[0].id);
    }

    Zone zones[2];
    int noPort = -1;
    ChildProcess m_serve;

private:
    LoopbackNamespace m_net;
    std::unique_ptr<ScopedNetns> m_inside;
    QTemporaryDir m_work;
};

TEST_F(ZoneWindowWithService, ServiceZonesShowAsRunningAndTheWindowStartsAndStopsThemThere) {
    TestZoneStore store(data() + QStringLiteral("/Database/RTP.db"));
    ASSERT_NO_FATAL_FAILURE(addZones(store));
    Zone& hall = zones[0];
    Zone& yard = zones[1];
    ASSERT_NO_FATAL_FAILURE(startServe());
    ZoneWindow dialog(nullptr, store.manager());
    ASSERT_NO_FATAL_FAILURE(openWindow(dialog));
    ChildProcess& serve = m_serve;
    // Started from the command line: the window shows it running, with the level the service sends.
    QString said;
    ASSERT_EQ(
        sh(QStringLiteral("QUORVA_DATA_DIR=%1 %2/quorvactl zone start %3").arg(data(), binDir()).arg(yard.id),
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
        EXPECT_FALSE(store.manager()->isRunning(zone.id))
            << zone.name.toStdString() << " runs a second time here";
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

// While the window's program holds the scheduler's lock (it started first), it runs the zones the
// user starts itself; zones the service runs still show and stop there.
TEST_F(ZoneWindowWithService, WhileTheWindowRunsTheSchedulesItsStartsStayHere) {
    TestZoneStore store(data() + QStringLiteral("/Database/RTP.db"),
                        data() + QStringLiteral("/scheduler.lock"));
    ASSERT_NO_FATAL_FAILURE(addZones(store));
    Zone& hall = zones[0];
    Zone& yard = zones[1];
    ASSERT_TRUE(waitUntil([&] { return store.manager()->scheduler().isActive(); }, 20000));
    ASSERT_NO_FATAL_FAILURE(startServe());
    ZoneWindow dialog(nullptr, store.manager());
    ASSERT_NO_FATAL_FAILURE(openWindow(dialog));

    QString said;
    ASSERT_EQ(
        sh(QStringLiteral("QUORVA_DATA_DIR=%1 %2/quorvactl zone start %3").arg(data(), binDir()).arg(yard.id),
           &said),
        0)
        << said.toStdString();
    ASSERT_TRUE(waitUntil([&] { return rowRunning(dialog, yard.id); }, 20000));

    dialog.editor()->startButton()->click();
    EXPECT_TRUE(store.manager()->isRunning(hall.id)) << "the start went to the service";
    ASSERT_TRUE(hall.receiver->waitForPackets(20, 10000));
    EXPECT_TRUE(waitUntil([&] { return rowRunning(dialog, hall.id); }, 20000));

    // Yard runs in the service: its row button stops it there.
    rowOf(dialog, yard.id)->startButton()->click();
    EXPECT_TRUE(waitUntil([&] { return !rowRunning(dialog, yard.id); }, 20000));
    EXPECT_TRUE(m_serve.waitForLine(QStringLiteral("zone %1 stopped").arg(yard.id), 20000))
        << m_serve.output().toStdString();
    EXPECT_TRUE(rowRunning(dialog, hall.id));
}

// The window program's services (as it starts them) beside a service that started first: the
// service alone registers the SIP trunk account, the window shows the registration state it reads
// from the service (editor and SIP settings dialog), and when the service ends the window takes
// the trunk over and shows its own state.
TEST_F(ZoneWindowWithService, TheServiceOwnsTheSipTrunkAndTheWindowTakesItOver) {
    QAM_REQUIRE_TOOL("kamailio");
    QAM_REQUIRE_TOOL("kamcmd");
    SipKamailio kamailio(netName(), {{QStringLiteral("zone1"), QStringLiteral("secret")}});
    QString error;
    ASSERT_TRUE(kamailio.start(&error)) << error.toStdString();
    QString said;
    ASSERT_EQ(sh(QStringLiteral("QUORVA_DATA_DIR=%1 %2/quorvactl zone add --name Paging --address "
                                "239.255.91.5:7300 --codec pcmu --sip-trunk on --sip-server 127.0.0.1 "
                                "--sip-account zone1 --sip-password secret")
                     .arg(data(), binDir()),
                 &said),
              0)
        << said.toStdString();
    const int id = said.mid(11).trimmed().toInt();  // "added zone N"
    ASSERT_NO_FATAL_FAILURE(startServe({QStringLiteral("--sip-port"), QStringLiteral("5070")}));
    const QStringList byService{QStringLiteral("sip:zone1@127.0.0.1:5070")};
    ASSERT_TRUE(
        waitUntil([&] { return kamailio.contactsWithoutToken(QStringLiteral("zone1")) == byService; }, 20000))
        << kamailio.locationDump().toStdString();

    // The window program's start-up on the same data folder, its SIP trunk on another port.
    qputenv("QUORVA_DATA_DIR", data().toUtf8());
    ASSERT_EQ(RDPaths::dataDirectory(), data()) << "the data folder was chosen before: run this case in a "
                                                   "process of its own (as ctest does)";
    struct Services {
        Services() { ProcessServices::startDataServices(false, {}, 5080); }
        ~Services() {
            ProcessServices::stopDataServices();
            qunsetenv("QUORVA_DATA_DIR");
        }
    } services;
    auto dialog = std::make_unique<ZoneWindow>(nullptr, ZoneManager::instance());
    dialog->control()->setServicePath(ZoneServiceLink::socketPathFor(data()));
    dialog->show();
    ASSERT_TRUE(waitUntil([&] { return dialog->control()->serviceAnswers(); }, 20000));
    ASSERT_EQ(dialog->editor()->zoneId(), id);
    QLabel* label = dialog->editor()->form()->sipLabel();
    EXPECT_TRUE(waitUntil([&] { return label->text().contains(QStringLiteral("Register Success")); }, 20000))
        << label->text().toStdString();
    EXPECT_FALSE(
        waitUntil([&] { return kamailio.contactsWithoutToken(QStringLiteral("zone1")) != byService; }, 5000))
        << "the window registered the account as well: " << kamailio.locationDump().toStdString();

    QString shown;
    onNextModal([&](QWidget* modal) {
        if (auto* sipDialog = qobject_cast<SipTrunkDialog*>(modal)) {
            shown = sipDialog->stateLabel()->text();
        }
        static_cast<QDialog*>(modal)->reject();
    });
    dialog->editor()->form()->sipButton()->click();
    EXPECT_TRUE(shown.contains(QStringLiteral("Register Success"))) << shown.toStdString();

    // The service ends (and unregisters): the window takes the trunk over.
    EXPECT_EQ(m_serve.terminate(20000), 0) << m_serve.output().toStdString();
    const QStringList byWindow{QStringLiteral("sip:zone1@127.0.0.1:5080")};
    EXPECT_TRUE(
        waitUntil([&] { return kamailio.contactsWithoutToken(QStringLiteral("zone1")) == byWindow; }, 30000))
        << kamailio.locationDump().toStdString();
    EXPECT_TRUE(waitUntil([&] { return label->text().contains(QStringLiteral("Register Success")); }, 20000))
        << label->text().toStdString();
    dialog.reset();
}

// The window program started while its zone database is damaged: it runs, the zone window says the
// zones could not be read and a new zone could not be saved, and the file is left as it is. Once a
// good file is renamed over it, the window lists its zones and its scheduler starts the zone that
// the schedule has playing since midnight.
TEST_F(ZoneWindowWithService, TheWindowStartedOnADamagedDatabaseOpensAGoodOneLater) {
    const QString database = data() + QStringLiteral("/Database/RTP.db");
    const QString good = data() + QStringLiteral("/good.db");
    {
        TestZoneStore store(good);
        ASSERT_NO_FATAL_FAILURE(addZones(store));
        ZoneRecord hall = store.stored(zones[0].id);
        hall.setFlag(ZoneRecord::FlagScheduler, true);
        hall.eventRepeatType = ZoneRecord::RepeatDaily;
        hall.events = QStringLiteral("0;00:00;\n");
        hall.filesLoops = -1;
        ASSERT_TRUE(store.manager()->updateZone(hall));
    }
    QByteArray damaged("SQLite format 3");
    damaged.append(QByteArray(8192, '\x5a'));
    ASSERT_TRUE(writeFile(database, damaged));

    qputenv("QUORVA_DATA_DIR", data().toUtf8());
    ASSERT_EQ(RDPaths::dataDirectory(), data()) << "the data folder was chosen before: run this case in a "
                                                   "process of its own (as ctest does)";
    struct Services {
        Services() { ProcessServices::startDataServices(false, {}, 5080); }
        ~Services() {
            ProcessServices::stopDataServices();
            qunsetenv("QUORVA_DATA_DIR");
        }
    } services;
    auto dialog = std::make_unique<ZoneWindow>(nullptr, ZoneManager::instance());
    dialog->show();
    dialog->onUpdateRtps();
    EXPECT_EQ(toastText(dialog->toast()), QStringLiteral("The zones could not be read"));
    EXPECT_TRUE(dialog->content()->zones().isEmpty());
    {
        ZoneAddDialog add(dialog->control());
        add.show();
        add.form()->nameEdit()->setText(QStringLiteral("Gate"));
        add.form()->addressEdit()->setText(QStringLiteral("239.255.91.9:7300"));
        add.saveButton()->click();
        EXPECT_EQ(toastText(add.toast()), QStringLiteral("The zone could not be saved"));
        EXPECT_TRUE(add.isVisible());
    }
    QTest::qWait(200);
    EXPECT_EQ(fileBytes(database), damaged) << "the damaged file was written to";
    EXPECT_FALSE(ZoneManager::instance()->isRunning(zones[0].id));

    ASSERT_EQ(::rename(QFile::encodeName(good).constData(), QFile::encodeName(database).constData()), 0);
    EXPECT_TRUE(waitUntil([&] { return dialog->content()->zones().size() == 3; }, 30000))
        << "the good file was not opened";
    EXPECT_TRUE(waitUntil([&] { return rowRunning(*dialog, zones[0].id); }, 20000)) << "not started";
    EXPECT_TRUE(zones[0].receiver->waitForPackets(20, 5000));
    EXPECT_EQ(ZoneManager::instance()->runState(zones[0].id).mode, ZoneRunState::ByScheduler);
    dialog.reset();
}
