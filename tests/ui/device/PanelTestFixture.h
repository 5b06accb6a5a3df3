#pragma once
// A table with three devices and a settings panel under it, as the main window holds them; no device client,
// so every device operation fails at once and no record can change.

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <utility>

#include "UI/device/DeviceModel.h"
#include "UI/kit/CopyableTableView.h"
#include "UiTestRecords.h"

template <typename Panel>
class PanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        model = new DeviceModel(&view);
        model->setDevices(uitest::threeDevices());
        panel = new Panel(&window, nullptr, model);
        panel->setGeometry(0, 400, 1400, 300);
        window.resize(1400, 700);
        window.show();
        panel->setDevice(model->deviceAt(0));
    }
    // Clicks button; returns the toast shown afterwards (empty: none) and whether a dialog ran, which
    // shows as the table being refreshed.
    std::pair<QString, bool> click(QPushButton* button) {
        QSignalSpy refreshed(model, &QAbstractItemModel::dataChanged);
        QTest::mouseClick(button, Qt::LeftButton);
        QLabel* toast = panel->toastLabel();
        return {toast ? toast->text() : QString(), !refreshed.isEmpty()};
    }
    // Removes the toast shown, so that the next step starts without one.
    void dropToast() {
        if (QLabel* label = panel->toastLabel()) {
            label->deleteLater();
            QTest::qWait(0);
        }
    }

    QWidget window;
    CopyableTableView view;
    DeviceModel* model = nullptr;
    Panel* panel = nullptr;
};
