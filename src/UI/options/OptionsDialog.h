#pragma once
// The options dialog behind the main window's "Options" button: tabs "General", "Network" and "About"
// on the west side. Every change is stored and applied at once; there is no OK or Cancel. GUI thread.

#include "UI/kit/BaseDialog.h"
#include "core/RDLocalize.h"

class AdapterList;
class DeviceClient;
class QTabWidget;
class RDOptionsGeneralWidget;
class RDOptionsHelpWidget;
class RDOptionsNetworkWidget;
class RDVerticalTabStyle;

class RDOptionsDialog : public BaseDialog, public RDLocalize {
    Q_OBJECT
public:
    // sdk: the device SDK whose adapter the Network page changes (not owned, may be none);
    // adapters: the list the Network page offers instead of the system's (taken over).
    explicit RDOptionsDialog(QWidget* parent, DeviceClient* sdk, AdapterList* adapters = nullptr);
    ~RDOptionsDialog() override;

    QTabWidget* tabs() const { return m_tabs; }
    RDOptionsGeneralWidget* generalPage() const { return m_general; }
    RDOptionsNetworkWidget* networkPage() const { return m_network; }
    RDOptionsHelpWidget* aboutPage() const { return m_about; }
    void retranslate() override;

signals:
    // Forwarded from the Network page: a new SIP port was stored.
    void sipPortChanged(int port);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    RDVerticalTabStyle* m_tabStyle;
    QTabWidget* m_tabs;
    RDOptionsGeneralWidget* m_general;
    RDOptionsNetworkWidget* m_network;
    RDOptionsHelpWidget* m_about;
};
