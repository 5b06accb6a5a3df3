// The source editors offscreen: the playlist's drops, insertion, "Top" and "Delete", files that are
// not audio, a stream that does not open, the bell editor's demo list, the SIP settings dialog, and
// the capture devices of a real (private) sound server.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "AudioTestSupport.h"
#include "PulseTestServer.h"
#include "TestSupport.h"
#include "UI/kit/AudioDeviceList.h"
#include "UI/zones/BellEditor.h"
#include "UI/zones/PlaylistEditor.h"
#include "UI/zones/SipTrunkDialog.h"
#include "UI/zones/StreamEditor.h"
#include "UI/zones/ZoneForm.h"

using namespace qamtest;

namespace {

// A folder of short tone files made for the test.
class ToneFolder {
public:
    // Writes name -> seconds as MP3 (sox) or, for other suffixes, plain bytes that are no audio.
    bool add(const QString& name, double seconds) {
        // The path is remembered under the bare name, so tests ask for files by name and never
        // build paths themselves.
        const QString path = m_dir.filePath(name);
        m_paths[name] = path;
        // Only a name ending in ".mp3" (any case) with a positive length gets a real tone.
        // "notes.mp3" with 0 seconds falls through, which gives a file named like audio that holds
        // none.
        if (name.endsWith(QLatin1String(".mp3"), Qt::CaseInsensitive) && seconds > 0) {
            return soxTone(path, {880.0, seconds, 22050, 1, 0.3});
        }
        // Both branches return whether the file was written, so callers can ASSERT_TRUE on add().
        return writeFile(path, QByteArray("not audio at all"));
    }
    // A name never added gives an empty QString.
    QString path(const QString& name) const { return m_paths.value(name); }
    QString folder() const { return m_dir.path(); }

private:
    // QTemporaryDir removes the folder and every tone in it when the ToneFolder is destroyed.
    QTemporaryDir m_dir;
    QMap<QString, QString> m_paths;
};

// Keeps only the file names, with their order and duplicates, so the expected lists need no
// temporary folder in them.
QStringList names(const QStringList& paths) {
    QStringList result;
    for (const QString& path : paths) {
        result << QFileInfo(path).fileName();
    }
    return result;
}

// Sends a drag-enter with the given URLs straight to the editor and reports whether its handler
// accepted it. The URLs never have to exist, because only the drop's data is judged.
bool dragAccepted(PlaylistEditor& list, const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent event(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&list, &event);
    return event.isAccepted();
}

}  // namespace

TEST(ZoneEditors, PlaylistAcceptsDropsOfMp3FilesOnly) {
    PlaylistEditor list;
    const auto file = [](const char* path) { return QUrl::fromLocalFile(QString::fromLatin1(path)); };
    // One drag: the URLs, whether the editor must accept them, and a label printed when the check
    // fails.
    struct Case {
        QList<QUrl> urls;
        bool accepted;
        const char* what;
    };
    const Case cases[] = {
        {{file("/music/a.mp3")}, true, "one mp3"},
        {{file("/music/a.mp3"), file("/music/b.mp3")}, true, "two mp3"},
        {{file("/music/a.mp3"), file("/music/b.wav")}, false, "a mix is refused as a whole"},
        {{file("/music/A.MP3")}, false, "suffix in capitals"},
        {{file("/music/a.mp3.txt")}, false, "other suffix"},
        {{QUrl(QStringLiteral("http://radio.example/a.mp3"))}, false, "not a local file"},
        {{}, false, "no files"},
    };
    // The same editor gets every case in turn; each is judged by its own drag-enter alone.
    for (const Case& c : cases) {
        EXPECT_EQ(dragAccepted(list, c.urls), c.accepted) << c.what;
    }
}

TEST(ZoneEditors, PlaylistInsertsAfterTheSelectedRowMovesAndDeletes) {
    // The tones are written with sox, so the test needs that tool.
    QAM_REQUIRE_TOOL("sox");
    ToneFolder tones;
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3", "d.mp3"}) {
        ASSERT_TRUE(tones.add(QString::fromLatin1(name), 1.5));
    }
    ASSERT_TRUE(tones.add(QStringLiteral("notes.mp3"), 0));  // named .mp3, holds no audio

    PlaylistEditor list;
    QSignalSpy messages(&list, &PlaylistEditor::message);
    // A 1.5 s tone shows as "00:01": the duration cell holds whole seconds only.
    list.setFiles({tones.path("a.mp3"), tones.path("b.mp3")});
    EXPECT_EQ(list.view()->item(0, 1)->text(), QStringLiteral("00:01"));
    EXPECT_EQ(list.view()->item(1, 0)->text(), QStringLiteral("b.mp3"));
    EXPECT_EQ(list.view()->item(1, 0)->toolTip(), tones.path("b.mp3"));

    // No row selected: appended. Row 0 selected: inserted after it, in the order given.
    list.addFiles({tones.path("c.mp3")});
    // Trace: after c is appended the list is a,b,c. With row 0 selected, d goes in after a,
    // notes.mp3 is refused, and b follows d, giving a,d,b,b,c. A duplicate b is accepted.
    list.selectRow(0);
    list.addFiles({tones.path("d.mp3"), tones.path("notes.mp3"), tones.path("b.mp3")});
    EXPECT_EQ(names(list.files()), (QStringList{"a.mp3", "d.mp3", "b.mp3", "b.mp3", "c.mp3"}));
    // The refused file yields exactly one message, and it names that file.
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.first().first().toString().contains(QStringLiteral("notes.mp3")));

    // A drop goes through the same insertion.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(tones.path("c.mp3"))});
    // Row -1 clears the selection, so the drop appends: six files, ending in c.
    list.selectRow(-1);
    ASSERT_TRUE(dragAccepted(list, data.urls()));
    // The drop shares `data` with the drag-enter above, and `data` lives on the stack to outlast
    // both events.
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&list, &drop);
    EXPECT_EQ(names(list.files()).last(), QStringLiteral("c.mp3"));
    EXPECT_EQ(list.files().size(), 6);

    // The list is a,d,b,b,c,c, and row 4 is the first c. "Top" moves it to row 0, and the
    // selection follows it. Deleting row 2 (d) then gives c,a,b,b,c.
    list.selectRow(4);
    list.onClickTopFile();
    EXPECT_EQ(names(list.files()), (QStringList{"c.mp3", "a.mp3", "d.mp3", "b.mp3", "b.mp3", "c.mp3"}));
    EXPECT_EQ(list.selectedRow(), 0);
    list.selectRow(2);
    list.onClickDeleteFile();
    EXPECT_EQ(names(list.files()), (QStringList{"c.mp3", "a.mp3", "b.mp3", "b.mp3", "c.mp3"}));

    // The row playing is red, the others black; a stored file that vanished stays listed.
    list.setFiles({tones.path("a.mp3"), QStringLiteral("/gone/away.mp3")});
    // Both cells of the playing row turn red; the others stay black.
    list.updatePlayingFile(1);
    EXPECT_EQ(list.view()->item(1, 0)->foreground().color(), QColor(255, 0, 0));
    EXPECT_EQ(list.view()->item(1, 1)->foreground().color(), QColor(255, 0, 0));
    EXPECT_EQ(list.view()->item(0, 0)->foreground().color(), QColor(0, 0, 0));
    EXPECT_EQ(list.view()->item(1, 1)->text(), QStringLiteral("--:--"));
    EXPECT_EQ(list.files().size(), 2);
}

TEST(ZoneEditors, AStreamThatDoesNotOpenIsReported) {
    StreamEditor stream;
    QSignalSpy messages(&stream, &StreamEditor::message);
    // With an empty URL the click does not start a test.
    stream.playButton()->click();  // no URL: nothing to listen to
    EXPECT_FALSE(stream.isTesting());

    // A local address where no server is expected to answer, so the open must fail.
    stream.setUrl(QStringLiteral("http://127.0.0.1:9/nothing-listens-here.mp3"));
    stream.playButton()->click();
    // The test starts at once and the button reads "Stop" before the failure arrives. The wait
    // allows up to 15 s for the message.
    EXPECT_TRUE(stream.isTesting());
    EXPECT_EQ(stream.playButton()->text(), QStringLiteral("Stop"));
    ASSERT_TRUE(waitUntil([&] { return !messages.isEmpty(); }, 15000));
    EXPECT_EQ(messages.first().first().toString(), QStringLiteral("Live radio streaming open fail"));
    EXPECT_FALSE(stream.isTesting());
    // After the failure the button is back to "Listen" and the URL typed is kept.
    EXPECT_EQ(stream.playButton()->text(), QStringLiteral("Listen"));
    EXPECT_EQ(stream.url(), QStringLiteral("http://127.0.0.1:9/nothing-listens-here.mp3"));
}

TEST(ZoneEditors, BellEditorListsTheSoundsFolderAndReadsItsFields) {
    QAM_REQUIRE_TOOL("sox");
    ToneFolder sounds;
    // The files are added out of name order. "a bell" still comes first below, so the demo list is
    // sorted by name, and the .wav file is left out.
    ASSERT_TRUE(sounds.add(QStringLiteral("b chime.mp3"), 2.2));
    ASSERT_TRUE(sounds.add(QStringLiteral("a bell.mp3"), 1.2));
    ASSERT_TRUE(sounds.add(QStringLiteral("c.wav"), 0));  // only mp3 files are listed

    BellEditor bell;
    bell.loadDemoList(sounds.folder());
    ASSERT_EQ(bell.demoFiles().size(), 2);
    EXPECT_EQ(bell.demoFiles().first(), sounds.folder() + "/a bell.mp3");
    // Column 1 shows the name without its suffix. Column 2 shows whole seconds: 2.2 s gives
    // "00:02".
    EXPECT_EQ(bell.demoTable()->item(0, 1)->text(), QStringLiteral("a bell"));
    EXPECT_EQ(bell.demoTable()->item(1, 2)->text(), QStringLiteral("00:02"));
    // Until a file is picked, the label holds a prompt instead of a path.
    EXPECT_EQ(bell.pathLabel()->text(), QStringLiteral("Please select bell ringing file"));

    // The button in column 3 of row 1 picks "b chime.mp3", and the label then shows its full path.
    qobject_cast<QPushButton*>(bell.demoTable()->cellWidget(1, 3))->click();
    EXPECT_EQ(bell.soundPath(), sounds.folder() + "/b chime.mp3");
    EXPECT_EQ(bell.pathLabel()->text(), bell.soundPath());

    // Loop type radio, the texts typed into duration and loops, and the numbers the editor must
    // read back.
    struct Case {
        int type;
        const char* duration;
        const char* loops;
        int readDuration;
        int readLoops;
    };
    // Empty or non-numeric texts read as 0. In the second case "" and "x" both give 0.
    const Case cases[] = {{0, "30", "2", 30, 2}, {1, "", "x", 0, 0}, {2, "5", "12", 5, 12}};
    for (const Case& c : cases) {
        // Each case sets the radio first, then both texts, and reads all three back.
        bell.loopButton(c.type)->setChecked(true);
        bell.durationEdit()->setText(QString::fromLatin1(c.duration));
        bell.loopsEdit()->setText(QString::fromLatin1(c.loops));
        EXPECT_EQ(bell.soundLoopType(), c.type);
        EXPECT_EQ(bell.soundDuration(), c.readDuration);
        EXPECT_EQ(bell.soundLoops(), c.readLoops);
    }

    // A missing folder: an empty list and, once shown, a message.
    BellEditor lost;
    QSignalSpy messages(&lost, &BellEditor::message);
    // A missing folder leaves the list empty at load. The message is held until the editor is
    // shown, and later shows do not repeat it.
    lost.loadDemoList(sounds.folder() + "/missing");
    EXPECT_TRUE(lost.demoFiles().isEmpty());
    EXPECT_EQ(lost.demoTable()->rowCount(), 0);
    lost.show();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.first().first().toString().contains(QStringLiteral("missing")));
    lost.hide();
    lost.show();
    EXPECT_EQ(messages.size(), 1);  // said once
}

TEST(ZoneEditors, SipDialogFillsDefaultsAndEnablesItsFields) {
    SipTrunkDialog dialog;
    ZoneRecord zone;
    zone.sipServer = QStringLiteral("pbx.local");
    zone.sipAccount = QStringLiteral("2001");
    zone.sipPassword = QStringLiteral("secret");
    // The record leaves port, expire and proxy port empty, so the dialog fills 5060, 360 and 5060.
    dialog.setRecord(zone, true);
    EXPECT_EQ(dialog.edit(SipTrunkDialog::Port)->text(), QStringLiteral("5060"));
    EXPECT_EQ(dialog.edit(SipTrunkDialog::Expire)->text(), QStringLiteral("360"));
    EXPECT_EQ(dialog.edit(SipTrunkDialog::ProxyPort)->text(), QStringLiteral("5060"));
    EXPECT_TRUE(dialog.edit(SipTrunkDialog::Server)->isEnabled());
    EXPECT_FALSE(dialog.edit(SipTrunkDialog::ProxyServer)->isEnabled());  // proxy "Disable"

    // Proxy index 1 turns the proxy on, which enables its server field.
    dialog.proxyBox()->setCurrentIndex(1);
    EXPECT_TRUE(dialog.edit(SipTrunkDialog::ProxyServer)->isEnabled());
    dialog.edit(SipTrunkDialog::ProxyServer)->setText(QStringLiteral("proxy.local"));
    // applyTo returns a record with the dialog's fields and sets FlagSipTrunk while enabled. The
    // expire text "360" also parses to 360 seconds.
    const ZoneRecord saved = dialog.applyTo(zone);
    EXPECT_TRUE(saved.hasFlag(ZoneRecord::FlagSipTrunk));
    EXPECT_EQ(saved.sipExpire, QStringLiteral("360"));
    EXPECT_EQ(saved.sipExpireSeconds(), 360);
    EXPECT_EQ(saved.sipPort, QStringLiteral("5060"));
    EXPECT_EQ(saved.sipProxyEnable, 1);
    EXPECT_EQ(saved.sipProxyServer, QStringLiteral("proxy.local"));
    EXPECT_EQ(saved.sipPassword, QStringLiteral("secret"));

    // Unchecking "enable" greys every field, proxy included, and applyTo then clears FlagSipTrunk.
    dialog.enableBox()->setChecked(false);
    EXPECT_FALSE(dialog.edit(SipTrunkDialog::Server)->isEnabled());
    EXPECT_FALSE(dialog.proxyBox()->isEnabled());
    EXPECT_FALSE(dialog.edit(SipTrunkDialog::ProxyServer)->isEnabled());
    EXPECT_FALSE(dialog.applyTo(zone).hasFlag(ZoneRecord::FlagSipTrunk));

    // The registration state is shown exactly as given.
    dialog.setRegistrationState(QStringLiteral("Register Failure"));
    EXPECT_EQ(dialog.stateLabel()->text(), QStringLiteral("Register Failure"));
}

TEST(ZoneEditors, AudioSourceTabListsTheSoundServersDevices) {
    PulseTestServer pulse;
    // The devices come from the test sound server, so the test needs it running.
    QAM_REQUIRE_PULSE(pulse);
    ZoneForm form;
    ZoneRecord zone;
    zone.id = 3;
    zone.name = QStringLiteral("Desk");
    zone.flags = ZoneRecord::FlagFiles;
    // The stored device is one the test server offers, so it must show as selected once the list
    // fills.
    zone.deviceId = QStringLiteral("qam_sine");
    form.setRecord(zone);
    form.sourceTabs()->setCurrentIndex(1);  // shown: asks the sound server
    QStringList ids;
    for (const AudioDeviceListItem* item : form.devicePicker()->items()) {
        ids << item->device().id;
    }
    EXPECT_TRUE(ids.contains(QStringLiteral("qam_sine"))) << ids.join(',').toStdString();
    EXPECT_TRUE(ids.contains(QStringLiteral("qam_sink"))) << ids.join(',').toStdString();
    EXPECT_EQ(form.devicePicker()->selectedId(), QStringLiteral("qam_sine"));  // the stored one

    for (AudioDeviceListItem* item : form.devicePicker()->items()) {
        if (item->device().id == QStringLiteral("qam_sink")) {
            // A click on a device's label selects that device.
            QTest::mouseClick(item->findChild<ClickableLabel*>(), Qt::LeftButton);
        }
    }
    // A short pause lets the click's handling finish before the record is read.
    QTest::qWait(20);
    const ZoneRecord record = form.record();
    EXPECT_EQ(record.deviceId, QStringLiteral("qam_sink"));
    EXPECT_EQ(record.deviceName, QStringLiteral("Test_Speaker"));
    EXPECT_EQ(record.deviceType, 1);  // played sound, captured in loopback
    // Picking a device makes the flags exactly FlagDevice: the FlagFiles set above is gone.
    EXPECT_EQ(record.flags, ZoneRecord::FlagDevice);
}
