// The zone window offscreen on a real SQLite file: the rules between form and record (the address
// checks and questions are in tests/zones/ZoneRulesTest.cpp), list refresh, "Top", "Delete", the add
// dialog, storage failures, a zone running on loopback as the list shows it, and the accessible
// names of every control.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <cmath>

#include "AudioTestSupport.h"
#include "RtpTestReceiver.h"
#include "TestSupport.h"
#include "UI/kit/AudioDeviceList.h"
#include "UI/kit/ClickableLabel.h"
#include "UI/kit/ConfirmDialog.h"
#include "UI/kit/ToastFrame.h"
#include "UI/zones/BellEditor.h"
#include "UI/zones/LevelMeter.h"
#include "UI/zones/PlaylistEditor.h"
#include "UI/zones/ScheduleDialog.h"
#include "UI/zones/SipTrunkDialog.h"
#include "UI/zones/StreamEditor.h"
#include "UI/zones/ZoneAddDialog.h"
#include "UI/zones/ZoneEditor.h"
#include "UI/zones/ZoneForm.h"
#include "UI/zones/ZoneFormRules.h"
#include "UI/zones/ZoneList.h"
#include "UI/zones/ZoneListItem.h"
#include "UI/zones/ZoneWindow.h"
#include "UI/zones/ZoneWindowController.h"
#include "ZoneTestSupport.h"

using namespace zonetest;

namespace {

// Returns an empty string when the toast has no label, so a comparison with an expected message
// fails as a plain mismatch rather than reading through a null label.
QString toastText(ToastFrame* toast) {
    return toast->toastLabel() ? toast->toastLabel()->text() : QString();
}

// Collects zone names in the order the list holds its entries, which is the order the rows are
// shown, so refreshes and "Top" can be checked as a whole sequence.
QStringList listedNames(ZoneWindow& dialog) {
    QStringList names;
    for (const ZoneEntry& entry : dialog.content()->zones()) {
        names << entry.zone.name;
    }
    return names;
}

}  // namespace

// The codec table maps both ways: index 0 gives 14, 1 gives 9, 2 gives 0 and 3 gives 8, while an
// index outside the table such as -1 gives -1.
TEST(ZoneFormRules, CodecSourceAndSipLabelTexts) {
    const int codecs[] = {14, 9, 0, 8};
    for (int index = 0; index < 4; ++index) {
        EXPECT_EQ(ZoneFormRules::codecForIndex(index), codecs[index]);
        EXPECT_EQ(ZoneFormRules::indexForCodec(codecs[index]), index);
    }
    EXPECT_EQ(ZoneFormRules::codecForIndex(-1), -1);
    // formFlags keeps the bits that are not a source and puts in the source bit of the chosen tab:
    // Scheduler|SipTrunk|Files with tab 3 becomes Scheduler|SipTrunk|Sound.
    EXPECT_EQ(ZoneFormRules::formFlags(
                  ZoneRecord::FlagScheduler | ZoneRecord::FlagSipTrunk | ZoneRecord::FlagFiles, 3),
              ZoneRecord::FlagScheduler | ZoneRecord::FlagSipTrunk | ZoneRecord::FlagSound);
    // The tab follows the source bit alone and ignores the scheduler bit, so Stream|Scheduler
    // opens tab 2.
    EXPECT_EQ(ZoneFormRules::tabForFlags(ZoneRecord::FlagStream | ZoneRecord::FlagScheduler), 2);

    // Each case pairs the SIP fields and a registration state with the label expected, showing
    // which parts drop out when a field is empty.
    struct Case {
        const char* server;
        const char* account;
        const char* port;
        const char* state;
        const char* label;
    };
    // Port 5062 is printed but 5060 is not, an empty port drops the ":port" part, an empty state
    // drops the parentheses, and with neither server nor account the label is empty even though a
    // state is given.
    const Case cases[] = {
        {"pbx.local", "2001", "5062", "Register Success", "2001@pbx.local:5062 (Register Success)"},
        {"pbx.local", "2001", "", "", "2001@pbx.local"},
        {"pbx.local", "", "5060", "Registering", "pbx.local (Registering)"},
        {"", "2001", "5060", "", "2001"},
        {"", "", "5060", "Register Failure", ""},
    };
    for (const Case& c : cases) {
        ZoneRecord zone;
        zone.sipServer = QString::fromLatin1(c.server);
        zone.sipAccount = QString::fromLatin1(c.account);
        zone.sipPort = QString::fromLatin1(c.port);
        EXPECT_EQ(ZoneFormRules::sipLabelText(zone, QString::fromLatin1(c.state)),
                  QString::fromLatin1(c.label));
    }
    // Only some state codes have text: 2 and 4 do, while 3 gives an empty string.
    EXPECT_EQ(ZoneFormRules::registrationStateText(2), QStringLiteral("Register Success"));
    EXPECT_EQ(ZoneFormRules::registrationStateText(4), QStringLiteral("Register Failure"));
    EXPECT_EQ(ZoneFormRules::registrationStateText(3), QString());
}

TEST(ZoneForm, RecordKeepsWhatTheFormDoesNotShowAndSetsOneSourceBit) {
    // The stored record fills in values for several tabs plus scheduler, SIP and device fields, so
    // the test can check that record() hands back every field the current tab does not own.
    ZoneRecord stored =
        makeZone(QStringLiteral("Hall"), QStringLiteral("239.255.0.1:6000"),
                 ZoneRecord::FlagStream | ZoneRecord::FlagScheduler | ZoneRecord::FlagSipTrunk);
    // id and sortIndex have no form fields; record() must carry them back so that a save updates
    // the same row at the same list position.
    stored.id = 12;
    stored.sortIndex = 4;
    stored.streamUrl = QStringLiteral("http://radio.example/live");
    stored.soundPath = QStringLiteral("/sounds/bell.mp3");
    stored.soundLoopType = 2;
    stored.soundLoops = 3;
    stored.sipAccount = QStringLiteral("2001");
    stored.events = QStringLiteral("0;08:00;\n");
    stored.eventRepeatType = ZoneRecord::RepeatDaily;
    stored.filesLoops = 5;
    stored.deviceId = QStringLiteral("alsa_input.usb-mic");
    stored.deviceName = QStringLiteral("USB microphone");

    ZoneForm form;
    form.setRecord(stored);
    // Loading a record with the Stream bit opens tab 2.
    EXPECT_EQ(form.sourceTabs()->currentIndex(), 2);
    EXPECT_EQ(form.codecBox()->currentText(), QStringLiteral("MP3"));

    // Switch to the bell tab and edit a little: only the bell bit remains as source.
    form.sourceTabs()->setCurrentIndex(3);
    form.nameEdit()->setText(QStringLiteral("Hall 2"));
    // The address is typed with a fullwidth colon (U+FF1A); record() returns it with an ASCII
    // colon, as checked below.
    form.addressEdit()->setText(QString::fromUtf16(u"239.255.0.9\uFF1A6010"));
    // Codec box index 2 maps to codec 0 through the codec table.
    form.codecBox()->setCurrentIndex(2);
    const ZoneRecord record = form.record();
    EXPECT_EQ(record.id, 12);
    EXPECT_EQ(record.sortIndex, 4);
    EXPECT_EQ(record.name, QStringLiteral("Hall 2"));
    EXPECT_EQ(record.address, QStringLiteral("239.255.0.9:6010"));
    EXPECT_EQ(record.codec, 0);
    // The Stream bit gives way to Sound because the bell tab is current, while Scheduler and
    // SipTrunk stay as stored.
    EXPECT_EQ(record.flags, ZoneRecord::FlagSound | ZoneRecord::FlagScheduler | ZoneRecord::FlagSipTrunk);
    EXPECT_EQ(record.streamUrl, stored.streamUrl);  // the other tabs' values stay stored
    EXPECT_EQ(record.soundPath, stored.soundPath);
    EXPECT_EQ(record.soundLoopType, 2);
    EXPECT_EQ(record.soundLoops, 3);
    EXPECT_EQ(record.filesLoops, 5);  // not shown by the form: kept as stored
    EXPECT_EQ(record.sipAccount, stored.sipAccount);
    EXPECT_EQ(record.events, stored.events);
    EXPECT_EQ(record.eventRepeatType, ZoneRecord::RepeatDaily);
    // No capture device is present: the stored one is kept, not erased.
    EXPECT_EQ(record.deviceId, stored.deviceId);
    EXPECT_EQ(record.deviceName, stored.deviceName);

    // With devices present, the one chosen is stored.
    form.setCaptureDevices({{QStringLiteral("alsa_input.line"), QStringLiteral("Line in"), 0},
                            {QStringLiteral("sink.monitor"), QStringLiteral("Speakers"), 1}});
    // The second device is the monitor entry of type 1; the label inside its picker row is what
    // takes the click.
    ClickableLabel* speakers = form.devicePicker()->items().at(1)->findChild<ClickableLabel*>();
    ASSERT_NE(speakers, nullptr);
    QTest::mouseClick(speakers, Qt::LeftButton);
    QTest::qWait(20);  // the picker answers clicks queued
    const ZoneRecord withDevice = form.record();
    EXPECT_EQ(withDevice.deviceId, QStringLiteral("sink.monitor"));
    EXPECT_EQ(withDevice.deviceName, QStringLiteral("Speakers"));
    EXPECT_EQ(withDevice.deviceType, 1);
}

// Each test gets its own store, so zones and their ids never carry over from one test to the next.
class ZoneWindowTest : public ::testing::Test {
protected:
    TestZoneStore store;
};

TEST_F(ZoneWindowTest, RefreshKeepsTheSelectedZoneAndTopReordersTheStore) {
    // The last makeZone argument is the sort index here, 0 to 2, so the list starts as A, B, C.
    const int a = store.add(
        makeZone(QStringLiteral("A"), QStringLiteral("239.255.0.1:6000"), ZoneRecord::FlagFiles, 0));
    const int b = store.add(
        makeZone(QStringLiteral("B"), QStringLiteral("239.255.0.2:6000"), ZoneRecord::FlagFiles, 1));
    const int c = store.add(
        makeZone(QStringLiteral("C"), QStringLiteral("239.255.0.3:6000"), ZoneRecord::FlagFiles, 2));
    ZoneWindow dialog(nullptr, store.manager());
    ASSERT_EQ(listedNames(dialog), (QStringList{"A", "B", "C"}));
    EXPECT_EQ(dialog.editor()->zoneId(), a);  // the first row is shown at first

    // Clicking a row's name button selects that row and loads its zone into the editor.
    QTest::mouseClick(dialog.content()->items().at(1)->nameButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.editor()->zoneId(), b);

    // A zone stored elsewhere before B: the rows move, B stays selected and shown.
    store.add(makeZone(QStringLiteral("Z"), QStringLiteral("239.255.0.4:6000"), ZoneRecord::FlagFiles, -1));
    // The window learns of the new zone only through this notification and refreshes later, so the
    // test waits for the fourth row.
    store.manager()->notifyChanged();
    ASSERT_TRUE(qamtest::waitUntil([&] { return dialog.content()->zones().size() == 4; }, 5000));
    EXPECT_EQ(listedNames(dialog), (QStringList{"Z", "A", "B", "C"}));
    // B moves from row 1 to row 2 because Z, stored with sort index -1, now sorts first; the
    // selection follows the zone id, not the row number.
    EXPECT_EQ(dialog.content()->currentRow(), 2);
    EXPECT_TRUE(dialog.content()->items().at(2)->isSelected());
    EXPECT_EQ(dialog.editor()->zoneId(), b);

    // "Top" on C: C first, the others after it in list order, stored as 0, 1, 2, 3.
    dialog.content()->setRightClickedRow(3);
    // onClickRightTop acts on the right-clicked row set just before it, not on the current row, so
    // "Top" applies to C in row 3 while B stays selected.
    dialog.content()->onClickRightTop();
    ASSERT_TRUE(qamtest::waitUntil([&] { return listedNames(dialog).first() == "C"; }, 5000));
    EXPECT_EQ(listedNames(dialog), (QStringList{"C", "Z", "A", "B"}));
    // Sort indexes are rewritten for every zone: C 0, Z 1, A 2, B 3, matching the new list order.
    EXPECT_EQ(store.stored(c).sortIndex, 0);
    EXPECT_EQ(store.stored(a).sortIndex, 2);
    EXPECT_EQ(store.stored(b).sortIndex, 3);
    // Reordering leaves the zone in the editor unchanged.
    EXPECT_EQ(dialog.editor()->zoneId(), b);
}

TEST_F(ZoneWindowTest, DeleteAsksFirstAndTheLastZoneLeavesAnEmptyEditor) {
    const int id = store.add(makeZone(QStringLiteral("Only"), QStringLiteral("239.255.0.1:6000")));
    ZoneWindow dialog(nullptr, store.manager());
    ASSERT_EQ(dialog.content()->zones().size(), 1);

    QString asked;
    // onNextModal registers a handler for the next modal widget; it must be set before the call
    // that opens the confirmation, because the values it records are read as soon as that call
    // returns.
    onNextModal([&](QWidget* modal) {
        auto* confirm = qobject_cast<ConfirmDialog*>(modal);
        asked = confirm ? confirm->messageLabel()->text() : QStringLiteral("not a confirmation");
        modal->close();  // answered "no"
    });
    dialog.content()->setRightClickedRow(0);
    dialog.content()->onClickRightDelete();
    EXPECT_EQ(asked, QStringLiteral("Delete zones"));
    // stored() reports id -1 only for a zone no longer in the database, so an equal id here means
    // the cancelled delete kept it.
    EXPECT_EQ(store.stored(id).id, id);

    onNextModal([](QWidget* modal) { qobject_cast<ConfirmDialog*>(modal)->acceptButton()->click(); });
    // The right-clicked row set earlier still points at row 0, so the second call deletes the same
    // zone.
    dialog.content()->onClickRightDelete();
    ASSERT_TRUE(qamtest::waitUntil([&] { return dialog.content()->zones().isEmpty(); }, 5000));
    EXPECT_EQ(store.stored(id).id, -1);
    EXPECT_TRUE(dialog.content()->items().isEmpty());
    // With no zones left, the editor has no zone id and is disabled instead of keeping the deleted
    // zone's fields.
    EXPECT_EQ(dialog.editor()->zoneId(), -1);
    EXPECT_FALSE(dialog.editor()->isEnabled());
}

TEST_F(ZoneWindowTest, SaveRefusesBadInputAndAsksAboutDoubtfulAddresses) {
    const int hall = store.add(makeZone(QStringLiteral("Hall"), QStringLiteral("239.255.0.1:6000")));
    const int yard = store.add(
        makeZone(QStringLiteral("Yard"), QStringLiteral("239.255.0.2:6000"), ZoneRecord::FlagFiles, 1));
    ZoneWindow dialog(nullptr, store.manager());
    dialog.show();
    ZoneForm* form = dialog.editor()->form();
    // Hall is the first row and so the editor's zone; every save below writes to Hall.
    ASSERT_EQ(dialog.editor()->zoneId(), hall);

    struct Refused {
        const char* name;
        const char* address;
        const char* toast;
    };
    // A blank or whitespace-only name is refused first; a host name or an empty address fails the
    // multicast check.
    const Refused refused[] = {
        {"", "239.255.0.1:6000", "Please Input Zone Name"},
        {"   ", "239.255.0.1:6000", "Please Input Zone Name"},
        {"Hall", "hall:6000", "Please input correct Multicast IP"},
        {"Hall", "", "Please input correct Multicast IP"},
    };
    for (const Refused& r : refused) {
        form->nameEdit()->setText(QString::fromLatin1(r.name));
        form->addressEdit()->setText(QString::fromLatin1(r.address));
        EXPECT_FALSE(dialog.editor()->save(false)) << r.address;
        EXPECT_EQ(toastText(dialog.toast()), QString::fromLatin1(r.toast)) << r.name << " " << r.address;
        // A refused save leaves the stored record exactly as before.
        EXPECT_EQ(store.stored(hall).name, QStringLiteral("Hall"));
        EXPECT_EQ(store.stored(hall).address, QStringLiteral("239.255.0.1:6000"));
    }

    // Yard's group and port, or an odd port: asked first; "Cancel" stores nothing, "Ok" stores.
    struct Asked {
        const char* address;
        bool accept;
        const char* question;
    };
    // The first address repeats Yard's group and port, the others use odd port 6001; the odd port
    // appears twice, cancelled and accepted, so both outcomes are checked.
    const Asked asked[] = {
        {"239.255.0.2:6000", false, "\"Yard\" already sends to 239.255.0.2:6000"},
        {"239.255.0.1:6001", false, "6001 is odd"},
        {"239.255.0.1:6001", true, "6001 is odd"},
    };
    for (const Asked& a : asked) {
        form->nameEdit()->setText(QStringLiteral("Hall"));
        form->addressEdit()->setText(QString::fromLatin1(a.address));
        QString question;
        onNextModal([&](QWidget* modal) {
            auto* confirm = qobject_cast<ConfirmDialog*>(modal);
            question = confirm ? confirm->messageLabel()->text() : QString();
            a.accept ? confirm->acceptButton()->click() : confirm->rejectButton()->click();
        });
        // save returns true only when the question is accepted and the record is stored.
        EXPECT_EQ(dialog.editor()->save(false), a.accept) << a.address;
        EXPECT_TRUE(question.contains(QString::fromLatin1(a.question))) << question.toStdString();
        EXPECT_EQ(store.stored(hall).address,
                  a.accept ? QString::fromLatin1(a.address) : QStringLiteral("239.255.0.1:6000"));
    }
    // Questions about Yard's address never change Yard itself.
    EXPECT_EQ(store.stored(yard).address, QStringLiteral("239.255.0.2:6000"));
}

// A database that turned read-only (SQLite refuses every write, as for a file without write
// permission) or whose zone table vanished: every change shows a message, nothing shown is lost.
TEST(ZoneWindowStorage, FailuresShowAMessageAndLoseNothingShown) {
    // breakIt is the SQL run after the window has read the zones; listReadable says whether
    // reading the zones still works after it.
    struct Case {
        const char* name;
        const char* breakIt;
        bool listReadable;
    };
    // query_only makes SQLite refuse writes while reads still succeed; dropping the table makes
    // both writes and reads fail.
    const Case cases[] = {
        {"read-only", "PRAGMA query_only = ON", true},
        {"vanished", "DROP TABLE RTP", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh store for each case keeps the first case's broken database away from the second.
        TestZoneStore store;
        const int hall = store.add(
            makeZone(QStringLiteral("Hall"), QStringLiteral("239.255.0.1:6000"), ZoneRecord::FlagFiles, 0));
        store.add(
            makeZone(QStringLiteral("Yard"), QStringLiteral("239.255.0.2:6000"), ZoneRecord::FlagFiles, 1));
        ZoneWindow dialog(nullptr, store.manager());
        dialog.show();
        ASSERT_EQ(listedNames(dialog), (QStringList{"Hall", "Yard"}));
        // The database is broken only after the list is filled, so every change below meets the
        // failure while the rows are already shown.
        ASSERT_TRUE(store.database().exec(QString::fromLatin1(c.breakIt)));

        // Editing the selected zone.
        dialog.editor()->form()->nameEdit()->setText(QStringLiteral("Hall renamed"));
        EXPECT_FALSE(dialog.editor()->save(false));
        EXPECT_EQ(toastText(dialog.toast()), QStringLiteral("The zone could not be saved"));
        // A failed save keeps the typed name in the form so the user can try again.
        EXPECT_EQ(dialog.editor()->form()->nameEdit()->text(),
                  QStringLiteral("Hall renamed"));  // the edit stays

        // "Top" on Yard.
        dialog.content()->setRightClickedRow(1);
        dialog.content()->onClickRightTop();
        EXPECT_EQ(toastText(dialog.toast()), QStringLiteral("The zone order could not be saved"));

        // "Delete" on Hall, confirmed.
        onNextModal([](QWidget* modal) { qobject_cast<ConfirmDialog*>(modal)->acceptButton()->click(); });
        // The confirmation is accepted, so the failure comes from storage, not from the question.
        dialog.content()->setRightClickedRow(0);
        dialog.content()->onClickRightDelete();
        EXPECT_EQ(toastText(dialog.toast()), QStringLiteral("The zone could not be deleted"));

        // A new zone: the add dialog says so and stays open with what was typed.
        ZoneAddDialog add(dialog.control());
        // The add dialog is built on the window's controller, so it writes through the same broken
        // store.
        add.show();
        add.form()->nameEdit()->setText(QStringLiteral("Gate"));
        add.form()->addressEdit()->setText(QStringLiteral("239.255.0.9:6000"));
        add.saveButton()->click();
        EXPECT_EQ(toastText(add.toast()), QStringLiteral("The zone could not be saved"));
        EXPECT_TRUE(add.isVisible());
        EXPECT_EQ(add.form()->nameEdit()->text(), QStringLiteral("Gate"));

        // Reading again: a read-only database still lists its zones unchanged; a vanished table says
        // so and keeps the list shown, rather than looking empty.
        dialog.onUpdateRtps();
        QTest::qWait(50);  // the notifications queued by the failed changes
        // Rows stay Hall and Yard in both cases: the read-only database still returns them, and a
        // failed read keeps the list already shown.
        EXPECT_EQ(listedNames(dialog), (QStringList{"Hall", "Yard"}));
        if (c.listReadable) {
            EXPECT_EQ(store.stored(hall).name, QStringLiteral("Hall"));
        } else {
            EXPECT_EQ(toastText(dialog.toast()), QStringLiteral("The zones could not be read"));
        }
    }
}

TEST_F(ZoneWindowTest, AddDialogStoresTheNewZoneWithItsScheduleAndSelectsIt) {
    store.add(makeZone(QStringLiteral("Hall"), QStringLiteral("239.255.0.1:6000")));
    ZoneWindow dialog(nullptr, store.manager());
    dialog.show();

    // These flags are set inside nested handlers and checked only after the add dialog has closed.
    bool schedulerStartedChecked = false;
    bool secondOpeningChecked = true;
    QString addToast;
    // Everything in the add dialog happens inside this handler, because it is modal and the add
    // button's click returns only after it closes.
    onNextModal([&](QWidget* modal) {
        auto* add = qobject_cast<ZoneAddDialog*>(modal);
        ASSERT_NE(add, nullptr);
        add->form()->nameEdit()->setText(QStringLiteral("Yard"));
        // A name where an address belongs is refused with a toast and the dialog stays open, so
        // the next steps act on the same dialog.
        add->form()->addressEdit()->setText(QStringLiteral("yard"));
        add->saveButton()->click();  // refused: stays open
        addToast = toastText(add->toast());
        add->form()->addressEdit()->setText(QStringLiteral("239.255.0.8:6008"));
        add->form()->sourceTabs()->setCurrentIndex(2);
        add->form()->streamWidget()->setUrl(QStringLiteral("http://radio.example/live"));
        // First opening of the scheduler: its enable box starts checked; a daily event is added.
        onNextModal([&](QWidget* inner) {
            // Registered before the scheduler button is clicked, since that click opens a second
            // modal dialog on top of the add dialog.
            auto* events = qobject_cast<ScheduleDialog*>(inner);
            schedulerStartedChecked = events->enableBox()->isChecked();
            // The schedule is enabled, daily, with two events; saving it sets the scheduler bit
            // and the events of the new zone.
            events->setValues(true, ZoneRecord::RepeatDaily, QString(),
                              QStringLiteral("0;07:30;\n1;18:00;\n"), QString());
            events->saveButton()->click();
        });
        add->form()->schedulerButton()->click();
        // The SIP dialog opened the first time starts enabled too; cancelled, it changes nothing.
        onNextModal([&](QWidget* inner) {
            // Closing without saving leaves the SipTrunk bit unset, as the stored flags below
            // show.
            secondOpeningChecked = qobject_cast<SipTrunkDialog*>(inner)->enableBox()->isChecked();
            inner->close();
        });
        add->form()->sipButton()->click();
        add->saveButton()->click();
    });
    dialog.content()->addButton()->click();

    EXPECT_EQ(addToast, QStringLiteral("Please input correct Multicast IP"));
    EXPECT_TRUE(schedulerStartedChecked);
    EXPECT_TRUE(secondOpeningChecked);
    ASSERT_EQ(listedNames(dialog), (QStringList{"Hall", "Yard"}));
    // The new zone is placed after Hall and becomes the selected row and the editor's zone.
    EXPECT_EQ(dialog.content()->currentRow(), 1);
    const ZoneRecord yard = store.stored(dialog.editor()->zoneId());
    EXPECT_EQ(yard.name, QStringLiteral("Yard"));
    EXPECT_EQ(yard.address, QStringLiteral("239.255.0.8:6008"));
    EXPECT_EQ(yard.flags, ZoneRecord::FlagStream | ZoneRecord::FlagScheduler);
    EXPECT_EQ(yard.streamUrl, QStringLiteral("http://radio.example/live"));
    EXPECT_EQ(yard.eventRepeatType, ZoneRecord::RepeatDaily);
    EXPECT_EQ(yard.events, QStringLiteral("0;07:30;\n1;18:00;\n"));
    // The add form does not set filesLoops, so a new zone stores -1.
    EXPECT_EQ(yard.filesLoops, -1);
    EXPECT_EQ(yard.codec, 14);  // a new zone starts with the first codec offered, MP3
}

TEST_F(ZoneWindowTest, ARunningZoneShowsItsIconsTimeAndPlayingFile) {
    // The temporary folder holds the generated tone file and removes it when the test ends.
    QTemporaryDir media;
    const QString tone = media.filePath(QStringLiteral("tone.wav"));
    ASSERT_TRUE(qamtest::writeToneWav(tone, {1000.0, 30.0, 8000, 1, 0.5}));
    // The receiver listens on a free loopback port so the packets a zone sends can be counted.
    qamtest::RtpTestReceiver receiver;
    const int port = receiver.startOnFreePort();
    ASSERT_GT(port, 0) << receiver.error().toStdString();

    ZoneRecord hall =
        makeZone(QStringLiteral("Hall"), QStringLiteral("239.255.0.1:6000"), ZoneRecord::FlagFiles, 0);
    ZoneRecord yard =
        makeZone(QStringLiteral("Yard"), QStringLiteral("127.0.0.1:%1").arg(port), ZoneRecord::FlagFiles, 1);
    // Codec 0 is used for the zone sending to the receiver.
    yard.codec = 0;
    yard.setFileList({tone});
    store.add(hall);
    const int yardId = store.add(yard);
    // An IP address without a port passes the window's check but cannot be sent to.
    store.add(makeZone(QStringLiteral("No port"), QStringLiteral("127.0.0.1"), ZoneRecord::FlagFiles, 2));
    // Hall's multicast address is never started; only Yard sends to the receiver.
    ZoneWindow dialog(nullptr, store.manager());
    dialog.show();
    // The editor starts on the first zone the manager lists, Hall, so Yard and "No port" are
    // started from their row buttons.
    ASSERT_EQ(dialog.editor()->zoneId(), store.manager()->zones().first().zone.id);

    // A zone that cannot start: a toast, and its row stays stopped.
    dialog.content()->items().at(2)->startButton()->click();
    // Row 2 is "No port": starting it fails with this toast and its row never switches to running.
    EXPECT_EQ(toastText(dialog.toast()), QStringLiteral("Start rtp multicast failure"));
    EXPECT_FALSE(dialog.content()->items().at(2)->runState().running);

    // Yard is not the zone in the editor: its row button starts it.
    ZoneListItem* row = dialog.content()->items().at(1);
    // A stopped row shows the play icon; running swaps it for pause.
    EXPECT_EQ(row->startIconPath(), QStringLiteral(":/resources/play_gray.png"));
    row->startButton()->click();
    ASSERT_TRUE(
        qamtest::waitUntil([&] { return dialog.content()->items().at(1)->runState().running; }, 5000));
    // Packets at the receiver show that the zone really sends, not only that its row reads
    // running.
    ASSERT_TRUE(receiver.waitForPackets(10, 5000));
    row = dialog.content()->items().at(1);
    EXPECT_EQ(row->startIconPath(), QStringLiteral(":/resources/pause_gray.png"));
    EXPECT_EQ(row->sourceIconPath(), QStringLiteral(":/resources/media_gray.png"));
    // No mode icon is shown because no schedule started the zone.
    EXPECT_EQ(row->modeIconPath(), QString());  // started by the user, not the scheduler
    EXPECT_TRUE(
        qamtest::waitUntil([&] { return row->runningTime()->text() == QStringLiteral("00:01"); }, 5000))
        << row->runningTime()->text().toStdString();

    // Shown in the editor: "Stop" and the playing file in red.
    QTest::mouseClick(row->nameButton(), Qt::LeftButton);
    // Selecting Yard puts it in the editor, which changes the path its row button takes below.
    EXPECT_EQ(dialog.editor()->zoneId(), yardId);
    EXPECT_EQ(dialog.editor()->startButton()->text(), QStringLiteral("Stop"));
    PlaylistEditor* files = dialog.editor()->form()->fileList();
    ASSERT_EQ(files->view()->rowCount(), 1);
    EXPECT_EQ(files->playingIndex(), 0);
    // The file being played is drawn in red.
    EXPECT_EQ(files->view()->item(0, 0)->foreground().color(), QColor(255, 0, 0));

    // Its row button now goes through the editor and stops it.
    row->startButton()->click();
    // Through the editor the manager stops the zone at once, while the row only updates on a later
    // notification, hence the wait below.
    EXPECT_FALSE(store.manager()->isRunning(yardId));
    ASSERT_TRUE(
        qamtest::waitUntil([&] { return !dialog.content()->items().at(1)->runState().running; }, 5000));
    EXPECT_EQ(dialog.content()->items().at(1)->startIconPath(), QStringLiteral(":/resources/play_gray.png"));
    // Stopping clears the source icon as well as restoring play.
    EXPECT_EQ(dialog.content()->items().at(1)->sourceIconPath(), QString());
    EXPECT_EQ(dialog.editor()->startButton()->text(), QStringLiteral("Start"));
    EXPECT_EQ(files->playingIndex(), -1);
    // With nothing playing, playingIndex is -1 and the file is drawn black again.
    EXPECT_EQ(files->view()->item(0, 0)->foreground().color(), QColor(0, 0, 0));
}

// Every control a screen reader reaches is named as its visible English label.
TEST_F(ZoneWindowTest, EveryControlHasItsLabelAsAccessibleName) {
    store.add(makeZone(QStringLiteral("Hall"), QStringLiteral("239.255.0.1:6000")));
    ZoneWindow dialog(nullptr, store.manager());
    ScheduleDialog events;
    SipTrunkDialog sip;
    // The schedule and SIP dialogs stand alone; the add dialog shares the window's controller.
    ZoneAddDialog add(dialog.control());
    for (QWidget* top : {static_cast<QWidget*>(&dialog), static_cast<QWidget*>(&events),
                         static_cast<QWidget*>(&sip), static_cast<QWidget*>(&add)}) {
        // Every button must have a name; a button with text must be named exactly as its text.
        for (QAbstractButton* button : top->findChildren<QAbstractButton*>()) {
            // Hidden buttons, the tab bar's own scroll buttons and the table corner button are
            // left out.
            if (button->isHidden() || button->parent()->inherits("QTabBar") ||
                button->inherits("QTableCornerButton")) {
                continue;  // hidden calendar cells, Qt's own tab arrows and table corner
            }
            EXPECT_FALSE(button->accessibleName().isEmpty())
                << top->metaObject()->className() << ": " << button->metaObject()->className() << " \""
                << button->text().toStdString() << "\"";
            if (!button->text().isEmpty()) {
                EXPECT_EQ(button->accessibleName(), button->text()) << top->metaObject()->className();
            }
        }
        for (QWidget* field : top->findChildren<QWidget*>()) {
            // Only line edits and combo boxes are checked as fields.
            if (qobject_cast<QLineEdit*>(field) || qobject_cast<QComboBox*>(field)) {
                // A time edit is a QAbstractSpinBox holding its own line edit, as an editable
                // combo box does; those inner edits are skipped because the outer widget carries
                // the name.
                if (field->parent() && (field->parent()->inherits("QComboBox") ||
                                        field->parent()->inherits("QAbstractSpinBox"))) {
                    continue;  // the edit inside a combo box or time edit
                }
                EXPECT_FALSE(field->accessibleName().isEmpty())
                    << top->metaObject()->className() << ": " << field->metaObject()->className();
            }
        }
    }
    // Labelled fields carry their label's text.
    ZoneForm* form = dialog.editor()->form();
    EXPECT_EQ(form->nameEdit()->accessibleName(), QStringLiteral("Zone Name"));
    EXPECT_EQ(form->addressEdit()->accessibleName(), QStringLiteral("Multicast IP"));
    EXPECT_EQ(form->codecBox()->accessibleName(), QStringLiteral("Audio Codec"));
    EXPECT_EQ(sip.edit(SipTrunkDialog::Expire)->accessibleName(), QStringLiteral("Expire Time"));
    EXPECT_EQ(dialog.content()->items().at(0)->startButton()->accessibleName(), QStringLiteral("Start"));
    // A row's name button is named after its zone.
    EXPECT_EQ(dialog.content()->items().at(0)->nameButton()->accessibleName(), QStringLiteral("Hall"));
}

// The rows of running zones show the peak each zone sends, measured by the engine: two zones with
// tones of different loudness run at once, and each row shows its own.
TEST_F(ZoneWindowTest, RunningRowsShowTheLevelTheirZoneSends) {
    struct Case {
        const char* name;
        double amplitude;
    };
    // Two zones, each sending a tone of its own amplitude to its own receiver.
    const Case cases[] = {{"Loud", 0.5}, {"Quiet", 0.06}};
    QTemporaryDir media;
    // One receiver per zone, held in the vector for the whole test so each keeps listening on its
    // port.
    std::vector<std::unique_ptr<qamtest::RtpTestReceiver>> receivers;
    int sortIndex = 0;
    for (const Case& c : cases) {
        const QString tone = media.filePath(QString::fromLatin1(c.name) + QStringLiteral(".wav"));
        ASSERT_TRUE(qamtest::writeToneWav(tone, {800.0, 30.0, 8000, 1, c.amplitude}));
        receivers.push_back(std::make_unique<qamtest::RtpTestReceiver>());
        const int port = receivers.back()->startOnFreePort();
        ASSERT_GT(port, 0) << receivers.back()->error().toStdString();
        ZoneRecord zone = makeZone(QString::fromLatin1(c.name), QStringLiteral("127.0.0.1:%1").arg(port),
                                   ZoneRecord::FlagFiles, sortIndex++);
        zone.codec = 0;
        zone.setFileList({tone});
        store.add(zone);
    }
    ZoneWindow dialog(nullptr, store.manager());
    dialog.show();
    // Waiting until the window is exposed makes isVisibleTo reflect the shown layout.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    for (ZoneListItem* row : dialog.content()->items()) {
        EXPECT_FALSE(row->levelMeter()->isVisibleTo(&dialog)) << "a stopped zone shows no level";
    }
    // Started by their row buttons; the first is in the editor, the second is not.
    for (int row = 0; row < 2; ++row) {
        // Row 0's button goes through the editor, row 1's starts its zone directly, so both paths
        // are covered.
        dialog.content()->items().at(row)->startButton()->click();
        ASSERT_TRUE(
            qamtest::waitUntil([&] { return dialog.content()->items().at(row)->runState().running; }, 5000));
    }
    for (const auto& receiver : receivers) {
        ASSERT_TRUE(receiver->waitForPackets(20, 5000));
    }
    for (int row = 0; row < 2; ++row) {
        // The expected peak in dB: amplitude 0.5 gives about -6.0 dB, 0.06 about -24.4 dB.
        const double expectedDb = 20.0 * std::log10(cases[row].amplitude);
        double shownDb = -100.0;
        const bool near = qamtest::waitUntil(
            [&] {
                LevelMeter* meter = dialog.content()->items().at(row)->levelMeter();
                // -100 dB stands for a zero peak, so log10 is never taken of zero.
                shownDb = meter->peak() > 0 ? 20.0 * std::log10(meter->peak()) : -100.0;
                // Passes once the meter has a known level within 2 dB of the tone's amplitude.
                return meter->isLevelKnown() && std::abs(shownDb - expectedDb) < 2.0;
            },
            10000);
        EXPECT_TRUE(near) << cases[row].name << ": shows " << shownDb << " dB, sends " << expectedDb << " dB";
        LevelMeter* meter = dialog.content()->items().at(row)->levelMeter();
        EXPECT_TRUE(meter->isVisibleTo(&dialog));
        // The meter's integer value is the peak mapped through scaleOf, multiplied by maximum and
        // rounded.
        EXPECT_EQ(meter->value(), qRound(LevelMeter::scaleOf(meter->peak()) * meter->maximum()));
        EXPECT_EQ(meter->accessibleName(), QStringLiteral("Level"));
    }

    // The quiet zone stops: its row shows no level, the loud one still does.
    dialog.content()->items().at(1)->startButton()->click();
    // Row 1 is Quiet; stopping it must not affect Loud.
    ASSERT_TRUE(
        qamtest::waitUntil([&] { return !dialog.content()->items().at(1)->runState().running; }, 5000));
    EXPECT_FALSE(dialog.content()->items().at(1)->levelMeter()->isVisibleTo(&dialog));
    // Stopping resets the peak to zero, not only hides the meter.
    EXPECT_EQ(dialog.content()->items().at(1)->levelMeter()->peak(), 0.0f);
    QTest::qWait(300);  // a few more level reports
    // Loud sends at amplitude 0.5, so its peak stays above 0.3 while it runs.
    EXPECT_GT(dialog.content()->items().at(0)->levelMeter()->peak(), 0.3f);

    // Hidden, the window stops asking for levels.
    dialog.hide();
    // Hiding the window makes its controller stop watching levels.
    EXPECT_FALSE(dialog.control()->isWatching());
}
