#pragma once
// The panel area below the device table: picks the settings panel for the clicked column, creates each
// panel on first use and keeps it, and shows at most one at a time in the panel rectangle. GUI thread.

#include <QRect>
#include <array>

class DeviceRecord;
class DeviceModel;
class DeviceClient;
class DeviceSettingWidget;
class QWidget;

class DeviceSettingPanels {
public:
    enum class Kind { Name, Ip, Sip, Rtp, Version, Audio, Test, Count };

    DeviceSettingPanels(QWidget* host, DeviceClient* client, DeviceModel* model);
    ~DeviceSettingPanels();  // deletes every panel, shown or not
    DeviceSettingPanels(const DeviceSettingPanels&) = delete;
    DeviceSettingPanels& operator=(const DeviceSettingPanels&) = delete;

    // A click on column of device's row: shows that column's panel (or hides the panel) and gives the
    // shown panel the device. The check-box column keeps the panel shown; the play column is the
    // window's (the test sound) and changes nothing here.
    void selectForColumn(int column, DeviceRecord* device);
    // Detaches and hides the panel shown, if any.
    void hideCurrent();
    void setGeometry(const QRect& rect);
    DeviceSettingWidget* current() const { return m_current; }
    // The cached panel of that kind, or nullptr before its first use.
    DeviceSettingWidget* panel(Kind kind) const { return m_panels[static_cast<int>(kind)]; }

private:
    DeviceSettingWidget* panelFor(Kind kind);
    void show(DeviceSettingWidget* panel);

    QWidget* m_host;
    DeviceClient* m_client;
    DeviceModel* m_model;
    std::array<DeviceSettingWidget*, static_cast<int>(Kind::Count)> m_panels{};
    DeviceSettingWidget* m_current = nullptr;
    QRect m_rect;
};
