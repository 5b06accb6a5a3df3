// The SIP, RTP, volume and system panels without a network: what their inputs show and send, the rows
// that fold away, the volume labels, the confirmation before a factory reset and the account inputs
// of ONVIF devices. Without a device client every read and write fails at once and no record changes.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>

#include "PanelTestFixture.h"
#include "TestSupport.h"
#include "UI/device/AudioSettingWidget.h"
#include "UI/device/RtpSettingWidget.h"
#include "UI/device/SipSettingWidget.h"
#include "UI/device/TestSettingWidget.h"
#include "UI/kit/ConfirmDialog.h"
#include "core/RDLocalize.h"
#include "device/DeviceRecord.h"

namespace {

using SipPanelTest = PanelTest<SipSettingWidget>;
using RtpPanelTest = PanelTest<RtpSettingWidget>;
using AudioPanelTest = PanelTest<AudioSettingWidget>;
using TestPanelTest = PanelTest<TestSettingWidget>;
using SipField = SipSettingWidget::Field;

// What a screen reader reads of a label: markup is read as its text, so this shows what is drawn.
QString readAloud(QWidget* widget) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    // A widget with no accessible interface reads as an empty string, so a check that expects a
    // name then fails instead of dereferencing null.
    return face ? face->text(QAccessible::Name) : QString();
}

// Builds one account whose protocol and proxy status are passed through untouched, in any case and
// with any spaces, so the cases below can feed the panel values it has to normalise. The tag marks
// every text field: tag "one" gives "one-user", "one-auth", "one-pw", "one Display" and
// "one.pbx.example".
SipSettings account(const char* protocol, const char* proxyStatus, const QString& tag) {
    SipSettings sip;
    sip.protocol = QString::fromLatin1(protocol);
    sip.proxyStatus = QString::fromLatin1(proxyStatus);
    // Every text field different, so that two swapped fields show.
    sip.account = tag + "-user";
    sip.authName = tag + "-auth";
    sip.password = tag + "-pw";
    sip.displayName = tag + " Display";
    sip.serverHost = tag + ".pbx.example";
    // The numeric fields are digit strings and the same for every tag, so they pass the digit-only
    // inputs and only the tagged fields tell two accounts apart.
    sip.serverPort = "5060";
    sip.proxyServer = tag + ".proxy.example";
    sip.proxyPort = "5070";
    sip.expires = "3600";
    return sip;
}

// Answers the next modal question with accept or reject; keeps the text it asked.
class QuestionAnswerer {
public:
    // Queues a zero-delay timer on m_context; it fires at the next turn of the event loop, which,
    // once a click opens a modal question, runs inside that question's own loop. Build the
    // answerer before the click. If no ConfirmDialog is modal when the timer fires, it does
    // nothing and asked stays empty.
    explicit QuestionAnswerer(bool accept) {
        QTimer::singleShot(0, &m_context, [this, accept] {
            // activeModalWidget can be any modal widget or null; the cast leaves anything that is
            // not a ConfirmDialog unanswered.
            auto* question = qobject_cast<ConfirmDialog*>(QApplication::activeModalWidget());
            if (!question) {
                return;
            }
            // The question's exact text is kept, so a test can check the device count and the
            // singular or plural wording.
            asked = question->messageLabel()->text();
            QTest::mouseClick(accept ? question->acceptButton() : question->rejectButton(), Qt::LeftButton);
        });
    }
    // Empty when no ConfirmDialog was up, which is how the cases below show that no question was
    // asked.
    QString asked;

private:
    QObject m_context;  // the answer is dropped with the answerer
};

}  // namespace

TEST_F(SipPanelTest, AccountsShowAndComeBackFieldForField) {
    // The read failed (no device client): the groups are emptied rather than showing another device's
    // accounts.
    EXPECT_EQ(panel->toastLabel() ? panel->toastLabel()->text() : QString(),
              "The settings could not be read from the device");
    EXPECT_EQ(panel->edit(1, SipField::ServerHostField)->text(), "");
    dropToast();

    // Each case gives the raw protocol and proxy status, what the combo boxes show, and what
    // accountFromInputs sends back. Case is ignored and spaces are trimmed ("Udp" and " 1 " give
    // UDP and Enable). An empty or unknown protocol ("", "sctp") falls back to UDP. Any proxy
    // status but "1" ("", "2", "yes") shows Disable and is sent as "0". The protocol is sent in
    // lower case, so "TLS" goes back as "tls".
    struct Case {
        const char* protocol;
        const char* proxyStatus;
        const char* protocolShown;
        const char* proxyShown;
        const char* protocolSent;
        const char* proxySent;
    } cases[] = {
        {"tcp", "1", "TCP", "Enable", "tcp", "1"},   {"TLS", "0", "TLS", "Disable", "tls", "0"},
        {"Udp", " 1 ", "UDP", "Enable", "udp", "1"}, {"", "", "UDP", "Disable", "udp", "0"},
        {"sctp", "2", "UDP", "Disable", "udp", "0"}, {"tcp", "yes", "TCP", "Disable", "tcp", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.protocol << " / " << c.proxyStatus);
        const SipSettings first = account(c.protocol, c.proxyStatus, "one");
        // The second account is already in normal form and is shown again in every case, so a
        // change to account 0 that leaked into account 1 would show.
        const SipSettings second = account("udp", "0", "two");
        panel->showAccount(0, first);
        panel->showAccount(1, second);
        EXPECT_EQ(panel->protocolBox(0)->currentText(), c.protocolShown);
        EXPECT_EQ(panel->proxyBox(0)->currentText(), c.proxyShown);
        EXPECT_EQ(panel->edit(0, SipField::UserNameField)->text(), "one-user");
        EXPECT_EQ(panel->edit(0, SipField::DisplayNameField)->text(), "one Display");
        // Only the protocol and the proxy status differ from what was shown: every text field must
        // come back exactly as given.
        SipSettings expected = first;
        expected.protocol = c.protocolSent;
        expected.proxyStatus = c.proxySent;
        EXPECT_EQ(panel->accountFromInputs(0), expected);
        // "udp" and "0" are already the forms the panel sends, so account 1 comes back unchanged.
        EXPECT_EQ(panel->accountFromInputs(1), second);
    }
}

TEST_F(SipPanelTest, ProxyRowsFoldAwayPerAccountAndRowsBelowMoveUp) {
    dropToast();
    // isVisibleTo(panel) asks whether the input would be visible relative to the panel, so the
    // answer does not depend on the window being on screen.
    auto shown = [&](int index, SipField field) { return panel->input(index, field)->isVisibleTo(panel); };
    panel->showAccount(0, account("udp", "0", "one"));
    panel->showAccount(1, account("udp", "0", "two"));
    // The expire row of account 2 is taken with the proxy rows folded away; it is compared after
    // they unfold and after they fold again.
    const QRect expireBefore = panel->input(1, SipField::ExpireTimeField)->geometry();
    for (int index : {0, 1}) {
        EXPECT_FALSE(shown(index, SipField::ProxyServerField));
        EXPECT_FALSE(shown(index, SipField::ProxyPortField));
        EXPECT_FALSE(panel->label(index, SipField::ProxyServerField)->isVisibleTo(panel));
        EXPECT_TRUE(shown(index, SipField::ExpireTimeField));
    }

    // QComboBox::setCurrentIndex emits the change signal just as a user's choice would, so the
    // panel folds rows from it.
    panel->proxyBox(1)->setCurrentIndex(1);  // account 2: "Enable"
    EXPECT_EQ(panel->proxyBox(1)->currentText(), "Enable");
    EXPECT_TRUE(shown(1, SipField::ProxyServerField));
    EXPECT_TRUE(shown(1, SipField::ProxyPortField));
    EXPECT_FALSE(shown(0, SipField::ProxyServerField));  // account 1 untouched
    EXPECT_FALSE(shown(0, SipField::ProxyPortField));
    // The two proxy rows now take space in account 2, so its expire row must have moved down.
    EXPECT_GT(panel->input(1, SipField::ExpireTimeField)->geometry().y(), expireBefore.y());
    // Every shown row stays inside its 200-pixel group.
    for (int field = 0; field < SipSettingWidget::FieldCount; ++field) {
        // Every field is checked, including the two proxy rows that have just appeared.
        QWidget* input = panel->input(1, static_cast<SipField>(field));
        // The input's geometry is compared with the group's own rectangle at the origin, that is,
        // in the group's coordinates.
        EXPECT_TRUE(QRect(QPoint(0, 0), panel->group(1)->size()).contains(input->geometry())) << field;
    }

    // Index 0 is "Disable": the proxy rows fold away again and the expire row returns to exactly
    // where it was.
    panel->proxyBox(1)->setCurrentIndex(0);
    EXPECT_FALSE(shown(1, SipField::ProxyServerField));
    EXPECT_EQ(panel->input(1, SipField::ExpireTimeField)->geometry(), expireBefore);

    // Groups side by side under the "Current Device" line, titled by account.
    EXPECT_EQ(panel->groupTitle(0)->text(), "SIP Account 1");
    EXPECT_EQ(panel->groupTitle(1)->text(), "SIP Account 2");
    EXPECT_EQ(panel->group(0)->geometry().top(), 30);
    EXPECT_EQ(panel->group(0)->height(), 200);
    // right() is x + width − 1, so right() + 1 is the first pixel past group 0. With group 0 at x
    // 0 and 300 wide, right() is 299 and group 1 starts at 310.
    EXPECT_EQ(panel->group(1)->x(), panel->group(0)->geometry().right() + 1 + 10);
    EXPECT_EQ(panel->group(0)->width(), panel->group(1)->width());
}

TEST_F(SipPanelTest, PortsAndExpiryTakeDigitsOnly) {
    dropToast();
    for (SipField field : {SipField::ServerPortField, SipField::ProxyPortField, SipField::ExpireTimeField}) {
        QLineEdit* edit = panel->edit(0, field);
        edit->clear();
        edit->setFocus();
        // Each character is typed as a key press. The letter, the minus sign and the space are
        // refused and the digits keep their order, so "50a6-0 " becomes "5060".
        QTest::keyClicks(edit, "50a6-0 ");
        EXPECT_EQ(edit->text(), "5060") << field;
    }
    // The host is a free text field: letters, the hyphen and the dots it refuses in the port
    // fields are accepted here.
    QLineEdit* host = panel->edit(0, SipField::ServerHostField);
    host->clear();
    QTest::keyClicks(host, "pbx-1.example");
    EXPECT_EQ(host->text(), "pbx-1.example");
}

TEST_F(RtpPanelTest, EntriesAreSplitAtTheLastColonAndShownBack) {
    dropToast();
    struct Case {
        const char* typed;
        const char* ip;
        int port;
        const char* shownBack;
    } cases[] = {
        {"239.1.1.1:5004", "239.1.1.1", 5004, "239.1.1.1:5004"},
        {"239.1.1.1", "239.1.1.1", 0, "239.1.1.1"},
        {":5004", ":5004", 0, ":5004"},  // a colon at the very start is not a separator
        {"239.1.1.1:", "239.1.1.1", 0, "239.1.1.1"},
        {"239.1.1.1:port", "239.1.1.1", 0, "239.1.1.1"},
        {"a:b:6000", "a:b", 6000, "a:b:6000"},
        {"", "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        for (int i = 0; i < RtpSettingWidget::kEntryCount; ++i) {
            // Only entry 7 gets the typed text; every other entry is emptied, so nothing is left
            // over from the last case and entry 0 tests an empty edit.
            panel->entryEdit(i)->setText(i == 7 ? QString::fromLatin1(c.typed) : QString());
        }
        const QList<RtpSettings> entries = panel->entriesFromEdits();
        ASSERT_EQ(entries.size(), RtpSettingWidget::kEntryCount);
        EXPECT_EQ(entries[7], RtpSettings(1, QString::fromLatin1(c.ip), c.port));
        EXPECT_EQ(entries[0], RtpSettings(1, QString(), 0));  // every entry is sent enabled
        EXPECT_EQ(RtpSettingWidget::entryText(entries[7]), c.shownBack);
    }
    // An entry with no IP shows as empty even when it has a port.
    EXPECT_EQ(RtpSettingWidget::entryText(RtpSettings(1, QString(), 5004)), "");

    // Five entries per column, 30 pixels apart; the buttons under them.
    EXPECT_EQ(panel->entryEdit(0)->geometry(), QRect(50, 40, 220, 20));
    // Rows are 30 pixels apart from y 40, so the fifth entry (index 4) sits at 40 + 4 × 30 = 160,
    // and index 5 starts the second column at x 400.
    EXPECT_EQ(panel->entryEdit(4)->geometry(), QRect(50, 160, 220, 20));
    EXPECT_EQ(panel->entryEdit(5)->geometry(), QRect(400, 40, 220, 20));
    EXPECT_EQ(panel->setButton()->geometry(), QRect(105, 200, 100, 30));
    EXPECT_EQ(panel->setAllButton()->geometry(), QRect(415, 200, 100, 30));
    // Accessible names number the entries from 1, so index 9 reads "10".
    EXPECT_EQ(readAloud(panel->entryEdit(9)), "10");
}

TEST_F(AudioPanelTest, VolumeLabelsFollowTheRecordAndTheSliders) {
    // mic set to nullptr leaves the micVolume extra out of the record altogether. A missing or
    // non-numeric volume ("loud", " ") shows as 0. Auto mute is checked for "1" and "7" and not
    // for "0" or "x".
    struct Case {
        const char* mic;  // nullptr: missing
        const char* out;
        const char* autoMute;
        int micShown;
        int outShown;
        bool muteShown;
    } cases[] = {
        {"35", "80", "1", 35, 80, true},
        {"0", "100", "0", 0, 100, false},
        {nullptr, "60", "7", 0, 60, true},
        {"loud", " ", "x", 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.mic ? c.mic : "-") << " " << c.out);
        DeviceRecord* device = model->deviceAt(1);
        // The extras are cleared first, so a micVolume from the previous case cannot survive into
        // a case where it is missing.
        device->extras.clear();
        if (c.mic) {
            device->setExtra("micVolume", c.mic);
        }
        device->setExtra("outVolume", c.out);
        device->setExtra("autoMute", c.autoMute);
        panel->setDevice(device);
        EXPECT_EQ(panel->microphoneSlider()->value(), c.micShown);
        EXPECT_EQ(panel->audioSlider()->value(), c.outShown);
        // The value label repeats the slider's value in the form " : N".
        EXPECT_EQ(panel->microphoneValueLabel()->text(), QStringLiteral(" : %1").arg(c.micShown));
        EXPECT_EQ(panel->audioValueLabel()->text(), QStringLiteral(" : %1").arg(c.outShown));
        EXPECT_EQ(panel->autoMuteBox()->isChecked(), c.muteShown);
    }
    // Moving the slider alone, with no new device, updates its value label.
    panel->audioSlider()->setValue(42);
    EXPECT_EQ(panel->audioValueLabel()->text(), " : 42");
    // A null device empties the device line and sets both sliders and their labels back to 0.
    panel->setDevice(nullptr);
    EXPECT_EQ(panel->currentDeviceLabel()->text(), "");
    EXPECT_EQ(panel->microphoneValueLabel()->text(), " : 0");
    EXPECT_EQ(panel->audioValueLabel()->text(), " : 0");
    EXPECT_EQ(panel->audioSlider()->value(), 0);

    // Value label straight after the wider volume label, the slider 10 pixels further.
    const int labelWidth = panel->microphoneValueLabel()->x() - 10;
    EXPECT_GE(labelWidth, QLabel("Output Volume").sizeHint().width());
    // The slider starts 10 pixels past the value label's last pixel, at y 120, 200 by 30.
    EXPECT_EQ(panel->audioSlider()->geometry(),
              QRect(panel->audioValueLabel()->geometry().right() + 1 + 10, 120, 200, 30));
    EXPECT_EQ(panel->microphoneSlider()->maximum(), 100);
    EXPECT_EQ(readAloud(panel->microphoneSlider()), "Input Volume");
    EXPECT_EQ(readAloud(panel->autoMuteBox()), "Auto Mutex");

    // Without a device "Set" does nothing; "Set All" runs (and, without a device client, changes nothing).
    EXPECT_FALSE(click(panel->setButton()).second);
    EXPECT_TRUE(click(panel->setAllButton()).second);
    // The record shows no micVolume: nothing was written to it.
    EXPECT_EQ(model->deviceAt(0)->extra("micVolume"), "");
}

TEST_F(TestPanelTest, OnvifDeviceWithoutAccountCannotHaveItsAccountSet) {
    // An ONVIF device (in either case) with an empty account disables every login input. A device
    // with an account, or of any other search type, enables them.
    struct Case {
        const char* searchType;
        const char* account;
        bool enabled;
    } cases[] = {
        {"onvif", "", false}, {"ONVIF", "", false}, {"onvif", "admin", true},
        {"", "", true},       {"json", "", true},
    };
    QList<QWidget*> loginInputs = {panel->accountEdit(), panel->passwordEdit(), panel->loginSetButton(),
                                   panel->loginSetAllButton()};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.searchType << " / " << c.account);
        DeviceRecord* device = model->deviceAt(2);
        device->setSearchType(c.searchType);
        device->setAccount(c.account);
        // A password typed before the device changes must be cleared by setDevice, so it is never
        // offered for the next device.
        panel->passwordEdit()->setText("typed before");
        panel->setDevice(device);
        // The account edit is filled from the record; the password edit is not.
        EXPECT_EQ(panel->accountEdit()->text(), c.account);
        EXPECT_EQ(panel->passwordEdit()->text(), "");
        for (QWidget* input : loginInputs) {
            EXPECT_EQ(input->isEnabled(), c.enabled) << input->metaObject()->className();
        }
        // Restore and reboot do not need the account.
        EXPECT_TRUE(panel->restoreSetButton()->isEnabled());
        EXPECT_TRUE(panel->rebootSetAllButton()->isEnabled());
    }
    // The password edit masks what is typed.
    EXPECT_EQ(panel->passwordEdit()->echoMode(), QLineEdit::Password);
}

TEST_F(TestPanelTest, AccountAndPasswordAreCheckedBeforeAnythingIsSent) {
    struct Case {
        const char* account;
        const char* password;
        // An empty toast means both checks passed and the action ran. The account is checked
        // before the password, so when both are empty the account message shows.
        const char* toast;
    } cases[] = {
        {"", "secret", "Please input account"},
        {"", "", "Please input account"},
        {"admin", "", "Please input password"},
        {"admin", "secret", ""},
    };
    // Set and Set All run the same checks in the same order.
    for (QPushButton* button : {panel->loginSetButton(), panel->loginSetAllButton()}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.account << " / " << c.password);
            panel->accountEdit()->setText(c.account);
            panel->passwordEdit()->setText(c.password);
            const auto [toast, ran] = click(button);
            EXPECT_EQ(toast, c.toast);
            // ran is expected exactly when the expected toast text is empty.
            EXPECT_EQ(ran, *c.toast == 0);
            dropToast();
        }
    }
    // Even with both fields filled, no record takes the account.
    EXPECT_EQ(model->deviceAt(0)->account(), "");  // nothing confirmed without a device client
}

TEST_F(TestPanelTest, FactoryResetIsConfirmedNamingTheDeviceCountRebootIsNot) {
    // checkedRows lists the rows marked checked before the click. The single Restore asks about 1
    // device. Restore all with nothing checked counts every row (3). With rows 0 and 2 checked it
    // counts 2. Counts above 1 use the plural wording.
    struct Case {
        const char* what;
        QPushButton* button;
        QList<int> checkedRows;
        bool accept;
        const char* question;  // empty: none asked
    } cases[] = {
        {"Restore",
         panel->restoreSetButton(),
         {},
         true,
         "Restore the factory settings of 1 device? It loses its configuration."},
        {"Restore all, none checked",
         panel->restoreSetAllButton(),
         {},
         true,
         "Restore the factory settings of 3 devices? They lose their configuration."},
        {"Restore all, two checked",
         panel->restoreSetAllButton(),
         {0, 2},
         true,
         "Restore the factory settings of 2 devices? They lose their configuration."},
        {"Restore all, declined",
         panel->restoreSetAllButton(),
         {},
         false,
         "Restore the factory settings of 3 devices? They lose their configuration."},
        {"Reboot", panel->rebootSetButton(), {}, true, ""},
        {"Reboot all", panel->rebootSetAllButton(), {1}, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every row's flag is set from the case, so the checks of an earlier case cannot leak into
        // this one.
        for (int row = 0; row < model->rowCount(); ++row) {
            model->deviceAt(row)->checked = c.checkedRows.contains(row);
        }
        // The answerer is built before the click so that its timer is already queued when the
        // question opens. It is destroyed at the end of each pass, which drops an answer that no
        // question took up, as in the reboot cases.
        QuestionAnswerer answerer(c.accept);
        const auto [toast, ran] = click(c.button);
        EXPECT_EQ(answerer.asked, c.question);
        // Accepted reboots run with no question asked; only a declined question stops the action.
        EXPECT_EQ(ran, c.accept);  // declined: no dialog, nothing sent
        EXPECT_TRUE(toast.isEmpty());
    }

    // Button rows laid out from the right edge of the password edit.
    const int half = panel->passwordEdit()->geometry().right() / 2;
    EXPECT_EQ(panel->restoreSetButton()->geometry(), QRect((half - 120) / 2, 160, 120, 30));
    EXPECT_EQ(panel->rebootSetAllButton()->geometry(), QRect(half + (half - 120) / 2, 200, 120, 30));
}

TEST_F(TestPanelTest, DeviceTextsAreShownAsTypedNotAsMarkup) {
    DeviceRecord* device = model->deviceAt(1);
    // The name holds tags, so a label that drew it as rich text would read without them.
    device->name = "<b>Hall</b> <img src=x>";
    panel->setDevice(device);
    // The expected name keeps the tags, so the label must show the name as plain text.
    EXPECT_EQ(readAloud(panel->currentDeviceLabel()), "Current Device : <b>Hall</b> <img src=x>");
}

TEST_F(TestPanelTest, AnotherLanguageRenamesThePanelsAndKeepsTheDeviceCountInTheQuestion) {
    QTemporaryDir dir;
    // Each line of the language file maps an English text to its translation; the restore question
    // keeps its %1 placeholder.
    ASSERT_TRUE(qamtest::writeFile(
        dir.filePath("Chinese.txt"),
        QStringLiteral("\"SIP Account\" = \"SIP 账号\";\n\"Restore all\" = \"全部恢复出厂\";\n"
                       "\"Restore the factory settings of %1 devices? They lose their configuration.\" = "
                       "\"恢复 %1 台设备的出厂设置？\";\n\"Current Device\" = \"当前设备\";\n")
            .toUtf8()));
    // The usual language directory is saved, so it can be set back for the tests that follow.
    const QString before = RDLocalize::languageDirectory();
    RDLocalize::setLanguageDirectory(dir.path());
    RDLocalize::setLanguage("Chinese");
    // Built after the language change, so its group titles are made from the translated "SIP
    // Account" plus the account number.
    SipSettingWidget sip(&window, nullptr, model);
    EXPECT_EQ(sip.groupTitle(1)->text(), QString::fromUtf8("SIP 账号 2"));
    // The panel was built before the language changed, yet its button text follows the new
    // language.
    EXPECT_EQ(panel->restoreSetAllButton()->text(), QString::fromUtf8("全部恢复出厂"));
    EXPECT_EQ(panel->currentDeviceLabel()->text(), QString::fromUtf8("当前设备 : Lobby"));
    // The translated question still receives the device count in place of %1.
    EXPECT_EQ(TestSettingWidget::restoreQuestion(3), QString::fromUtf8("恢复 3 台设备的出厂设置？"));
    // A language with no file falls back to the English texts, and the panel's button changes back
    // too.
    RDLocalize::setLanguage("Missing");
    RDLocalize::setLanguageDirectory(before);
    EXPECT_EQ(panel->restoreSetAllButton()->text(), "Restore all");
}
