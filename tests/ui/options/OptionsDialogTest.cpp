// The options dialog offscreen: its three pages, what each change stores in "conf.ini" and applies
// at once, the SIP port check, the tab style, and the adapter change on a real capture.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstring>

#include "MainWindow.h"
#include "TestSupport.h"
#include "UI/kit/MediaButton.h"
#include "UI/kit/SwitchControl.h"
#include "UI/options/OptionsDialog.h"
#include "UI/options/OptionsGeneralWidget.h"
#include "UI/options/OptionsHelpWidget.h"
#include "UI/options/OptionsNetworkWidget.h"
#include "UI/options/VerticalTabStyle.h"
#include "core/RDConfigure.h"
#include "core/RDLocalize.h"
#include "device/DeviceClient.h"
#include "platform/Autostart.h"

namespace {

// Settings, autostart entries and language files in folders of the test's own. The settings file is
// chosen once per process (from QUORVA_DATA_DIR), so every test starts by emptying it.
class OptionsTest : public ::testing::Test {
protected:
    // Runs once before the suite: the data directory variable has to be set before the settings
    // path is first chosen, which SetUp then verifies.
    static void SetUpTestSuite() {
        s_data = new QTemporaryDir;
        qputenv("QUORVA_DATA_DIR", s_data->path().toLocal8Bit());
    }
    static void TearDownTestSuite() {
        delete s_data;
        s_data = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        // This fails if the settings path was fixed before the variable was set, for example by an
        // earlier test in the same process, so no file outside the temporary folder is removed.
        ASSERT_TRUE(RDConfigure::filePath().startsWith(s_data->path()))
            << RDConfigure::filePath().toStdString();
        // Each test starts without a settings file, so an empty settingsText() later shows that
        // nothing was stored.
        QFile::remove(RDConfigure::filePath());
        // The per-user config location is pointed at the test's own folder for the duration of the
        // test; TearDown restores the previous value.
        m_previousConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", m_dir.filePath("config").toLocal8Bit());
        ASSERT_TRUE(QDir().mkpath(m_dir.filePath("language")));
        // The tables hold display names keyed by lower-case language names, plus the tab and
        // button captions the tests expect in Chinese.
        writeLanguage("English.txt", "english = English\nchinese = Chinese\nGeneral = General\n");
        writeLanguage("Chinese.txt",
                      "english = 英语\nchinese = 简体中文\nGeneral = 常规\nNetwork = 网络\nAbout = 关于\n"
                      "Language = 语言\nSave = 保存\n");
        RDLocalize::setLanguageDirectory(m_dir.filePath("language"));
        // Every test starts in English, whatever the previous test chose.
        RDLocalize::loadLanguage("English");
    }
    void TearDown() override {
        qputenv("XDG_CONFIG_HOME", m_previousConfig);
        // English is reloaded so that a test that switched language does not leak it into the next
        // one.
        RDLocalize::loadLanguage("English");
    }
    void writeLanguage(const QString& name, const QByteArray& text) {
        ASSERT_TRUE(qamtest::writeFile(m_dir.filePath("language/" + name), text));
    }
    static QByteArray settingsText() {
        QFile file(RDConfigure::filePath());
        // A missing file reads as an empty array, which the tests treat as "nothing stored".
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static QStringList comboTexts(const QComboBox* combo) {
        QStringList texts;
        for (int i = 0; i < combo->count(); ++i) {
            texts << combo->itemText(i);
        }
        return texts;
    }

    static QTemporaryDir* s_data;
    QTemporaryDir m_dir;
    QByteArray m_previousConfig;
};
QTemporaryDir* OptionsTest::s_data = nullptr;

// Adapters as the enumeration would give them.
AdapterList* adapters(std::initializer_list<std::pair<const char*, std::array<uint8_t, 4>>> entries) {
    // Each entry's description is "<name> (Ethernet)" and its address is copied as four raw bytes;
    // for example, {10, 0, 0, 2} is shown in the combo as 10.0.0.2.
    auto* list = new AdapterList;
    for (const auto& [name, ip] : entries) {
        AdapterInfo adapter;
        adapter.pcapName = QString::fromLatin1(name);
        adapter.description = QStringLiteral("%1 (Ethernet)").arg(adapter.pcapName);
        std::memcpy(adapter.ipv4, ip.data(), 4);
        list->append(adapter);
    }
    return list;
}

QString accessibleName(QWidget* widget) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    // A widget without an accessible interface yields an empty name.
    return face ? face->text(QAccessible::Name) : QString();
}

// The text of the label a screen reader announces with the control (its buddy label).
QString accessibleLabel(QWidget* widget) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    if (!face) {
        return QString();
    }
    const auto labels = face->relations(QAccessible::Label);
    // Only the first label relation is read; a control without one yields an empty string.
    return labels.isEmpty() ? QString() : labels.first().first->text(QAccessible::Name);
}

}  // namespace

TEST_F(OptionsTest, LanguageListShowsDisplayNamesAndSelectsTheCurrentLanguage) {
    writeLanguage("German.txt", "x = y\n");  // no display name in the English table: its file name shows
    RDLocalize::loadLanguage("Chinese");
    OptionsGeneralWidget page;
    QComboBox* combo = page.languageCombo();
    // With Chinese active, the names come from the Chinese table; German has no entry and shows
    // its file name. The current language is selected, with its file name as item data.
    EXPECT_EQ(comboTexts(combo), QStringList({"简体中文", "英语", "German"}));
    EXPECT_EQ(combo->currentData().toString(), "Chinese");
    EXPECT_TRUE(settingsText().isEmpty());  // filling the list stores nothing

    RDLocalize::loadLanguage("Klingon");  // no such file: the first entry stays selected
    OptionsGeneralWidget other;
    EXPECT_EQ(other.languageCombo()->currentIndex(), 0);
}

TEST_F(OptionsTest, ChoosingALanguageStoresItAndRetranslatesEveryOpenWindow) {
    OptionsDialog dialog(nullptr, nullptr, new AdapterList);
    QComboBox* combo = dialog.generalPage()->languageCombo();
    ASSERT_EQ(combo->currentData().toString(), "English");
    // Choosing the language that is already active stores nothing.
    emit combo->currentIndexChanged(combo->currentIndex());
    // Both the signal and a direct call to the slot are used for the index that is already
    // current; neither may write the settings file.
    dialog.generalPage()->onLanguageChanged(combo->currentIndex());
    EXPECT_TRUE(settingsText().isEmpty());

    // setCurrentIndex fires the change at once, so storing, loading and retranslating are all
    // visible on the next line.
    combo->setCurrentIndex(combo->findData("Chinese"));
    EXPECT_EQ(RDConfigure().language(), "Chinese");
    EXPECT_EQ(RDLocalize::currentLanguage(), "Chinese");
    EXPECT_EQ(dialog.tabs()->tabText(0), QString::fromUtf8("常规"));
    EXPECT_EQ(dialog.tabs()->tabText(1), QString::fromUtf8("网络"));
    EXPECT_EQ(dialog.networkPage()->saveButton()->text(), QString::fromUtf8("保存"));
    // The combo is refilled with the translated names, and the current language stays selected.
    EXPECT_EQ(comboTexts(combo), QStringList({"简体中文", "英语"}));
    EXPECT_EQ(combo->currentData().toString(), "Chinese");

    combo->setCurrentIndex(combo->findData("English"));
    EXPECT_EQ(RDConfigure().language(), "English");
    EXPECT_EQ(dialog.tabs()->tabText(0), "General");
}

TEST_F(OptionsTest, StartupSwitchShowsTheStoredValueAndRegistersOnlyWhenClicked) {
    // The stored value is true, but registration happens only when the user clicks, not when the
    // page shows the value.
    RDConfigure().storeRunAtStartup(true);
    OptionsGeneralWidget page;
    page.resize(400, 200);
    SwitchControl* control = page.startupSwitch();
    QSignalSpy toggled(control, &SwitchControl::toggled);
    EXPECT_TRUE(control->isChecked());
    EXPECT_TRUE(toggled.isEmpty());           // showing the stored value is no toggle
    EXPECT_FALSE(Autostart::isRegistered());  // nor a registration

    // Each click both stores the new value and registers or unregisters the autostart entry.
    QTest::mouseClick(control, Qt::LeftButton);  // off
    EXPECT_FALSE(RDConfigure().runAtStartup());
    EXPECT_FALSE(Autostart::isRegistered());
    QTest::mouseClick(control, Qt::LeftButton);  // on again
    EXPECT_EQ(toggled.size(), 2);
    EXPECT_TRUE(RDConfigure().runAtStartup());
    ASSERT_TRUE(Autostart::isRegistered());
    EXPECT_TRUE(Autostart::registeredCommand().contains(QCoreApplication::applicationFilePath()));

    // A screen reader sees a check box it can read and toggle.
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->role(), QAccessible::CheckBox);
    EXPECT_TRUE(face->state().checked);
    ASSERT_NE(face->actionInterface(), nullptr);
    // The accessibility toggle action follows the same path as a click: it stores false and
    // removes the registration.
    face->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_FALSE(face->state().checked);
    EXPECT_FALSE(RDConfigure().runAtStartup());
    EXPECT_FALSE(Autostart::isRegistered());
}

TEST_F(OptionsTest, AdapterComboShowsDescriptionAndAddressAndStoresTheChoice) {
    RDConfigure().storeNetwork("eth1");
    OptionsNetworkWidget page(nullptr, nullptr,
                              adapters({{"eth0", {10, 0, 0, 2}}, {"eth1", {192, 168, 1, 5}}}));
    QComboBox* combo = page.adapterCombo();
    // Each entry's text is the adapter description followed by its dotted IPv4 address.
    EXPECT_EQ(comboTexts(combo), QStringList({"eth0 (Ethernet) 10.0.0.2", "eth1 (Ethernet) 192.168.1.5"}));
    EXPECT_EQ(combo->currentIndex(), 1);
    // Choosing an entry stores the adapter's capture name, not the text shown.
    combo->setCurrentIndex(0);
    EXPECT_EQ(RDConfigure().network(), "eth0");

    RDConfigure().storeNetwork("gone");
    OptionsNetworkWidget fallback(nullptr, nullptr,
                                  adapters({{"eth0", {10, 0, 0, 2}}, {"eth1", {10, 0, 0, 3}}}));
    // A stored adapter that is absent from the list falls back to the first entry on screen while
    // the stored name is kept.
    EXPECT_EQ(fallback.adapterCombo()->currentIndex(), 0);
    EXPECT_EQ(RDConfigure().network(), "gone");  // showing a fallback stores nothing

    // An empty adapter list gives an empty combo and leaves the stored name alone.
    OptionsNetworkWidget empty(nullptr, nullptr, new AdapterList);
    EXPECT_EQ(empty.adapterCombo()->count(), 0);
    EXPECT_EQ(RDConfigure().network(), "gone");
}

TEST_F(OptionsTest, SipPortIsStoredOnlyWhenItIsAUsablePort) {
    RDConfigure().storeLocalSipPort(5062);
    OptionsNetworkWidget page(nullptr, nullptr, new AdapterList);
    page.resize(500, 300);
    EXPECT_EQ(page.portEdit()->text(), "5062");
    QSignalSpy changed(&page, &OptionsNetworkWidget::sipPortChanged);
    // Rejected inputs cover zero, a negative number, non-digits, an empty field, a value above
    // 65535 and digits with a space between them.
    for (const char* text : {"0", "-1", "abc", "", "65536", "50 60"}) {
        page.portEdit()->setText(text);
        QTest::mouseClick(page.saveButton(), Qt::LeftButton);
        ASSERT_NE(page.toastLabel(), nullptr) << text;
        EXPECT_EQ(page.toastLabel()->text(), "Invalid port") << text;
        EXPECT_EQ(RDConfigure().localSipPort(), 5062) << text;
    }
    EXPECT_TRUE(changed.isEmpty());
    // Bottom centre of the page.
    const QRect toast = page.toastLabel()->geometry();
    // The toast sits 5 pixels above the bottom edge; QRect::bottom() is inclusive, hence the extra
    // - 1.
    EXPECT_EQ(toast.bottom(), page.height() - 5 - 1);
    EXPECT_NEAR(toast.center().x(), page.width() / 2, 1);

    page.portEdit()->setText("5070");
    QTest::mouseClick(page.saveButton(), Qt::LeftButton);
    EXPECT_EQ(RDConfigure().localSipPort(), 5070);
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].toInt(), 5070);
}

TEST_F(OptionsTest, AboutShowsVersionBuildDateAndASelectableContact) {
    OptionsHelpWidget page;
    const char* captions[] = {"Version", "Build Date", "Contact us"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(page.caption(i)->text(), captions[i]);
    }
    // The expected version comes from the build definition the test is compiled with.
    EXPECT_EQ(page.value(0)->text(), QStringLiteral(QUORVA_TEST_PROJECT_VERSION));
    // The build date must parse as day-month-year with two-digit day and month.
    EXPECT_TRUE(QDate::fromString(page.value(1)->text(), "dd-MM-yyyy").isValid())
        << page.value(1)->text().toStdString();
    EXPECT_TRUE(page.value(2)->text().contains('@'));
    EXPECT_TRUE(page.value(2)->textInteractionFlags() & Qt::TextSelectableByMouse);
}

TEST_F(OptionsTest, TabsStandWestWithHorizontalTextAndTheSelectedOneFilledBlue) {
    OptionsDialog dialog(nullptr, nullptr, new AdapterList);
    EXPECT_EQ(dialog.minimumSize(), QSize(620, 380));
    QTabWidget* tabs = dialog.tabs();
    EXPECT_EQ(tabs->tabPosition(), QTabWidget::West);
    ASSERT_EQ(tabs->count(), 3);
    EXPECT_EQ(tabs->tabText(0), "General");
    EXPECT_EQ(tabs->tabText(1), "Network");
    EXPECT_EQ(tabs->tabText(2), "About");
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTabBar* bar = tabs->tabBar();
    tabs->setCurrentIndex(1);
    // The selected tab takes the fixed size given by the style's constants.
    EXPECT_EQ(bar->tabRect(1).size(), QSize(VerticalTabStyle::kTabWidth, VerticalTabStyle::kTabHeight));
    const QImage image = bar->grab().toImage();
    // Inside the 6-pixel inset of the selected tab: the fill; of another tab: no fill.
    const QPoint inSelected = bar->tabRect(1).topLeft() + QPoint(8, 8);
    const QPoint inOther = bar->tabRect(0).topLeft() + QPoint(8, 8);
    // The grabbed image is in device pixels, so the logical points are scaled by the device pixel
    // ratio before sampling.
    const qreal ratio = image.devicePixelRatio();
    // The point 8 pixels in from the tab corner lies past the 6-pixel inset, inside the filled
    // area of the selected tab.
    EXPECT_EQ(image.pixelColor(inSelected * ratio), QColor(0, 84, 159));
    EXPECT_NE(image.pixelColor(inOther * ratio), QColor(0, 84, 159));
}

TEST_F(OptionsTest, EveryControlIsNamedAfterItsVisibleLabel) {
    OptionsDialog dialog(nullptr, nullptr, adapters({{"eth0", {10, 0, 0, 2}}}));
    const QList<QPair<QWidget*, QString>> controls = {
        {dialog.generalPage()->languageCombo(), "Language"},
        {dialog.generalPage()->startupSwitch(), "Run at start up"},
        {dialog.networkPage()->adapterCombo(), "Select network"},
        {dialog.networkPage()->portEdit(), "SIP Port"},
        {dialog.networkPage()->saveButton(), "Save"},
        {dialog.aboutPage()->value(2), "Contact us"},
    };
    for (const auto& [widget, name] : controls) {
        // On Linux a combo box reports its current entry as its name; its label comes as a relation.
        if (qobject_cast<QComboBox*>(widget)) {
            // For a combo box, the widget's accessibleName property carries the label text, while
            // the accessible interface reports the current entry.
            EXPECT_EQ(widget->accessibleName(), name);
            EXPECT_EQ(accessibleLabel(widget), name);
        } else {
            EXPECT_EQ(accessibleName(widget), name) << name.toStdString();
        }
    }
    // The main window's tool bar: the pressable part of each button carries its text.
    MainWindow window(nullptr, nullptr);
    for (MediaButton* button : {window.scanButton(), window.zoneButton(), window.optionsButton()}) {
        // The name is checked on the inner icon button, the part that receives the press.
        EXPECT_EQ(accessibleName(button->iconButton()), button->text());
        EXPECT_FALSE(button->text().isEmpty());
    }
}

TEST_F(OptionsTest, OptionsButtonOpensTheDialogModallyOverTheWindow) {
    MainWindow window(nullptr, nullptr);
    QSignalSpy listed(&window, &MainWindow::devicesListed);
    // The window's first device listing is awaited before the options button is clicked.
    ASSERT_TRUE(listed.wait(5000));
    QString seen;
    // The timer is queued before the click. The click opens the dialog's modal loop, which runs
    // this callback; the callback finds the dialog as the active modal widget and rejects it, so
    // the click returns.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<OptionsDialog*>(QApplication::activeModalWidget());
        if (dialog) {
            seen = dialog->tabs()->tabText(0);
            dialog->reject();
        }
    });
    QTest::mouseClick(window.optionsButton()->iconButton(), Qt::LeftButton);
    EXPECT_EQ(seen, "General");
}

TEST_F(OptionsTest, ChoosingAnotherAdapterMovesTheCaptureThere) {
    // The test is skipped unless it runs as root with the ip tool available.
    QAM_REQUIRE_ROOT();
    QAM_REQUIRE_TOOL("ip");
    qamtest::NetNamespacePair net;
    ASSERT_TRUE(net.ok()) << net.error().toStdString();
    const QString spare = QStringLiteral("qamspare");
    // A second adapter on the host side: a veth pair of its own (dummy links need a kernel module).
    ASSERT_EQ(net.execIn(net.host(), "ip link add " + spare + " type veth peer name " + spare + "p"), 0);
    ASSERT_EQ(net.execIn(net.host(), "ip link set " + spare + " up && ip link set " + spare + "p up"), 0);
    qamtest::ScopedNetns inside(net.host());  // this thread and the capture threads it starts
    ASSERT_TRUE(inside.ok());
    DeviceClient client;
    // A non-empty result means the client opened the host-side interface.
    ASSERT_FALSE(client.openConfiguredAdapter(net.hostIf()).isEmpty());
    ASSERT_TRUE(client.waitCaptureOpen(10000));
    RDConfigure().storeNetwork(net.hostIf());

    OptionsDialog dialog(nullptr, &client);
    QComboBox* combo = dialog.networkPage()->adapterCombo();
    ASSERT_TRUE(combo->currentText().startsWith(net.hostIf())) << combo->currentText().toStdString();
    // The pattern matches an entry whose text begins with the spare adapter's name followed by a
    // space.
    const int spareIndex = comboTexts(combo).indexOf(QRegularExpression(spare + " .*"));
    ASSERT_GE(spareIndex, 0) << comboTexts(combo).join(", ").toStdString();
    // Selecting the spare entry stores its name and moves the client's capture to it, which then
    // has to reopen.
    combo->setCurrentIndex(spareIndex);
    EXPECT_EQ(RDConfigure().network(), spare);
    EXPECT_EQ(client.adapter().pcapName, spare);
    EXPECT_TRUE(client.waitCaptureOpen(10000));
}

TEST_F(OptionsTest, EmptySearchNamesTheAdapterItSearched) {
    QAM_REQUIRE_ROOT();
    qamtest::NetNamespacePair net;  // nobody answers on the device side
    ASSERT_TRUE(net.ok()) << net.error().toStdString();
    qamtest::ScopedNetns inside(net.host());
    ASSERT_TRUE(inside.ok());
    DeviceClient client;
    // With no configured name, the client picks an adapter itself and returns the one it opened,
    // here the namespace's host interface.
    ASSERT_EQ(client.openConfiguredAdapter(QString()), net.hostIf());
    ASSERT_TRUE(client.waitCaptureOpen(10000));
    MainWindow window(nullptr, &client);
    QSignalSpy listed(&window, &MainWindow::devicesListed);
    ASSERT_TRUE(listed.wait(30000));
    // The first listing reports zero devices, since nothing answers on the device side.
    ASSERT_EQ(listed[0][0].toInt(), 0);
    // The empty hint names the adapter that was searched and points to Options.
    EXPECT_TRUE(window.emptyHint()->isVisible());
    EXPECT_EQ(window.emptyHint()->text(),
              QStringLiteral("No devices found on %1 (Virtual). Choose another network adapter in Options.")
                  .arg(net.hostIf()));
}
