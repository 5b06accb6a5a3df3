// The zone editor and the zone list against records the command line can make but the form does not
// show (a playlist played once, a zone that only answers SIP calls, raw flag bits, a codec the combo
// does not offer): saving stores only what the user changed, edits made by another program are shown,
// and the list's context menu acts on the zone that was right-clicked even after the list reloaded.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include "TestSupport.h"
#include "UI/kit/ConfirmDialog.h"
#include "UI/kit/ToastFrame.h"
#include "UI/zones/ZoneEditor.h"
#include "UI/zones/ZoneForm.h"
#include "UI/zones/ZoneFormRules.h"
#include "UI/zones/ZoneList.h"
#include "UI/zones/ZoneListItem.h"
#include "UI/zones/ZoneWindow.h"
#include "ZoneTestSupport.h"
#include "zones/ZoneRules.h"

using namespace zonetest;

namespace {

// Every stored field, one "column=value" per line, so that a difference names its column.
std::string fieldsOf(const ZoneRecord& z) {
    QStringList f;
    const auto add = [&f](const char* name, const QVariant& value) {
        f << QStringLiteral("%1=%2").arg(QLatin1String(name), value.toString());
    };
    add("id", z.id);
    add("sortIndex", z.sortIndex);
    add("name", z.name);
    add("address", z.address);
    add("codec", z.codec);
    add("files", z.files);
    add("filesLoops", z.filesLoops);
    add("deviceId", z.deviceId);
    add("deviceName", z.deviceName);
    add("deviceType", z.deviceType);
    add("streamUrl", z.streamUrl);
    add("sipServer", z.sipServer);
    add("sipPort", z.sipPort);
    add("sipAccount", z.sipAccount);
    add("sipAuthId", z.sipAuthId);
    add("sipPassword", z.sipPassword);
    add("sipName", z.sipName);
    add("sipExpire", z.sipExpire);
    add("sipProxyEnable", z.sipProxyEnable);
    add("sipProxyServer", z.sipProxyServer);
    add("sipProxyPort", z.sipProxyPort);
    add("soundLoopType", z.soundLoopType);
    add("soundPath", z.soundPath);
    add("soundDuration", z.soundDuration);
    add("soundLoops", z.soundLoops);
    add("eventRepeatType", z.eventRepeatType);
    add("eventRepeat", z.eventRepeat);
    add("eventTime", z.eventTime);
    add("events", z.events);
    add("flags", QStringLiteral("0x%1").arg(z.flags, 0, 16));
    add("talkChime", z.talkChime);
    add("announceText", z.announceText);
    add("announceVoice", z.announceVoice);
    return f.join(QLatin1Char('\n')).toStdString();
}

QString toastText(ToastFrame* toast) {
    return toast->toastLabel() ? toast->toastLabel()->text() : QString();
}

// The names in the list, in its order: "A,B,C".
std::string listedNames(ZoneWindow& dialog) {
    QStringList names;
    for (const ZoneEntry& entry : dialog.content()->zones()) {
        names << entry.zone.name;
    }
    return names.join(QLatin1Char(',')).toStdString();
}

void selectZone(ZoneWindow& dialog, int id) {
    for (int row = 0; row < dialog.content()->zones().size(); ++row) {
        if (dialog.content()->zones().at(row).zone.id == id) {
            QTest::mouseClick(dialog.content()->items().at(row)->nameButton(), Qt::LeftButton);
        }
    }
}

// A right click on a row, as the mouse gives it: the row's context menu opens.
void rightClick(ZoneWindow& dialog, int row) {
    ZoneListItem* item = dialog.content()->items().at(row);
    const QPoint inside(5, 5);
    QContextMenuEvent event(QContextMenuEvent::Mouse, inside, item->mapToGlobal(inside));
    QApplication::sendEvent(item, &event);
}

QAction* menuAction(ZoneWindow& dialog, const QString& text) {
    for (QAction* action : dialog.content()->contextMenu()->actions()) {
        if (action->text() == text) {
            return action;
        }
    }
    return nullptr;
}

// Records the form shows only in part, each as the command line stores them.
QList<ZoneRecord> partlyShownZones() {
    ZoneRecord once =
        makeZone(QStringLiteral("Played once"), QStringLiteral("127.0.0.1:6000"), ZoneRecord::FlagFiles,
                 0);                                                // Start: loopback
    once.files = QStringLiteral("/music/a.mp3\n\n/music/b.mp3\n");  // an empty line, kept as stored
    once.filesLoops = 0;

    ZoneRecord sipOnly = makeZone(QStringLiteral("Calls only"), QStringLiteral("239.255.0.2:6000"),
                                  ZoneRecord::FlagSipTrunk, 1);
    sipOnly.sipServer = QStringLiteral("10.0.0.5");
    sipOnly.sipPort = QStringLiteral("5062");
    sipOnly.sipAccount = QStringLiteral("2001");
    sipOnly.sipPassword = QStringLiteral("pbx-secret");
    sipOnly.sipExpire = QStringLiteral("600");

    ZoneRecord raw = makeZone(QStringLiteral("Raw bits"), QStringLiteral("239.255.0.3:6000"),
                              ZoneRecord::FlagStream | ZoneRecord::FlagScheduler | 0x1000 | 0x20000, 2);
    raw.codec = 11;  // L16 mono: not offered by the combo
    raw.streamUrl = QStringLiteral(" http://radio.example/live ");
    raw.soundLoopType = 7;
    raw.soundDuration = 12;
    raw.deviceId = QStringLiteral("alsa_input.absent");
    raw.deviceName = QStringLiteral("Absent microphone");
    raw.deviceType = 1;
    raw.eventRepeatType = ZoneRecord::RepeatWeekly;
    raw.eventRepeat = QStringLiteral("1;3;");
    raw.events = QStringLiteral("0;08:00;\n");

    ZoneRecord twoSources = makeZone(QStringLiteral("Two sources"), QStringLiteral("239.255.0.4:6000"),
                                     ZoneRecord::FlagFiles | ZoneRecord::FlagSound, 3);
    twoSources.soundPath = QStringLiteral("/sounds/bell.mp3");
    twoSources.setFileList({QStringLiteral("/music/c.mp3")});
    // A chime no longer in the sounds folder; line ends the text box would turn into '\n'.
    ZoneRecord spoken = makeZone(QStringLiteral("Spoken"), QStringLiteral("239.255.0.5:6000"),
                                 ZoneRecord::FlagAnnouncement | ZoneRecord::FlagScheduler, 4);
    spoken.talkChime = QStringLiteral("Retired chime.mp3");
    spoken.announceText = QStringLiteral("Doors close\r\nin five minutes ");
    spoken.announceVoice = QStringLiteral("en-us");
    return {once, sipOnly, raw, twoSources, spoken};
}

}  // namespace

// Saved untouched (the editor's "Save", the list's forced "Save"), a record stays as stored; after
// one change, only that change is stored.
TEST(ZoneEditorRecord, SavingStoresOnlyWhatTheUserChanged) {
    for (const ZoneRecord& made : partlyShownZones()) {
        SCOPED_TRACE(made.name.toStdString());
        TestZoneStore store;
        const int id = store.add(made);
        ASSERT_GE(id, 0);
        const ZoneRecord original = store.stored(id);
        ZoneWindow dialog(nullptr, store.manager());
        dialog.show();
        selectZone(dialog, id);
        ASSERT_EQ(dialog.editor()->zoneId(), id);

        dialog.editor()->saveButton()->click();
        EXPECT_EQ(fieldsOf(store.stored(id)), fieldsOf(original)) << "saved untouched";
        dialog.content()->saveButton()->click();
        EXPECT_EQ(fieldsOf(store.stored(id)), fieldsOf(original)) << "forced save, untouched";

        dialog.editor()->form()->nameEdit()->setText(made.name + QStringLiteral(" renamed"));
        dialog.editor()->saveButton()->click();
        ZoneRecord expected = original;
        expected.name = made.name + QStringLiteral(" renamed");
        EXPECT_EQ(fieldsOf(store.stored(id)), fieldsOf(expected)) << "one change";
        EXPECT_EQ(toastText(dialog.toast()).toStdString(), "");

        // "Start" saves first, the same way.
        if (made.address.startsWith(QStringLiteral("127."))) {
            dialog.editor()->form()->nameEdit()->setText(made.name + QStringLiteral(" started"));
            dialog.editor()->startButton()->click();
            expected.name = made.name + QStringLiteral(" started");
            EXPECT_EQ(fieldsOf(store.stored(id)), fieldsOf(expected)) << "saved by Start";
            store.manager()->stopZone(id);
        }

        // A click on the tab shown chooses it as the one source; every other bit stays.
        QTabWidget* tabs = dialog.editor()->form()->sourceTabs();
        const int shownTab = tabs->currentIndex();
        QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(shownTab).center());
        dialog.editor()->saveButton()->click();
        expected.flags = ZoneFormRules::withSource(original.flags, shownTab);
        EXPECT_EQ(fieldsOf(store.stored(id)), fieldsOf(expected)) << "shown source clicked";

        // Another tab chosen.
        tabs->setCurrentIndex(3);
        dialog.editor()->saveButton()->click();
        expected.flags = (original.flags & ~ZoneRules::kSourceMask) | ZoneRecord::FlagSound;
        EXPECT_EQ(fieldsOf(store.stored(id)), fieldsOf(expected)) << "source chosen";
    }
}

// A change made by another program (the command line) shows in the editor when the list reloads;
// when the user is editing, the edit stays, and saving stores it on top of the other change.
TEST(ZoneEditorRecord, ChangesMadeElsewhereAreShownAndKeptBesideTheUsersEdit) {
    QTemporaryDir data;
    ASSERT_TRUE(QDir().mkpath(data.filePath(QStringLiteral("Database"))));
    TestZoneStore store(data.filePath(QStringLiteral("Database/RTP.db")));
    const int id = store.add(partlyShownZones().first());
    ZoneWindow dialog(nullptr, store.manager());
    dialog.show();
    ASSERT_EQ(dialog.editor()->zoneId(), id);
    ZoneForm* form = dialog.editor()->form();

    const auto quorvactl = [&](const QStringList& arguments) {
        qamtest::ChildProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QUORVA_DATA_DIR"), data.path());
        process.setEnvironment(environment);
        EXPECT_TRUE(process.start(qamtest::binDir() + QStringLiteral("/quorvactl"), arguments));
        EXPECT_EQ(process.waitForExit(20000), 0) << process.errors().toStdString();
    };

    quorvactl({"zone", "update", QString::number(id), "--name", "Renamed elsewhere", "--codec", "pcma"});
    dialog.onUpdateRtps();  // as on the manager's or the service's change notification
    EXPECT_EQ(form->nameEdit()->text().toStdString(), "Renamed elsewhere");
    EXPECT_EQ(form->codecBox()->currentText().toStdString(), "PCMA");
    EXPECT_EQ(store.stored(id).filesLoops, 0);

    // The user types an address; meanwhile the command line renames the zone again.
    form->addressEdit()->setText(QStringLiteral("239.255.0.7:6000"));
    quorvactl({"zone", "update", QString::number(id), "--name", "Renamed twice"});
    dialog.onUpdateRtps();
    EXPECT_EQ(form->addressEdit()->text().toStdString(), "239.255.0.7:6000");  // the edit stays
    dialog.editor()->saveButton()->click();
    const ZoneRecord stored = store.stored(id);
    EXPECT_EQ(stored.name.toStdString(), "Renamed twice");
    EXPECT_EQ(stored.address.toStdString(), "239.255.0.7:6000");
    EXPECT_EQ(stored.codec, 8);
    EXPECT_EQ(stored.filesLoops, 0);
}

// "Delete" and "Top" act on the zone that was right-clicked, by its id, though the list reloaded
// between the right click and the choice; a zone that is gone by then is named as gone, and nothing
// else is deleted.
TEST(ZoneListMenu, ActsOnTheRightClickedZoneAfterTheListReloaded) {
    TestZoneStore store;
    const int a = store.add(
        makeZone(QStringLiteral("A"), QStringLiteral("239.255.0.1:6000"), ZoneRecord::FlagFiles, 0));
    const int b = store.add(
        makeZone(QStringLiteral("B"), QStringLiteral("239.255.0.2:6000"), ZoneRecord::FlagFiles, 1));
    const int c = store.add(
        makeZone(QStringLiteral("C"), QStringLiteral("239.255.0.3:6000"), ZoneRecord::FlagFiles, 2));
    ZoneWindow dialog(nullptr, store.manager());
    dialog.show();
    ASSERT_EQ(listedNames(dialog), "A,B,C");
    const auto confirmNext = [] {
        onNextModal([](QWidget* modal) {
            auto* confirm = qobject_cast<ConfirmDialog*>(modal);
            ASSERT_NE(confirm, nullptr);
            confirm->acceptButton()->click();
        });
    };

    // B right-clicked; a zone stored elsewhere moves every row down before "Delete" is chosen.
    rightClick(dialog, 1);
    store.add(makeZone(QStringLiteral("Z"), QStringLiteral("239.255.0.4:6000"), ZoneRecord::FlagFiles, -1));
    dialog.onUpdateRtps();
    ASSERT_EQ(listedNames(dialog), "Z,A,B,C");
    confirmNext();
    menuAction(dialog, QStringLiteral("Delete"))->trigger();
    ASSERT_TRUE(qamtest::waitUntil([&] { return dialog.content()->zones().size() == 3; }, 5000));
    EXPECT_EQ(listedNames(dialog), "Z,A,C");
    EXPECT_EQ(store.stored(b).id, -1);
    EXPECT_EQ(store.stored(a).id, a);

    // "Top" on C, right-clicked before the list changed.
    rightClick(dialog, 2);
    store.add(makeZone(QStringLiteral("Y"), QStringLiteral("239.255.0.5:6000"), ZoneRecord::FlagFiles, -2));
    dialog.onUpdateRtps();
    ASSERT_EQ(listedNames(dialog), "Y,Z,A,C");
    menuAction(dialog, QStringLiteral("Top"))->trigger();
    ASSERT_TRUE(qamtest::waitUntil([&] { return listedNames(dialog) != "Y,Z,A,C"; }, 5000));
    EXPECT_EQ(listedNames(dialog), "C,Y,Z,A");

    // A right-clicked, then deleted by another program before "Delete" is chosen: nothing is asked
    // and nothing deleted; the user hears that it is gone.
    rightClick(dialog, 3);
    ASSERT_TRUE(store.database().deleteZone(a));
    dialog.onUpdateRtps();
    bool asked = false;
    onNextModal(
        [&](QWidget* modal) {
            asked = true;
            modal->close();
        },
        500);
    menuAction(dialog, QStringLiteral("Delete"))->trigger();
    QTest::qWait(600);
    EXPECT_FALSE(asked);
    EXPECT_EQ(toastText(dialog.toast()).toStdString(), "The zone was deleted meanwhile");
    EXPECT_EQ(listedNames(dialog), "C,Y,Z");

    // C right-clicked; deleted elsewhere while the question is open: after "Ok" nothing else goes.
    rightClick(dialog, 0);
    onNextModal([&](QWidget* modal) {
        ASSERT_TRUE(store.database().deleteZone(c));
        store.manager()->notifyChanged();
        QTest::qWait(100);  // the list reloads under the open question
        qobject_cast<ConfirmDialog*>(modal)->acceptButton()->click();
    });
    menuAction(dialog, QStringLiteral("Delete"))->trigger();
    EXPECT_EQ(toastText(dialog.toast()).toStdString(), "The zone was deleted meanwhile");
    ASSERT_TRUE(qamtest::waitUntil([&] { return listedNames(dialog) == "Y,Z"; }, 5000))
        << listedNames(dialog);
}
