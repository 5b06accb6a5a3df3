#pragma once
// "Network" page of the options: the capture adapter of the device search (changed at once: the
// capture is closed, then opened on the new adapter) and the local SIP port ("Save" stores it and
// asks for the SIP stack to be restarted on it). GUI thread.

#include <memory>

#include "UI/kit/ToastFrame.h"
#include "core/RDLocalize.h"
#include "device/AdapterInfo.h"

class DeviceClient;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class OptionsNetworkWidget : public ToastFrame, public RDLocalize {
    Q_OBJECT
public:
    // adapters: the list to offer (taken over); without one the device client's adapters are listed.
    // client: the device client whose capture follows the choice (not owned; none in some tests).
    OptionsNetworkWidget(QWidget* parent, DeviceClient* client, AdapterList* adapters = nullptr);
    ~OptionsNetworkWidget() override;

    QComboBox* adapterCombo() const { return m_adapterCombo; }
    QLineEdit* portEdit() const { return m_portEdit; }
    QPushButton* saveButton() const { return m_save; }
    void retranslate() override;

    // The port text as a usable local port (1 to 65535), or 0.
    static int parsePort(const QString& text);

signals:
    // A new SIP port was stored; whoever runs the SIP stack restarts it there.
    void sipPortChanged(int port);

public slots:
    void onNetworkChanged(int index);
    void onSaveClicked();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    DeviceClient* m_client;
    std::unique_ptr<AdapterList> m_adapters;
    QLabel* m_adapterLabel;
    QComboBox* m_adapterCombo;
    QLabel* m_portLabel;
    QLineEdit* m_portEdit;
    QPushButton* m_save;
};
