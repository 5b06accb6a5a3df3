#pragma once
// The options dialog behind the main window's "Options" button: tabs "General", "Network" and "About"
// on the west side. Every change is stored and applied at once; there is no OK or Cancel. GUI thread.

#include "UI/kit/BaseDialog.h"
#include "core/RDLocalize.h"

class AdapterList;
class DeviceClient;
class QTabWidget;
class OptionsGeneralWidget;
class OptionsHelpWidget;
class OptionsNetworkWidget;
class VerticalTabStyle;

class OptionsDialog : public BaseDialog, public RDLocalize {
    Q_OBJECT
public:
    // client: the device client whose adapter the Network page changes (not owned, may be none);
    // adapters: the list the Network page offers instead of the system's (taken over).
    explicit OptionsDialog(QWidget* parent, DeviceClient* client, AdapterList* adapters = nullptr);
    ~OptionsDialog() override;

    QTabWidget* tabs() const { return m_tabs; }
    OptionsGeneralWidget* generalPage() const { return m_general; }
    OptionsNetworkWidget* networkPage() const { return m_network; }
    OptionsHelpWidget* aboutPage() const { return m_about; }
    void retranslate() override;

signals:
    // Forwarded from the Network page: a new SIP port was stored.
    void sipPortChanged(int port);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    VerticalTabStyle* m_tabStyle;
    QTabWidget* m_tabs;
    OptionsGeneralWidget* m_general;
    OptionsNetworkWidget* m_network;
    OptionsHelpWidget* m_about;
};
