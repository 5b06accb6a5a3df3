#pragma once
// The panel area below the device table: picks the settings panel for the clicked column, creates each
// panel on first use and keeps it, and shows at most one at a time in the panel rectangle. GUI thread.

#include <QRect>
#include <array>

class DeviceRecord;
class OvaroDeviceModel;
class DeviceClient;
class OvaroSettingWidget;
class QWidget;

class OvaroSettingPanels {
public:
    enum class Kind { Name, Ip, Sip, Rtp, Version, Audio, Test, Count };

    OvaroSettingPanels(QWidget* host, DeviceClient* sdk, OvaroDeviceModel* model);
    ~OvaroSettingPanels();  // deletes every panel, shown or not
    OvaroSettingPanels(const OvaroSettingPanels&) = delete;
    OvaroSettingPanels& operator=(const OvaroSettingPanels&) = delete;

    // A click on column of device's row: shows that column's panel (or hides the panel) and gives the
    // shown panel the device. The check-box column keeps the panel shown; the play column is the
    // window's (the test sound) and changes nothing here.
    void selectForColumn(int column, DeviceRecord* device);
    // Detaches and hides the panel shown, if any.
    void hideCurrent();
    void setGeometry(const QRect& rect);
    OvaroSettingWidget* current() const { return m_current; }
    // The cached panel of that kind, or nullptr before its first use.
    OvaroSettingWidget* panel(Kind kind) const { return m_panels[static_cast<int>(kind)]; }

private:
    OvaroSettingWidget* panelFor(Kind kind);
    void show(OvaroSettingWidget* panel);

    QWidget* m_host;
    DeviceClient* m_sdk;
    OvaroDeviceModel* m_model;
    std::array<OvaroSettingWidget*, static_cast<int>(Kind::Count)> m_panels{};
    OvaroSettingWidget* m_current = nullptr;
    QRect m_rect;
};
