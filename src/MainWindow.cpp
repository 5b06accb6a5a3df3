#include "MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QDesktopServices>
#include <QFrame>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <algorithm>

#include "UI/device/DeviceModel.h"
#include "UI/device/DeviceSearchDialog.h"
#include "UI/device/DeviceSettingPanels.h"
#include "UI/device/DeviceSettingWidget.h"
#include "UI/device/NameSettingDialog.h"
#include "UI/device/PlayVolumeDialog.h"
#include "UI/kit/ConfirmDialog.h"
#include "UI/kit/CopyableTableView.h"
#include "UI/kit/MediaButton.h"
#include "UI/kit/TrayIcon.h"
#include "UI/options/OptionsDialog.h"
#include "UI/zones/ZoneWindow.h"
#include "core/RDLog.h"
#include "device/DeviceRecord.h"
#include "device/TrafficLogMask.h"

MainWindow::MainWindow(QWidget* parent, DeviceClient* client)
    : QMainWindow(parent),
      m_client(client),
      m_toolBar(new QFrame(this)),
      m_scanButton(new MediaButton(this)),
      m_zoneButton(new MediaButton(this)),
      m_optionsButton(new MediaButton(this)),
      m_tableView(new CopyableTableView(this)),
      m_model(new DeviceModel(m_tableView)),
      m_panels(std::make_unique<DeviceSettingPanels>(this, client, m_model)),
      m_emptyHint(new QLabel(m_tableView->viewport())) {
    setStyleSheet(QStringLiteral("QMainWindow{background-color:#ffffff;};"));
    setWindowIcon(QIcon(QStringLiteral(":/resources/icon.png")));
    resize(1000, 700);
    m_toolBar->setStyleSheet(
        QStringLiteral("QFrame{border-color:#5a9430;border-width:1px;border-style:solid};"));
    m_scanButton->setIcon(QStringLiteral(":/resources/search.png"));
    m_zoneButton->setIcon(QStringLiteral(":/resources/speak_style.png"));
    m_optionsButton->setIcon(QStringLiteral(":/resources/options.png"));
    m_tableView->verticalHeader()->hide();  // the "No." column numbers the rows
    m_emptyHint->setAlignment(Qt::AlignCenter);
    m_emptyHint->setWordWrap(true);
    m_emptyHint->setStyleSheet(QStringLiteral("QLabel{color:#666666;}"));
    m_emptyHint->hide();
    retranslate();

    showMaximized();
    // Discovery lists the devices by MAC: the header says so from the start.
    m_tableView->horizontalHeader()->setSortIndicator(DeviceModel::MacColumn, Qt::AscendingOrder);
    m_tableView->setSortingEnabled(true);
    connect(m_scanButton, &MediaButton::clicked, this, &MainWindow::onClickSearchButton);
    connect(m_zoneButton, &MediaButton::clicked, this, &MainWindow::onClickRtpButton);
    connect(m_optionsButton, &MediaButton::clicked, this, &MainWindow::onClickSettingButton);
    connect(m_tableView->horizontalHeader(), &QHeaderView::sectionClicked, this,
            &MainWindow::onClickTableHeaderView);
    connect(m_tableView, &QAbstractItemView::clicked, this, &MainWindow::onClickTableViewIndex);
    connect(m_tableView, &QAbstractItemView::doubleClicked, this, &MainWindow::onDoubleClickTableViewIndex);
    // Queued: the rename dialog runs after the cell editor has closed, not inside its commit.
    connect(m_model, &DeviceModel::modifyData, this, &MainWindow::onModelModifyData, Qt::QueuedConnection);
    if (m_client) {
        m_client->setObserver(this);
    }
    QTimer::singleShot(kAutoSearchDelayMs, this, &MainWindow::autoSearch);
}

MainWindow::~MainWindow() {
    if (m_client) {
        m_client->setObserver(nullptr);  // the device client outlives the window
    }
    delete m_tray;
}

// Frames are kept in the log for 30 days: passwords in them are masked.
void MainWindow::onSendCommand(DeviceClient*, const char* text) {
    RDLOG("send %s\n", TrafficLogMask::frameText(QByteArray(text)).constData());
}

void MainWindow::onRecvCommand(DeviceClient*, const char* text) {
    RDLOG("recv %s\n", TrafficLogMask::frameText(QByteArray(text)).constData());
}

void MainWindow::retranslate() {
    setWindowTitle(translate("Quorva Audio Manager"));
    m_scanButton->setText(translate("Scan Device"));
    m_zoneButton->setText(translate("RTP Multicast"));
    m_optionsButton->setText(translate("Options"));
    updateEmptyHint();
    if (m_tray) {
        m_tray->hide();
        delete m_tray;
        m_tray = nullptr;
    }
    createTrayIcon();
    QResizeEvent event(size(), size());
    resizeEvent(&event);
}

void MainWindow::createTrayIcon() {
    m_tray = new TrayIcon(this);
    connect(m_tray, &TrayIcon::openRequested, this, &MainWindow::showFromTray);
    connect(m_tray, &TrayIcon::exitRequested, this, [this] {
        hide();
        QApplication::exit(0);  // quit() would ask the windows to close, and this one asks the user
    });
}

void MainWindow::showFromTray() {
    showMaximized();
    raise();
    activateWindow();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    const int w = width();
    const int h = height();
    m_toolBar->setGeometry(2, 2, w - 4, 34);
    int x = 3;
    for (MediaButton* button : {m_scanButton, m_zoneButton, m_optionsButton}) {
        button->setGeometry(x, 4, button->sizeHint().width(), 30);
        x += button->width() + 3;
    }
    const int toolBarBottom = m_toolBar->y() + m_toolBar->height();
    m_tableView->setGeometry(0, toolBarBottom + 3, w, h - toolBarBottom - 306);
    m_panelRect = QRect(0, h - 300, w, 300);
    m_panels->setGeometry(m_panelRect);
    m_emptyHint->setGeometry(10, 40, std::max(0, w - 20), 60);
}

void MainWindow::updateEmptyHint() {
    if (!m_searchedOnce || m_model->rowCount() > 0) {
        m_emptyHint->hide();
        return;
    }
    const QString adapter = m_client ? m_client->adapter().description : QString();
    m_emptyHint->setText(
        adapter.isEmpty()
            ? translate("No network adapter could be searched. Choose one in Options.")
            : translate("No devices found on %1. Choose another network adapter in Options.").arg(adapter));
    m_emptyHint->setAccessibleName(m_emptyHint->text());
    m_emptyHint->show();
}

void MainWindow::onClickSearchButton() {
    discover();
}

void MainWindow::autoSearch() {
    discover();
}

void MainWindow::discover() {
    if (m_searching) {
        return;
    }
    m_searching = true;
    m_panels->hideCurrent();
    m_model->clearDevices();
    m_emptyHint->hide();
    DeviceSearchDialog dialog(this, m_client);
    dialog.centreOver(this);
    dialog.startWorker();
    if (dialog.exec() == QDialog::Accepted) {
        QList<DeviceRecord*> listed;
        for (DeviceRecord* record : dialog.devices()) {
            if (!record->mac.isEmpty()) {
                record->retain();
                listed.append(record);
            }
        }
        m_model->setDevices(listed);
        m_tableView->horizontalHeader()->setSortIndicator(DeviceModel::MacColumn, Qt::AscendingOrder);
        RDLOG("%lld devices listed\n", static_cast<long long>(listed.size()));
        qDebug("device table: %lld devices", static_cast<long long>(listed.size()));
    } else {
        RDLOG("search closed, nothing listed\n");  // closing cancelled the device client's wait and stopped
                                                   // the worker
    }
    m_searching = false;
    m_searchedOnce = true;
    updateEmptyHint();
    emit devicesListed(m_model->rowCount());
}

void MainWindow::onClickRtpButton() {
    if (!m_zoneDialog) {
        m_zoneDialog = new ZoneWindow(this);  // made once, kept for the life of the window
    }
    m_zoneDialog->open();
}

void MainWindow::onClickSettingButton() {
    OptionsDialog dialog(this, m_client);
    connect(&dialog, &OptionsDialog::sipPortChanged, this, &MainWindow::sipPortChanged);
    dialog.centreOver(this);
    dialog.exec();
}

void MainWindow::onClickTableHeaderView(int section) {
    qDebug("section = %d", section);
}

void MainWindow::onClickTableViewIndex(const QModelIndex& index) {
    DeviceRecord* device = m_model->deviceAt(index.row());
    if (!device) {
        return;
    }
    if (index.column() == DeviceModel::PlayColumn) {
        PlayVolumeDialog dialog(this, m_client);  // the test sound changes nothing the table shows
        dialog.setDevice(device);
        dialog.centreOver(this);
        dialog.startWorker();
        dialog.exec();
        return;
    }
    m_panels->selectForColumn(index.column(), device);
}

void MainWindow::onDoubleClickTableViewIndex(const QModelIndex& index) {
    const DeviceRecord* device = m_model->deviceAt(index.row());
    if (device && index.column() == DeviceModel::IpColumn) {
        QDesktopServices::openUrl(QUrl(QStringLiteral("http://%1").arg(device->ip)));
    }
}

void MainWindow::onModelModifyData(const QModelIndex& index, const QVariant& value, int) {
    DeviceRecord* device = index.model() == m_model ? m_model->deviceAt(index.row()) : nullptr;
    if (!device || index.column() != DeviceModel::NameColumn || value.typeId() != QMetaType::QString) {
        return;  // MAC edits and other values change nothing
    }
    const QString name = value.toString();
    if (name.isEmpty() || name == device->name) {
        return;
    }
    NameSettingDialog dialog(this, m_client);
    dialog.setNames({device}, {name});
    dialog.centreOver(this);
    dialog.startWorker();
    dialog.exec();
    m_model->refresh();
    if (DeviceSettingWidget* panel = m_panels->current(); panel && panel->device() == device) {
        panel->setDevice(device);  // its "Current Device" line shows the new name
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    ConfirmDialog question(this);
    question.setMessage(QStringLiteral("Do you want to exit the application"));
    question.setAcceptText(QStringLiteral("Minimized"));
    question.setRejectText(QStringLiteral("Exit"));
    question.centreOver(this);
    // Only the "Exit" button quits: Escape or closing the question means "not now".
    bool exitChosen = false;
    connect(question.rejectButton(), &QPushButton::clicked, &question, [&exitChosen] { exitChosen = true; });
    const int answer = question.exec();
    if (exitChosen) {
        event->accept();
        return;
    }
    event->ignore();
    if (answer != QDialog::Accepted) {
        return;
    }
    if (!m_tray) {
        createTrayIcon();
    }
    m_tray->setVisible(true);
    // Without a system tray the icon could never bring the window back: minimise instead of hiding.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        hide();
    } else {
        showMinimized();
    }
}
