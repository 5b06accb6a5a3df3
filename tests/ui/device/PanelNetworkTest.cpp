// The SIP, RTP, volume, system and firmware panels of the main window against quorva-devsim: every
// panel reads and writes real devices with "Set" and "Set All", devices that refuse keep their values,
// and the firmware run ends with a summary that names the device that refused.

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>

#include "UI/device/AudioSettingWidget.h"
#include "UI/device/DeviceSettingPanels.h"
#include "UI/device/FirmwareSummaryDialog.h"
#include "UI/device/RtpSettingWidget.h"
#include "UI/device/SipSettingWidget.h"
#include "UI/device/TestSettingWidget.h"
#include "UI/device/VersionSettingDialog.h"
#include "UI/device/VersionSettingWidget.h"
#include "UI/kit/ConfirmDialog.h"
#include "WindowNetworkFixture.h"
#include "device/DeviceActions.h"

namespace {

using Column = DeviceModel::Column;
using SipField = SipSettingWidget::Field;

class PanelNetworkTest : public WindowNetworkTest {
protected:
    // Sets account and password of every listed device from the system panel.
    void setAccounts(const QString& account, const QString& password) {
        auto* system = openPanel<TestSettingWidget>(0, Column::SystemColumn);
        ASSERT_NE(system, nullptr);
        system->accountEdit()->setText(account);
        system->passwordEdit()->setText(password);
        QTest::mouseClick(system->loginSetAllButton(), Qt::LeftButton);
    }
    // Answers the firmware summary when it comes up: its headline and its lines.
    struct SummaryReader {
        QString headline;
        QStringList lines;
        WhenReady ready{
            [] { return qobject_cast<FirmwareSummaryDialog*>(QApplication::activeModalWidget()) != nullptr; },
            [this] {
                auto* dialog = qobject_cast<FirmwareSummaryDialog*>(QApplication::activeModalWidget());
                headline = dialog->headlineLabel()->text();
                lines = dialog->details()->toPlainText().split('\n');
                QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
            }};
    };
    // The panel of column after a click on row's cell (its read, if any, has run).
    template <typename Panel>
    Panel* openPanel(int row, int column) {
        clickCell(row, column);
        return qobject_cast<Panel*>(window->panels()->current());
    }
    void checkRows(const QList<int>& rows) {
        for (int row = 0; row < model()->rowCount(); ++row) {
            model()->setData(model()->index(row, Column::CheckColumn), rows.contains(row),
                             DeviceModel::CheckedRole);
        }
    }
    // True when the simulator's output comes to hold text exactly count times (its output is read
    // as it arrives, so a line may show a moment after the reply that followed it).
    static bool printed(qamtest::ChildProcess& devsim, const QString& text, int count) {
        const auto lines = [&] { return static_cast<int>(devsim.output().count(text)); };
        qamtest::waitUntil([&] { return lines() >= count; }, 5000);
        return lines() == count;
    }
    static bool seen(qamtest::ChildProcess& devsim, const QString& mac, const QString& method, int count) {
        return printed(devsim, mac + " " + method, count);
    }
};

}  // namespace

TEST_F(PanelNetworkTest, SipAndRtpPanelsReadTheDeviceAndWriteWithSetAndSetAll) {
    qamtest::ChildProcess& devsim = startDevsim({"--count", "3", "--refuse", "3"});
    openWindow();
    ASSERT_EQ(model()->rowCount(), 3);

    // SIP: the panel shows what the device holds (factory accounts), then "Set" writes account 1.
    auto* sip = openPanel<SipSettingWidget>(rowOf(mac(1)), Column::SipColumn);
    ASSERT_NE(sip, nullptr);
    EXPECT_EQ(sip->device(), model()->deviceAt(rowOf(mac(1))));
    EXPECT_TRUE(seen(devsim, mac(1), "GetSipSettings", 1));
    EXPECT_EQ(sip->edit(0, SipField::ServerPortField)->text(), "5060");
    EXPECT_EQ(sip->edit(1, SipField::ExpireTimeField)->text(), "3600");
    sip->edit(0, SipField::UserNameField)->setText("1001");
    sip->edit(0, SipField::ServerHostField)->setText("pbx.example");
    sip->protocolBox(0)->setCurrentIndex(1);  // TCP
    QTest::mouseClick(sip->setButton(), Qt::LeftButton);
    EXPECT_EQ(cell(mac(1), Column::SipColumn), "1001@pbx.example");
    EXPECT_EQ(cell(mac(2), Column::SipColumn), "");

    // "Set All" with rows 2 and 3 checked: account 2 complete, account 1 without a host.
    sip = openPanel<SipSettingWidget>(rowOf(mac(2)), Column::SipColumn);
    ASSERT_NE(sip, nullptr);
    checkRows({rowOf(mac(2)), rowOf(mac(3))});
    sip->edit(0, SipField::UserNameField)->setText("2001");
    sip->edit(1, SipField::UserNameField)->setText("3001");
    sip->edit(1, SipField::ServerHostField)->setText("backup.example");
    QTest::mouseClick(sip->setAllButton(), Qt::LeftButton);
    EXPECT_EQ(cell(mac(2), Column::SipColumn), "3001@backup.example");
    EXPECT_EQ(cell(mac(3), Column::SipColumn), "");  // refused: keeps its old summary
    EXPECT_EQ(cell(mac(1), Column::SipColumn), "1001@pbx.example");
    EXPECT_TRUE(seen(devsim, mac(3), "SetSipSettings", 1));

    // RTP: entries 1 and 3 written to every device (none checked): the column shows entry 3.
    checkRows({});
    auto* rtp = openPanel<RtpSettingWidget>(rowOf(mac(1)), Column::RtpColumn);
    ASSERT_NE(rtp, nullptr);
    EXPECT_EQ(rtp->entryEdit(0)->text(), "");
    rtp->entryEdit(0)->setText("239.1.1.1:5004");
    rtp->entryEdit(1)->setText("239.2.2.2");
    rtp->entryEdit(2)->setText("239.3.3.3:6000");
    QTest::mouseClick(rtp->setAllButton(), Qt::LeftButton);
    EXPECT_EQ(cell(mac(1), Column::RtpColumn), "239.3.3.3:6000");
    EXPECT_EQ(cell(mac(2), Column::RtpColumn), "239.3.3.3:6000");
    EXPECT_EQ(cell(mac(3), Column::RtpColumn), "");

    // What the devices themselves report afterwards.
    rescan();
    EXPECT_EQ(cell(mac(1), Column::SipColumn), "1001@pbx.example");
    EXPECT_EQ(cell(mac(2), Column::SipColumn), "3001@backup.example");
    EXPECT_EQ(cell(mac(2), Column::RtpColumn), "239.3.3.3:6000");
    EXPECT_EQ(cell(mac(3), Column::RtpColumn), "");
    sip = openPanel<SipSettingWidget>(rowOf(mac(1)), Column::SipColumn);
    ASSERT_NE(sip, nullptr);
    EXPECT_EQ(sip->protocolBox(0)->currentText(), "TCP");
    EXPECT_EQ(sip->edit(0, SipField::UserNameField)->text(), "1001");
    rtp = openPanel<RtpSettingWidget>(rowOf(mac(2)), Column::RtpColumn);
    ASSERT_NE(rtp, nullptr);
    EXPECT_EQ(rtp->device(), model()->deviceAt(rowOf(mac(2))));
    EXPECT_EQ(rtp->entryEdit(0)->text(), "239.1.1.1:5004");
    EXPECT_EQ(rtp->entryEdit(1)->text(), "239.2.2.2");
    EXPECT_EQ(rtp->entryEdit(3)->text(), "");
}

TEST_F(PanelNetworkTest, VolumesAreSetOnTheTargetsAndTheTestSoundChangesNothing) {
    qamtest::ChildProcess& devsim = startDevsim({"--count", "3"});
    openWindow();
    ASSERT_EQ(model()->rowCount(), 3);
    auto* audio = openPanel<AudioSettingWidget>(rowOf(mac(2)), Column::VolumeColumn);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->microphoneSlider()->value(), 50);  // what the search reported
    EXPECT_EQ(audio->audioValueLabel()->text(), " : 80");

    audio->microphoneSlider()->setValue(35);
    audio->audioSlider()->setValue(90);
    QTest::mouseClick(audio->setButton(), Qt::LeftButton);
    EXPECT_EQ(columnTexts(Column::VolumeColumn), QStringList({"50,80", "35,90", "50,80"}));

    audio->microphoneSlider()->setValue(50);
    audio->audioSlider()->setValue(60);
    audio->autoMuteBox()->setChecked(true);
    QTest::mouseClick(audio->setAllButton(), Qt::LeftButton);
    EXPECT_EQ(columnTexts(Column::VolumeColumn), QStringList(3, "50,60"));
    for (int i : {1, 2, 3}) {
        EXPECT_EQ(model()->deviceAt(rowOf(mac(i)))->autoMute(), 1);
    }
    EXPECT_TRUE(printed(devsim, "mic 50 out 60 automute 1", 3));

    // The test sound: from the panel for its device, from the play icon for any row, checked or not.
    QTest::mouseClick(audio->playButton(), Qt::LeftButton);
    EXPECT_TRUE(seen(devsim, mac(2), "PlayVolume", 1));
    clickCell(rowOf(mac(3)), Column::PlayColumn);
    EXPECT_TRUE(seen(devsim, mac(3), "PlayVolume", 1));
    EXPECT_EQ(commandLines(devsim, mac(1), "PlayVolume"), 0);
    EXPECT_EQ(window->panels()->current(), audio);  // the play icon leaves the panel as it is
    EXPECT_EQ(audio->device(), model()->deviceAt(rowOf(mac(2))));
    EXPECT_EQ(columnTexts(Column::VolumeColumn), QStringList(3, "50,60"));

    rescan();
    EXPECT_EQ(columnTexts(Column::VolumeColumn), QStringList(3, "50,60"));
}

TEST_F(PanelNetworkTest, AccountRestoreAndRebootReachTheirDevices) {
    qamtest::ChildProcess& devsim = startDevsim({"--count", "3"});
    openWindow();
    ASSERT_EQ(model()->rowCount(), 3);
    auto* system = openPanel<TestSettingWidget>(rowOf(mac(1)), Column::SystemColumn);
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(system->accountEdit()->text(), "admin");

    // The device gets the digest as its password; the record keeps the digest, never the typed text.
    system->accountEdit()->setText("installer");
    system->passwordEdit()->setText("secret");
    QTest::mouseClick(system->loginSetAllButton(), Qt::LeftButton);
    for (int i : {1, 2, 3}) {
        const DeviceRecord* record = model()->deviceAt(rowOf(mac(i)));
        EXPECT_EQ(record->account(), "installer");
        EXPECT_EQ(record->password(), "5ebe2294ecd0e0f08eab7690d2a6ee69");  // MD5 of "secret"
    }
    EXPECT_TRUE(printed(devsim, "account \"installer\"", 3));
    EXPECT_EQ(columnTexts(Column::SystemColumn), QStringList(3, "installer"));

    // "Restore all" asks first, naming three devices; declining sends nothing.
    QString asked;
    const auto answer = [&](bool accept) {
        return std::make_unique<WhenReady>(
            [] { return qobject_cast<ConfirmDialog*>(QApplication::activeModalWidget()) != nullptr; },
            [&asked, accept] {
                auto* question = qobject_cast<ConfirmDialog*>(QApplication::activeModalWidget());
                asked = question->messageLabel()->text();
                QTest::mouseClick(accept ? question->acceptButton() : question->rejectButton(),
                                  Qt::LeftButton);
            });
    };
    auto declined = answer(false);
    QTest::mouseClick(system->restoreSetAllButton(), Qt::LeftButton);
    ASSERT_TRUE(declined->fired());
    EXPECT_EQ(asked, "Restore the factory settings of 3 devices? They lose their configuration.");
    auto accepted = answer(true);
    QTest::mouseClick(system->restoreSetButton(), Qt::LeftButton);
    ASSERT_TRUE(accepted->fired());
    EXPECT_EQ(asked, "Restore the factory settings of 1 device? It loses its configuration.");
    EXPECT_TRUE(seen(devsim, mac(1), "ResetDefault", 1));
    EXPECT_TRUE(printed(devsim, "ResetDefault", 1));

    // Reboot asks nothing; with one row checked "Reboot all" reboots that one.
    checkRows({rowOf(mac(3))});
    QTest::mouseClick(system->rebootSetAllButton(), Qt::LeftButton);
    EXPECT_TRUE(seen(devsim, mac(3), "reboot", 1));
    EXPECT_TRUE(printed(devsim, " reboot ", 1));

    rescan();  // the restored device is back to its factory account
    EXPECT_EQ(cell(mac(1), Column::SystemColumn), "admin");
    EXPECT_EQ(cell(mac(2), Column::SystemColumn), "installer");
}

TEST_F(PanelNetworkTest, FirmwareSummaryNamesTheDeviceThatRefused) {
    // Devices configured over their web interface.
    qamtest::ChildProcess& devsim =
        startDevsim({"--onvif", "3", "--assign-addresses", "--refuse", "2", "--name", "<b>Hall</b> %n"});
    openWindow();
    ASSERT_EQ(model()->rowCount(), 3);
    setAccounts("installer", "secret");  // the upload logs in with what the system panel stored

    auto* firmware = openPanel<VersionSettingWidget>(rowOf(mac(1)), Column::VersionColumn);
    ASSERT_NE(firmware, nullptr);
    firmware->setInactivityTimeout(20000);
    QTest::mouseClick(firmware->setAllButton(), Qt::LeftButton);
    ASSERT_NE(firmware->toastLabel(), nullptr);
    EXPECT_EQ(firmware->toastLabel()->text(), "Please input upgrade server address");

    QTemporaryDir folder;
    const QString path = folder.filePath("fw-2.0.bin");
    ASSERT_TRUE(qamtest::writeFile(path, QByteArray(4000, '\x33')));
    firmware->fileEdit()->setText(path);
    SummaryReader summary;
    QTest::mouseClick(firmware->setAllButton(), Qt::LeftButton);
    ASSERT_TRUE(summary.ready.fired());
    EXPECT_EQ(summary.headline, "2 of 3 devices upgraded");
    ASSERT_EQ(summary.lines.size(), 3) << summary.lines.join('\n').toStdString();
    // Device names as they are, markup and all.
    EXPECT_EQ(summary.lines[0], QStringLiteral("<b>Hall</b> 1 (%1, %2): done").arg(ip(1), mac(1)));
    EXPECT_TRUE(summary.lines[1].startsWith(
        QStringLiteral("<b>Hall</b> 2 (%1, %2): login refused").arg(ip(2), mac(2))))
        << summary.lines[1].toStdString();
    EXPECT_EQ(summary.lines[2], QStringLiteral("<b>Hall</b> 3 (%1, %2): done").arg(ip(3), mac(3)));
    EXPECT_TRUE(printed(devsim, "firmware received: fw-2.0.bin (4000 bytes)", 2));
    EXPECT_FALSE(devsim.output().contains(mac(2) + " firmware received")) << devsim.output().toStdString();
}

TEST_F(PanelNetworkTest, ClosingTheFirmwareRunAbortsTheDeviceInProgressAndSaysSo) {
    // Device 2 answers its web requests only after 30 s.
    qamtest::ChildProcess& devsim = startDevsim({"--onvif", "3", "--assign-addresses", "--late", "2=30000"});
    openWindow();
    ASSERT_EQ(model()->rowCount(), 3);
    setAccounts("installer", "secret");
    auto* firmware = openPanel<VersionSettingWidget>(rowOf(mac(1)), Column::VersionColumn);
    ASSERT_NE(firmware, nullptr);
    firmware->setInactivityTimeout(60000);  // only the close may end device 2's wait
    QTemporaryDir folder;
    const QString path = folder.filePath("fw-2.1.bin");
    ASSERT_TRUE(qamtest::writeFile(path, QByteArray(2000, '\x44')));
    firmware->fileEdit()->setText(path);

    const QString loginOfDevice2 = mac(2) + " http POST /cgi-bin/CGI?login";
    WhenReady closer(
        [&] {
            return qobject_cast<VersionSettingDialog*>(QApplication::activeModalWidget()) &&
                   devsim.output().contains(loginOfDevice2);
        },
        [] { QApplication::activeModalWidget()->close(); });
    SummaryReader summary;
    QTest::mouseClick(firmware->setAllButton(), Qt::LeftButton);
    ASSERT_TRUE(closer.fired());
    ASSERT_TRUE(summary.ready.fired());
    EXPECT_EQ(summary.headline, "1 of 3 devices upgraded");
    ASSERT_EQ(summary.lines.size(), 3);
    EXPECT_TRUE(summary.lines[0].endsWith(": done")) << summary.lines[0].toStdString();
    EXPECT_TRUE(summary.lines[1].contains(": cancelled")) << summary.lines[1].toStdString();
    EXPECT_TRUE(summary.lines[2].endsWith(": cancelled - not attempted")) << summary.lines[2].toStdString();
    EXPECT_FALSE(devsim.output().contains(mac(3) + " http POST /cgi-bin/CGI?login"));
    EXPECT_TRUE(printed(devsim, "firmware received: fw-2.1.bin (2000 bytes)", 1));
}
