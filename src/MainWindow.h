#pragma once
// The application's only top-level window: tool bar, device table, settings panel area, discovery, tray
// icon and the exit question. GUI thread, except the CommandObserver operations (any thread; they
// only write the log).

#include <QMainWindow>
#include <QRect>
#include <memory>

#include "core/RDLocalize.h"
#include "device/CommandObserver.h"
#include "device/DeviceClient.h"

class MediaButton;
class DeviceModel;
class DeviceSettingPanels;
class QFrame;
class QLabel;
class ZoneWindow;
class CopyableTableView;
class TrayIcon;

class MainWindow : public QMainWindow, public CommandObserver, public RDLocalize {
    Q_OBJECT
public:
    static constexpr int kAutoSearchDelayMs = 100;

    // client: the device client the window works with (not owned); the process-wide one unless a test gives
    // one.
    explicit MainWindow(QWidget* parent = nullptr, DeviceClient* client = DeviceClient::instance());
    ~MainWindow() override;

    void onSendCommand(DeviceClient* client, const char* text) override;
    void onRecvCommand(DeviceClient* client, const char* text) override;
    void retranslate() override;

    QFrame* toolBarFrame() const { return m_toolBar; }
    MediaButton* scanButton() const { return m_scanButton; }
    MediaButton* zoneButton() const { return m_zoneButton; }
    MediaButton* optionsButton() const { return m_optionsButton; }
    CopyableTableView* tableView() const { return m_tableView; }
    DeviceModel* deviceModel() const { return m_model; }
    DeviceSettingPanels* panels() const { return m_panels.get(); }
    TrayIcon* trayIcon() const { return m_tray; }
    // The zone window, once "RTP Multicast" was clicked.
    ZoneWindow* zoneDialog() const { return m_zoneDialog; }
    QRect panelRect() const { return m_panelRect; }
    // The note over the empty table after a search that found nothing (hidden otherwise).
    QLabel* emptyHint() const { return m_emptyHint; }

signals:
    // A discovery run ended with count devices in the table (0 also when the search was closed).
    void devicesListed(int count);
    // The options stored a new local SIP port; the owner of the SIP stack restarts it there.
    void sipPortChanged(int port);

public slots:
    // Brings the window back to the front, from the tray if it was hidden (a second start asks this).
    void showFromTray();
    void onClickSearchButton();
    void autoSearch();
    void onClickRtpButton();
    void onClickSettingButton();
    void onClickTableHeaderView(int section);
    void onClickTableViewIndex(const QModelIndex& index);
    void onDoubleClickTableViewIndex(const QModelIndex& index);
    void onModelModifyData(const QModelIndex& index, const QVariant& value, int role);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Empties the table, searches with the progress dialog and lists what it kept.
    void discover();
    void createTrayIcon();
    // Shows over the empty table which adapter was searched and where to choose another.
    void updateEmptyHint();

    DeviceClient* m_client;
    QFrame* m_toolBar;
    MediaButton* m_scanButton;
    MediaButton* m_zoneButton;
    MediaButton* m_optionsButton;
    CopyableTableView* m_tableView;
    DeviceModel* m_model;
    std::unique_ptr<DeviceSettingPanels> m_panels;
    QRect m_panelRect;
    TrayIcon* m_tray = nullptr;
    QLabel* m_emptyHint;
    ZoneWindow* m_zoneDialog = nullptr;
    bool m_searching = false;
    bool m_searchedOnce = false;
};
