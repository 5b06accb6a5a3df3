#pragma once
// The IP panel: DHCP, or static addresses for the current device ("Set") or consecutive addresses inside
// the subnet for the targets ("Set All"). Addresses are checked before anything is sent. GUI thread.

#include "UI/device/DeviceSettingWidget.h"
#include "core/RDLocalize.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class IpSettingWidget : public DeviceSettingWidget, public RDLocalize {
    Q_OBJECT
public:
    enum Field { IpField, GatewayField, NetmaskField, Dns1Field, Dns2Field, FieldCount };
    enum Mode { DhcpMode, StaticMode };

    IpSettingWidget(QWidget* mainWindow, DeviceClient* client, DeviceModel* model);

    void setDevice(DeviceRecord* device) override;
    void retranslate() override;

    QLabel* currentDeviceLabel() const { return m_current; }
    QComboBox* modeBox() const { return m_mode; }
    QLineEdit* edit(Field field) const { return m_edits[field]; }

public slots:
    void onComboBoxIndexChanged(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Shows the toast of the first invalid field among the first count fields; true when all are valid.
    bool checkFields(int count);
    QString text(Field field) const;
    void apply(const QList<DeviceRecord*>& devices, bool all) override;
    // Consecutive addresses from the typed one for devices, or a toast saying why they do not fit.
    void runPlanned(const QList<DeviceRecord*>& devices);
    void runStatic(const QList<DeviceRecord*>& devices, const QStringList& ips);
    void runDhcp(const QList<DeviceRecord*>& devices);

    QLabel* m_current;
    QLabel* m_modeLabel;
    QComboBox* m_mode;
    QLabel* m_labels[FieldCount];
    QLineEdit* m_edits[FieldCount];
};
