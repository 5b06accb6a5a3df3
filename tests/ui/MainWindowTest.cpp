// The main window offscreen without a device network: layout, panel choice per column, the browser on
// a double click, the exit question, the tray menu, the command log lines and the language.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <thread>

#include "MainWindow.h"
#include "TestSupport.h"
#include "UI/device/DeviceModel.h"
#include "UI/device/DeviceSettingPanels.h"
#include "UI/device/IpSettingWidget.h"
#include "UI/device/NameSettingWidget.h"
#include "UI/kit/ClickableLabel.h"
#include "UI/kit/ConfirmDialog.h"
#include "UI/kit/CopyableTableView.h"
#include "UI/kit/MediaButton.h"
#include "UI/kit/TrayIcon.h"
#include "UiTestRecords.h"
#include "core/RDLocalize.h"
#include "core/RDLog.h"

namespace {

using Column = DeviceModel::Column;
using Kind = DeviceSettingPanels::Kind;

// Records the URLs the window asks the desktop to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.append(url); }
};

// A window without a device client: its automatic search finds nothing at once.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<MainWindow>(nullptr, nullptr);
        QSignalSpy listed(window.get(), &MainWindow::devicesListed);
        ASSERT_TRUE(listed.wait(5000));
        ASSERT_EQ(listed[0][0].toInt(), 0);
    }
    DeviceModel* model() const { return window->deviceModel(); }
    void clickCell(int row, int column) {
        CopyableTableView* view = window->tableView();
        const QModelIndex index = model()->index(row, column);
        view->scrollTo(index);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
    }
    // Answers the next modal dialog (the exit question) with one of its buttons.
    void answerNextQuestion(bool accept) {
        QTimer::singleShot(0, [accept] {
            auto* question = qobject_cast<ConfirmDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(question, nullptr);
            EXPECT_EQ(question->messageLabel()->text(), "Do you want to exit the application");
            QPushButton* button = accept ? question->acceptButton() : question->rejectButton();
            EXPECT_EQ(button->text(), accept ? "Minimized" : "Exit");
            QTest::mouseClick(button, Qt::LeftButton);
        });
    }

    std::unique_ptr<MainWindow> window;
};

}  // namespace

TEST_F(MainWindowTest, ToolBarTableAndPanelAreaAreLaidOutFromTheWindowSize) {
    window->showNormal();
    window->resize(1200, 800);
    QTest::qWait(0);
    EXPECT_EQ(window->toolBarFrame()->geometry(), QRect(2, 2, 1196, 34));
    int x = 3;
    for (MediaButton* button : {window->scanButton(), window->zoneButton(), window->optionsButton()}) {
        EXPECT_EQ(button->geometry(), QRect(x, 4, button->sizeHint().width(), 30));
        EXPECT_GT(button->width(), button->label()->sizeHint().width());  // icon and text both fit
        x += button->width() + 3;
    }
    EXPECT_EQ(window->tableView()->geometry(), QRect(0, 39, 1200, 800 - 36 - 306));
    EXPECT_EQ(window->panelRect(), QRect(0, 500, 1200, 300));
    EXPECT_EQ(window->scanButton()->text(), "Scan Device");
    EXPECT_EQ(window->zoneButton()->text(), "RTP Multicast");
    EXPECT_EQ(window->optionsButton()->text(), "Options");
    EXPECT_TRUE(window->tableView()->isSortingEnabled());
}

TEST_F(MainWindowTest, ClickedColumnChoosesThePanel) {
    model()->setDevices(uitest::threeDevices());
    DeviceSettingPanels* panels = window->panels();
    auto currentKind = [&]() -> const char* {
        const struct {
            Kind kind;
            const char* name;
        } kinds[] = {{Kind::Name, "name"},  {Kind::Ip, "ip"},           {Kind::Sip, "sip"},
                     {Kind::Rtp, "rtp"},    {Kind::Version, "version"}, {Kind::Audio, "audio"},
                     {Kind::Test, "system"}};
        for (const auto& k : kinds) {
            if (panels->current() && panels->current() == panels->panel(k.kind)) {
                return k.name;
            }
        }
        return panels->current() ? "other" : "none";
    };
    struct Case {
        int row;
        int column;
        const char* panel;  // shown afterwards
        int deviceRow;      // the device it shows
    } cases[] = {
        {0, Column::NameColumn, "name", 0},    {1, Column::CheckColumn, "name", 1},
        {2, Column::IpColumn, "ip", 2},        {0, Column::NetmaskColumn, "ip", 0},
        {1, Column::GatewayColumn, "ip", 1},   {2, Column::PlayColumn, "ip", 1},
        {2, Column::SipColumn, "sip", 2},      {0, Column::RtpColumn, "rtp", 0},
        {1, Column::VolumeColumn, "audio", 1}, {2, Column::SystemColumn, "system", 2},
        {0, Column::CheckColumn, "system", 0}, {1, Column::VersionColumn, "version", 1},
        {0, Column::MacColumn, "none", -1},    {1, Column::CheckColumn, "none", -1},
        {2, Column::PlayColumn, "none", -1},   {1, Column::NameColumn, "name", 1},
        {2, Column::NumberColumn, "none", -1}, {2, Column::SystemColumn, "system", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << c.row << " column " << c.column);
        clickCell(c.row, c.column);
        EXPECT_STREQ(currentKind(), c.panel);
        if (c.deviceRow >= 0) {
            ASSERT_NE(panels->current(), nullptr);
            // The panel shown always acts on the device clicked last, never on an earlier one.
            EXPECT_EQ(panels->current()->device(), model()->deviceAt(c.deviceRow));
            EXPECT_EQ(panels->current()->parentWidget(), window.get());
            EXPECT_TRUE(panels->current()->isVisible());
            EXPECT_EQ(panels->current()->geometry(), window->panelRect());
        }
    }
    // Panels are made once and kept while hidden.
    DeviceSettingWidget* name = panels->panel(Kind::Name);
    EXPECT_EQ(name->parentWidget(), nullptr);
    EXPECT_FALSE(name->isVisible());
    clickCell(0, Column::NameColumn);
    EXPECT_EQ(panels->current(), name);
}

TEST_F(MainWindowTest, ScanHidesThePanelAndEmptiesTheTableFirst) {
    QList<DeviceRecord*> devices = uitest::threeDevices();
    devices[0]->retain();
    model()->setDevices(devices);
    clickCell(0, Column::NameColumn);
    ASSERT_NE(window->panels()->current(), nullptr);
    QSignalSpy listed(window.get(), &MainWindow::devicesListed);
    QTest::mouseClick(window->scanButton()->label(), Qt::LeftButton);
    ASSERT_TRUE(!listed.isEmpty() || listed.wait(5000));
    EXPECT_EQ(window->panels()->current(), nullptr);
    EXPECT_EQ(model()->rowCount(), 0);
    // The hidden panel keeps its own reference, so it can still be retranslated safely.
    EXPECT_EQ(devices[0]->referenceCount(), 2);
    RDLocalize::setLanguage("Missing");
    auto* panel = static_cast<NameSettingWidget*>(window->panels()->panel(Kind::Name));
    EXPECT_EQ(panel->currentDeviceLabel()->text(), "Current Device : Lobby");
    devices[0]->release();
}

TEST_F(MainWindowTest, DoubleClickOnTheAddressOpensTheDevicePage) {
    QList<DeviceRecord*> devices = uitest::makeRecords({{"02:00:00:00:00:01", "A", "192.168.1.20"}});
    model()->setDevices(devices);
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("http", &catcher, "open");
    CopyableTableView* view = window->tableView();

    for (int column : {int(Column::NetmaskColumn), int(Column::IpColumn), int(Column::VolumeColumn)}) {
        const QModelIndex index = model()->index(0, column);
        view->scrollTo(index);
        // What a window system delivers: press, release, double click, release.
        const QPoint at = view->visualRect(index).center();
        QTest::mousePress(view->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, at);
    }
    QDesktopServices::unsetUrlHandler("http");
    EXPECT_EQ(catcher.urls, QList<QUrl>({QUrl("http://192.168.1.20")}));
}

TEST_F(MainWindowTest, ExitQuestionMinimisesOrCloses) {
    answerNextQuestion(true);
    EXPECT_FALSE(window->close());  // "Minimized": the window stays
    ASSERT_NE(window->trayIcon(), nullptr);
    EXPECT_TRUE(window->trayIcon()->isVisible() || !QSystemTrayIcon::isSystemTrayAvailable());
    EXPECT_TRUE(window->isHidden() || window->isMinimized());

    window->trayIcon()->openAction()->trigger();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isMaximized());

    answerNextQuestion(false);
    EXPECT_TRUE(window->close());  // "Exit"
    EXPECT_FALSE(window->isVisible());
}

TEST_F(MainWindowTest, EmptySearchSaysWhichAdapterWasSearchedAndPointsToOptions) {
    // The fixture's search had no device client, so no adapter at all.
    ASSERT_TRUE(window->emptyHint()->isVisible());
    EXPECT_EQ(window->emptyHint()->text(), "No network adapter could be searched. Choose one in Options.");
    EXPECT_EQ(window->emptyHint()->parentWidget(), window->tableView()->viewport());
    model()->setDevices(uitest::threeDevices());
    window->retranslate();  // redraws the note for the table as it is now
    EXPECT_FALSE(window->emptyHint()->isVisible());
}

TEST_F(MainWindowTest, EveryControlOfTheWindowAndItsPanelsHasAnAccessibleName) {
    model()->setDevices(uitest::threeDevices());
    const int columns[] = {Column::NameColumn,  Column::IpColumn,      Column::SipColumn,
                           Column::RtpColumn,   Column::VersionColumn, Column::VolumeColumn,
                           Column::SystemColumn};
    for (int column : columns) {
        clickCell(0, column);
    }
    QList<QWidget*> roots = {window.get()};
    for (Kind kind : {Kind::Name, Kind::Ip, Kind::Sip, Kind::Rtp, Kind::Version, Kind::Audio, Kind::Test}) {
        ASSERT_NE(window->panels()->panel(kind), nullptr);
        roots << window->panels()->panel(kind);  // hidden panels are kept outside the window
    }
    for (QWidget* root : roots) {
        for (QWidget* widget : root->findChildren<QWidget*>()) {
            const bool control = qobject_cast<QAbstractButton*>(widget) || qobject_cast<QLineEdit*>(widget) ||
                                 qobject_cast<QComboBox*>(widget) || qobject_cast<QSlider*>(widget);
            if (!control || !widget->isVisibleTo(root)) {
                continue;
            }
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
            ASSERT_NE(face, nullptr);
            const bool labelled = !face->relations(QAccessible::Label).isEmpty();
            EXPECT_TRUE(!face->text(QAccessible::Name).isEmpty() || labelled)
                << widget->metaObject()->className() << " " << widget->objectName().toStdString() << " in "
                << root->metaObject()->className();
        }
    }
}

TEST_F(MainWindowTest, ExitQuestionEscapedOrClosedKeepsTheWindowAsItWas) {
    const std::function<void(QDialog*)> dismissals[] = {
        [](QDialog* question) { QTest::keyClick(question, Qt::Key_Escape); },
        [](QDialog* question) { question->close(); },  // the title bar's close button
    };
    for (const auto& dismiss : dismissals) {
        QTimer::singleShot(0, [&dismiss] {
            auto* question = qobject_cast<ConfirmDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(question, nullptr);
            dismiss(question);
        });
        EXPECT_FALSE(window->close());
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(window->isMinimized());
    }
}

TEST_F(MainWindowTest, TrayMenuOpensOrQuitsWithoutAsking) {
    TrayIcon* tray = window->trayIcon();
    ASSERT_NE(tray, nullptr);
    QList<QAction*> actions = tray->menu()->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), "Open");
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text(), "Exit");
    tray->menu()->ensurePolished();
    EXPECT_EQ(tray->menu()->font().weight(), QFont::Bold);
    EXPECT_EQ(tray->menu()->font().pointSize(), 9);

    window->hide();
    emit tray->activated(QSystemTrayIcon::Context);
    EXPECT_FALSE(window->isVisible());
    emit tray->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(window->isVisible());

    // "Exit" ends the event loop at once; no question is asked.
    QTimer::singleShot(0, tray->exitAction(), &QAction::trigger);
    QTimer safety;
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, [] { QApplication::exit(99); });
    safety.start(5000);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(window->isVisible());
}

TEST_F(MainWindowTest, CommandsAreLoggedFromAnyThread) {
    QTemporaryDir dir;
    const QString path = dir.filePath("run.log");
    ASSERT_TRUE(openLogFile(path));
    std::thread sender(
        [&] { window->onSendCommand(nullptr, R"({"id":7,"method":"SetName","name":"50% \"off\""})"); });
    std::thread receiver([&] { window->onRecvCommand(nullptr, R"({"id":7,"result":"success"})"); });
    sender.join();
    receiver.join();
    closeLogFile();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString log = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(
        log.contains(R"(MainWindow::onSendCommand) send {"id":7,"method":"SetName","name":"50% \"off\""})"))
        << log.toStdString();
    EXPECT_TRUE(log.contains(R"(MainWindow::onRecvCommand) recv {"id":7,"result":"success"})"))
        << log.toStdString();
}

TEST_F(MainWindowTest, LanguageChangeRenamesButtonsAndRebuildsTheTray) {
    QTemporaryDir dir;
    ASSERT_TRUE(
        qamtest::writeFile(dir.filePath("Chinese.txt"),
                           "\"Scan Device\" = \"扫描设备\";\n\"Open\" = \"打开\";\n\"Exit\" = \"退出\";\n"
                           "\"Device Name\" = \"设备名称\";\n"));
    RDLocalize::setLanguageDirectory(dir.path());
    TrayIcon* before = window->trayIcon();
    const int widthBefore = window->scanButton()->width();
    RDLocalize::setLanguage("Chinese");
    EXPECT_EQ(window->scanButton()->text(), QString::fromUtf8("扫描设备"));
    EXPECT_NE(window->scanButton()->width(), widthBefore);  // laid out again for the new text
    EXPECT_EQ(window->zoneButton()->x(), window->scanButton()->geometry().right() + 1 + 3);
    ASSERT_NE(window->trayIcon(), nullptr);
    EXPECT_NE(window->trayIcon(), before);
    EXPECT_EQ(window->trayIcon()->openAction()->text(), QString::fromUtf8("打开"));
    EXPECT_EQ(window->trayIcon()->exitAction()->text(), QString::fromUtf8("退出"));
    EXPECT_EQ(model()->headerData(Column::NameColumn, Qt::Horizontal).toString(),
              QString::fromUtf8("设备名称"));
    RDLocalize::setLanguage("Missing");
    EXPECT_EQ(window->scanButton()->text(), "Scan Device");
}

#include "MainWindowTest.moc"
