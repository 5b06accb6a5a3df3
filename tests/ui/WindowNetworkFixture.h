#pragma once
// The main window in the host namespace inside the test process, simulated devices (quorva-devsim) in
// the device namespace: opening the window, reading and clicking the table, answering modal dialogs.

#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "DeviceNetworkFixture.h"
#include "MainWindow.h"
#include "UI/device/DeviceModel.h"
#include "UI/kit/ClickableLabel.h"
#include "UI/kit/CopyableTableView.h"
#include "UI/kit/MediaButton.h"

// Runs action once, from inside whatever modal loop is running, as soon as condition holds.
class WhenReady : public QObject {
public:
    WhenReady(std::function<bool()> condition, std::function<void()> action)
        : m_condition(std::move(condition)), m_action(std::move(action)) {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            if (m_condition()) {
                m_timer.stop();
                m_action();
            }
        });
        m_timer.start(5);
    }
    bool fired() const { return !m_timer.isActive(); }

private:
    QTimer m_timer;
    std::function<bool()> m_condition;
    std::function<void()> m_action;
};

class WindowNetworkTest : public DeviceNetworkTest {
protected:
    static constexpr int kDiscoveryMs = 20000;  // 3 s search, 1 s probe wait, a loaded machine

    // The window on the host side; returns once its automatic search has filled the table.
    void openWindow() {
        openClient();
        window = std::make_unique<MainWindow>(nullptr, m_client.get());
        QSignalSpy listed(window.get(), &MainWindow::devicesListed);
        ASSERT_TRUE(listed.wait(kDiscoveryMs)) << "the automatic search never ended";
    }
    void TearDown() override {
        window.reset();
        DeviceNetworkTest::TearDown();
    }
    DeviceModel* model() const { return window->deviceModel(); }
    QStringList columnTexts(int column) const {
        QStringList texts;
        for (int row = 0; row < model()->rowCount(); ++row) {
            texts << model()->index(row, column).data().toString();
        }
        return texts;
    }
    int rowOf(const QString& mac) const {
        return static_cast<int>(columnTexts(DeviceModel::MacColumn).indexOf(mac));
    }
    QString cell(const QString& mac, int column) const {
        return model()->index(rowOf(mac), column).data().toString();
    }
    void clickCell(int row, int column) {
        CopyableTableView* view = window->tableView();
        const QModelIndex index = model()->index(row, column);
        view->scrollTo(index);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
    }
    // "Scan Device": a fresh search, as a user starts it.
    void rescan() {
        QSignalSpy listed(window.get(), &MainWindow::devicesListed);
        QTest::mouseClick(window->scanButton()->label(), Qt::LeftButton);
        ASSERT_TRUE(!listed.isEmpty() || listed.wait(kDiscoveryMs));
    }
    // Types text into the cell editor of (row, column) and commits it with Return; returns once the
    // editor has gone (and whatever the commit started has run).
    void editCell(int row, int column, const QString& text) {
        CopyableTableView* view = window->tableView();
        const auto editors = [view] { return view->viewport()->findChildren<QLineEdit*>().size(); };
        const QModelIndex index = model()->index(row, column);
        view->setCurrentIndex(index);
        view->edit(index);
        ASSERT_EQ(editors(), 1);
        auto* editor = view->viewport()->findChild<QLineEdit*>();
        editor->setText(text);
        QTest::keyClick(editor, Qt::Key_Return);
        ASSERT_TRUE(qamtest::waitUntil([&] { return editors() == 0; }, kDiscoveryMs));
    }
    // Lines of a simulator's output about commands to the device with mac.
    static int commandLines(qamtest::ChildProcess& devsim, const QString& mac, const QString& method) {
        return static_cast<int>(devsim.output().count(mac + " " + method));
    }

    std::unique_ptr<MainWindow> window;
};
