#include "UI/options/OptionsDialog.h"

#include <QTabBar>
#include <QTabWidget>

#include "UI/options/OptionsGeneralWidget.h"
#include "UI/options/OptionsHelpWidget.h"
#include "UI/options/OptionsNetworkWidget.h"
#include "UI/options/VerticalTabStyle.h"

OptionsDialog::OptionsDialog(QWidget* parent, DeviceClient* client, AdapterList* adapters)
    : BaseDialog(parent),
      m_tabStyle(new VerticalTabStyle),
      m_tabs(new QTabWidget(this)),
      m_general(new OptionsGeneralWidget(m_tabs)),
      m_network(new OptionsNetworkWidget(m_tabs, client, adapters)),
      m_about(new OptionsHelpWidget(m_tabs)) {
    setMinimumSize(620, 380);
    resize(620, 380);
    m_tabs->setTabPosition(QTabWidget::West);
    m_tabStyle->setParent(this);  // a style owned by a widget is not deleted with it otherwise
    m_tabs->tabBar()->setStyle(m_tabStyle);
    m_tabs->addTab(m_general, QString());
    m_tabs->addTab(m_network, QString());
    m_tabs->addTab(m_about, QString());
    connect(m_network, &OptionsNetworkWidget::sipPortChanged, this, &OptionsDialog::sipPortChanged);
    retranslate();
}

OptionsDialog::~OptionsDialog() {
    m_tabs->tabBar()->setStyle(nullptr);  // before the style goes with this dialog's children
}

void OptionsDialog::retranslate() {
    setWindowTitle(translate("Options"));
    m_tabs->setTabText(0, translate("General"));
    m_tabs->setTabText(1, translate("Network"));
    m_tabs->setTabText(2, translate("About"));
}

void OptionsDialog::resizeEvent(QResizeEvent* event) {
    BaseDialog::resizeEvent(event);
    m_tabs->setGeometry(rect());
}
