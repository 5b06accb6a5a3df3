#pragma once
// The SIP panel: both SIP accounts of a device, read from the device whenever the panel is given one,
// and written to the current device ("Set") or the targets ("Set All"). GUI thread.

#include "UI/device/DeviceSettingWidget.h"
#include "core/RDLocalize.h"
#include "device/SipSettings.h"

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

class SipSettingWidget : public DeviceSettingWidget, public RDLocalize {
    Q_OBJECT
public:
    // The inputs of one account, in display order.
    enum Field {
        ProtocolField,
        UserNameField,
        AuthIdField,
        PasswordField,
        DisplayNameField,
        ServerHostField,
        ServerPortField,
        OutboundProxyField,
        ProxyServerField,
        ProxyPortField,
        ExpireTimeField,
        FieldCount
    };
    static constexpr int kAccountCount = 2;

    SipSettingWidget(QWidget* mainWindow, DeviceClient* client, DeviceModel* model);

    void setDevice(DeviceRecord* device) override;
    void retranslate() override;

    // Shows an account in group index / builds the account group index stands for.
    void showAccount(int index, const SipSettings& account);
    SipSettings accountFromInputs(int index) const;

    QLabel* currentDeviceLabel() const { return m_current; }
    QFrame* group(int index) const { return m_groups[index].frame; }
    QLabel* groupTitle(int index) const { return m_groups[index].title; }
    QLabel* label(int index, Field field) const { return m_groups[index].labels[field]; }
    QWidget* input(int index, Field field) const { return m_groups[index].inputs[field]; }
    QLineEdit* edit(int index, Field field) const;
    QComboBox* protocolBox(int index) const { return m_groups[index].protocol; }
    QComboBox* proxyBox(int index) const { return m_groups[index].proxy; }

public slots:
    void onProxyStatusIndexChanged(int index);
    void onProxyStatus1IndexChanged(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Group {
        QFrame* frame = nullptr;
        QLabel* title = nullptr;
        QLabel* labels[FieldCount] = {};
        QWidget* inputs[FieldCount] = {};
        QComboBox* protocol = nullptr;
        QComboBox* proxy = nullptr;
    };

    void createGroup(Group& group);
    int labelWidth() const;
    void layoutGroup(const Group& group, int x, int width);
    void apply(const QList<DeviceRecord*>& devices, bool all) override;

    QLabel* m_current;
    Group m_groups[kAccountCount];
};
