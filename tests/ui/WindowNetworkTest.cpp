// The main window and its device dialogs against quorva-devsim: the window runs in the host namespace
// inside this process, the simulated devices in the device namespace.

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <functional>

#include "MainWindow.h"
#include "UI/device/DeviceModel.h"
#include "UI/device/DeviceSearchDialog.h"
#include "UI/device/DeviceSettingPanels.h"
#include "UI/device/IpSettingWidget.h"
#include "UI/device/NameSettingDialog.h"
#include "UI/device/NameSettingWidget.h"
#include "UI/kit/CopyableTableView.h"
#include "UI/kit/MediaButton.h"
#include "WindowNetworkFixture.h"
#include "core/RDLog.h"
#include "device/SipSettings.h"

namespace {

using Column = DeviceModel::Column;
using Field = IpSettingWidget::Field;

}  // namespace

TEST_F(WindowNetworkTest, AutomaticSearchListsSupportedDevicesOncePerMacInMacOrder) {
    startDevsim({"--count", "3", "--type", "kB40"});
    startDevsim({"--mac-base", "02:51:b0:00:00:01", "--ip-base", "10.200.0.100", "--type", "Camera"});
    startDevsim({"--mac-base", "02:51:90:00:00:01", "--ip-base", "10.200.0.60", "--type", "nprt60"});
    startDevsim({"--mac-base", mac(2), "--ip-base", ip(2), "--name", "Twin", "--type", "NPRT60"});
    QTemporaryDir dir;
    const QString logPath = dir.filePath("window.log");
    ASSERT_TRUE(openLogFile(logPath));
    openWindow();
    closeLogFile();

    EXPECT_EQ(columnTexts(Column::MacColumn), QStringList({"02:51:90:00:00:01", mac(1), mac(2), mac(3)}));
    EXPECT_EQ(columnTexts(Column::NumberColumn), QStringList({"1", "2", "3", "4"}));
    EXPECT_EQ(cell("02:51:90:00:00:01", Column::IpColumn), "10.200.0.60");
    EXPECT_EQ(cell(mac(3), Column::NameColumn), "Speaker 3");
    EXPECT_EQ(cell(mac(1), Column::VersionColumn), "V2.4.1");

    // Every command frame sent and received went to the log.
    QFile file(logPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString log = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(
        log.contains(QRegularExpression(R"(MainWindow::onSendCommand\) send \{"id":\d+,"method":"search")")))
        << log.toStdString();
    EXPECT_GE(log.count(QRegularExpression(R"(MainWindow::onRecvCommand\) recv \{.*"method":"search")")), 5);
}

// The window logs every device frame (kept 30 days): a search reply carrying the device's login
// password, the SIP accounts sent and read back and a new login password all reach the log with their
// passwords masked and everything else as it was.
TEST_F(WindowNetworkTest, LoggedFramesHoldNoPassword) {
    const QString loginDigest = QStringLiteral("5f4dcc3b5aa765d61d8327deb882cf99");
    startDevsim({"--count", "1", "--attr", "password=" + loginDigest, "--attr", "Secret=" + loginDigest});
    QTemporaryDir dir;
    const QString logPath = dir.filePath("window.log");
    ASSERT_TRUE(openLogFile(logPath));
    openWindow();
    Records found;
    search(found);
    ASSERT_EQ(found.list.size(), 1);
    DeviceRecord* device = found.list.first();
    SipSettings sip0, sip1;
    sip0.account = "1001";
    sip0.password = "sip-pass \"zero\"";
    sip0.serverHost = "10.200.0.1";
    sip1.account = "1002";
    sip1.password = "sip-pass-one";
    sip1.serverHost = "pbx.example";
    EXPECT_EQ(m_client->setSipSettings(device, sip0, sip1), 0);
    SipSettings read0, read1;
    EXPECT_EQ(m_client->getSipSettings(device, read0, read1), 0);
    EXPECT_EQ(read0.password, sip0.password);  // the frames themselves carry them
    EXPECT_EQ(m_client->setAccountPassword(device, "admin", "new-login-digest", "old-login"), 0);
    window.reset();
    closeLogFile();

    QFile file(logPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString log = QString::fromUtf8(file.readAll());
    for (const QString& secret : {loginDigest, QStringLiteral("sip-pass"), QStringLiteral("sip-pass-one"),
                                  QStringLiteral("new-login-digest"), QStringLiteral("old-login")}) {
        EXPECT_FALSE(log.contains(secret)) << secret.toStdString() << " in\n" << log.toStdString();
    }
    // The first log line holding every one of parts.
    const auto line = [&log](const QStringList& parts) {
        for (const QString& each : log.split('\n')) {
            if (std::all_of(parts.cbegin(), parts.cend(),
                            [&each](const QString& p) { return each.contains(p); })) {
                return each;
            }
        }
        return QString();
    };
    const QString reply = line({"recv {", R"("method":"search")"});
    EXPECT_TRUE(reply.contains(R"("password":"***")")) << reply.toStdString();
    EXPECT_TRUE(reply.contains(R"("Secret":"***")")) << reply.toStdString();
    EXPECT_TRUE(reply.contains(R"("account":"admin")")) << reply.toStdString();
    EXPECT_TRUE(reply.contains("\"mac\":\"" + mac(1) + "\"")) << reply.toStdString();
    const QString sent = line({"send {", R"("method":"SetSipSettings")"});
    EXPECT_EQ(sent.count(R"("password" : "***")"), 2) << sent.toStdString();
    EXPECT_TRUE(sent.contains(R"("account" : "1001")")) << sent.toStdString();
    EXPECT_TRUE(sent.contains(R"("serverHost" : "pbx.example")")) << sent.toStdString();
    const QString readBack = line({"recv {", R"("sip0":{)"});
    EXPECT_EQ(readBack.count(R"("password":"***")"), 2) << readBack.toStdString();
    EXPECT_TRUE(readBack.contains(R"("account":"1002")")) << readBack.toStdString();
    const QString account = line({"send {", "SetAccountPassword"});
    EXPECT_TRUE(account.contains(R"("account":"admin", "password":"***"})")) << account.toStdString();
}

TEST_F(WindowNetworkTest, InPlaceRenameReachesTheDeviceOnlyWhenTheNameChanges) {
    qamtest::ChildProcess& devsim = startDevsim({"--count", "2"});
    openWindow();
    ASSERT_EQ(model()->rowCount(), 2);
    const int row = rowOf(mac(1));

    editCell(row, Column::NameColumn, "Speaker 1");         // unchanged: no command
    editCell(row, Column::MacColumn, "02:51:a0:00:00:99");  // MAC edits change nothing
    editCell(row, Column::NameColumn, "");                  // no empty names
    EXPECT_EQ(cell(mac(1), Column::MacColumn), mac(1));

    const QString name = QString::fromUtf8("Foyer \"1\" & Ü 大厅");
    editCell(row, Column::NameColumn, name);
    ASSERT_TRUE(qamtest::waitUntil([&] { return model()->deviceAt(row)->name == name; }, 10000));
    EXPECT_EQ(cell(mac(1), Column::NameColumn), name);
    // Commands go out in order: had the earlier edits sent anything, it would show before this one.
    ASSERT_TRUE(qamtest::waitUntil([&] { return commandLines(devsim, mac(1), "SetName") > 0; }, 5000));
    EXPECT_EQ(commandLines(devsim, mac(1), "SetName"), 1);
    EXPECT_EQ(devsim.output().count("SetMac"), 0);

    rescan();  // the device itself reports the new name
    EXPECT_EQ(cell(mac(1), Column::NameColumn), name);
    EXPECT_EQ(cell(mac(2), Column::NameColumn), "Speaker 2");
}

TEST_F(WindowNetworkTest, SetAllGivesConsecutiveStaticAddresses) {
    startDevsim({"--count", "3"});
    openWindow();
    ASSERT_EQ(model()->rowCount(), 3);
    clickCell(0, Column::IpColumn);
    auto* panel = qobject_cast<IpSettingWidget*>(window->panels()->current());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->edit(Field::IpField)->text(), ip(1));
    EXPECT_EQ(panel->modeBox()->currentText(), "Static");

    const auto fill = [&](const QStringList& values) {
        for (int field = 0; field < IpSettingWidget::FieldCount; ++field) {
            panel->edit(static_cast<Field>(field))->setText(values[field]);
        }
    };
    // No row checked: every device, counting on inside the subnet past its broadcast address and the
    // gateway.
    fill({"192.168.1.253", "192.168.1.1", "255.255.255.0", "8.8.8.8", "8.8.4.4"});
    QTest::mouseClick(panel->setAllButton(), Qt::LeftButton);
    EXPECT_EQ(columnTexts(Column::IpColumn), QStringList({"192.168.1.253", "192.168.1.254", "192.168.1.2"}));
    EXPECT_EQ(columnTexts(Column::GatewayColumn), QStringList(3, "192.168.1.1"));
    EXPECT_EQ(model()->deviceAt(2)->dns2, "8.8.4.4");

    // A subnet too small for three devices: refused before any device changes.
    fill({"192.168.1.5", "192.168.1.6", "255.255.255.252", "8.8.8.8", "8.8.4.4"});
    QTest::mouseClick(panel->setAllButton(), Qt::LeftButton);
    ASSERT_NE(panel->toastLabel(), nullptr);
    EXPECT_TRUE(panel->toastLabel()->text().startsWith("subnet 192.168.1.4/30"))
        << panel->toastLabel()->text().toStdString();
    EXPECT_EQ(columnTexts(Column::IpColumn), QStringList({"192.168.1.253", "192.168.1.254", "192.168.1.2"}));

    // Two rows checked: those two only, in table order.
    clickCell(0, Column::CheckColumn);
    clickCell(2, Column::CheckColumn);
    ASSERT_EQ(model()->checkedDevices().size(), 2);
    fill({"10.200.0.40", "10.200.0.1", "255.255.255.0", "8.8.8.8", "1.1.1.1"});
    QTest::mouseClick(panel->setAllButton(), Qt::LeftButton);
    EXPECT_EQ(columnTexts(Column::IpColumn), QStringList({"10.200.0.40", "192.168.1.254", "10.200.0.41"}));

    rescan();  // what the devices themselves now report
    ASSERT_EQ(model()->rowCount(), 3);
    EXPECT_EQ(cell(mac(1), Column::IpColumn), "10.200.0.40");
    EXPECT_EQ(cell(mac(2), Column::IpColumn), "192.168.1.254");
    EXPECT_EQ(cell(mac(3), Column::IpColumn), "10.200.0.41");
    EXPECT_EQ(cell(mac(2), Column::GatewayColumn), "192.168.1.1");
    EXPECT_EQ(cell(mac(3), Column::GatewayColumn), "10.200.0.1");
}

TEST_F(WindowNetworkTest, DevicesThatRefuseFallSilentOrVanishKeepTheirRecords) {
    qamtest::ChildProcess& devsim = startDevsim({"--count", "3", "--refuse", "2", "--silent", "3"});
    openWindow();
    ASSERT_EQ(model()->rowCount(), 3);
    clickCell(rowOf(mac(1)), Column::NameColumn);
    auto* panel = qobject_cast<NameSettingWidget*>(window->panels()->current());
    ASSERT_NE(panel, nullptr);
    panel->nameEdit()->setText("Hall");
    QTest::mouseClick(panel->setAllButton(), Qt::LeftButton);
    EXPECT_EQ(columnTexts(Column::NameColumn), QStringList({"Hall", "Speaker 2", "Speaker 3"}));
    EXPECT_EQ(commandLines(devsim, mac(3), "SetName"), 1);  // asked, never answered
    EXPECT_EQ(panel->currentDeviceLabel()->text(), "Current Device : Hall");

    // A name too long for a command frame is refused before anything is sent.
    panel->nameEdit()->setText(QString(2000, QChar(0x5927)));
    QTest::mouseClick(panel->setButton(), Qt::LeftButton);
    EXPECT_EQ(model()->deviceAt(rowOf(mac(1)))->name, "Hall");
    EXPECT_EQ(commandLines(devsim, mac(1), "SetName"), 1);

    // The devices disappear between the search and "Set": the dialog gives up after the reply time.
    devsim.terminate(3000);
    panel->nameEdit()->setText("Gone");
    QTest::mouseClick(panel->setButton(), Qt::LeftButton);
    EXPECT_EQ(model()->deviceAt(rowOf(mac(1)))->name, "Hall");

    rescan();  // nothing answers: an empty table and no message
    EXPECT_EQ(model()->rowCount(), 0);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(WindowNetworkTest, ClosingTheSearchCancelsItAndLeavesTheTableEmpty) {
    qamtest::ChildProcess& devsim = startDevsim({"--count", "2"});
    openWindow();
    ASSERT_EQ(model()->rowCount(), 2);
    const int searchesBefore = static_cast<int>(devsim.output().count("search "));
    WhenReady escape(
        [&] {
            return qobject_cast<DeviceSearchDialog*>(QApplication::activeModalWidget()) &&
                   devsim.output().count("search ") > searchesBefore;  // the search frame went out
        },
        [&] { QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Escape); });
    rescan();
    ASSERT_TRUE(escape.fired());
    // A closed search lists nothing.
    EXPECT_EQ(model()->rowCount(), 0);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // The cancel ends with that search: the next one finds every device again.
    rescan();
    EXPECT_EQ(model()->rowCount(), 2);
}

TEST_F(WindowNetworkTest, ClosingASettingDialogStopsAfterTheCurrentDevice) {
    qamtest::ChildProcess& devsim = startDevsim({"--count", "3", "--late", "2=5000"});
    openClient();
    m_client->setCommandTimeout(8000);
    Records found;
    search(found);
    ASSERT_EQ(found.list.size(), 3);
    const QList<DeviceRecord*> devices{found.byMac(mac(1)), found.byMac(mac(2)), found.byMac(mac(3))};

    struct Case {
        const char* how;
        std::function<void(QDialog*)> close;
    } cases[] = {
        {"Escape", [](QDialog* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); }},
        {"close", [](QDialog* dialog) { dialog->close(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        const QString prefix = QString::fromLatin1(c.how);
        const int device2Commands = commandLines(devsim, mac(2), "SetName");
        NameSettingDialog dialog(nullptr, m_client.get());
        dialog.setNames(devices, {prefix + " 1", prefix + " 2", prefix + " 3"});
        WhenReady closer([&] { return commandLines(devsim, mac(2), "SetName") > device2Commands; },
                         [&] { c.close(&dialog); });
        dialog.startWorker();
        EXPECT_EQ(dialog.exec(), QDialog::Rejected);
        ASSERT_TRUE(closer.fired());
        // The wait for device 2 (whose answer would have come within the time limit) was cancelled.
        EXPECT_EQ(m_client->lastFailure(), DeviceClient::Failure::Cancelled);
        EXPECT_EQ(devices[0]->name, prefix + " 1");  // done before the close
        EXPECT_EQ(devices[1]->name, "Speaker 2");    // not confirmed
        EXPECT_EQ(devices[2]->name, "Speaker 3");    // never started
        EXPECT_EQ(commandLines(devsim, mac(3), "SetName"), 0);
    }
}
