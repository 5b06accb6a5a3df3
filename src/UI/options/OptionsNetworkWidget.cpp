/*
 * Builds the "Network" options page, which holds a capture adapter list and a local SIP port field
 * with a Save button. The page owns the adapter list. The constructor fills the combo from it and
 * preselects the stored adapter while signals are blocked, so building the page neither stores nor
 * reopens anything. Choosing another adapter stores it and moves the device client's capture to
 * it. Save checks the port through parsePort, stores it and emits sipPortChanged.
 */
#include "UI/options/OptionsNetworkWidget.h"

#include <QComboBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <algorithm>

#include "core/RDConfigure.h"
#include "core/RDLog.h"
#include "device/DeviceClient.h"

OptionsNetworkWidget::OptionsNetworkWidget(QWidget* parent, DeviceClient* client, AdapterList* adapters)
    : ToastFrame(parent),
      m_client(client),
      m_adapters(adapters ? adapters : (client ? client->listAdapters() : new AdapterList)),
      m_adapterLabel(new QLabel(this)),
      m_adapterCombo(new QComboBox(this)),
      m_portLabel(new QLabel(this)),
      m_portEdit(new QLineEdit(this)),
      m_save(new QPushButton(this)) {
    m_adapterLabel->setBuddy(m_adapterCombo);
    m_portLabel->setBuddy(m_portEdit);
    m_portEdit->setValidator(new QIntValidator(0, 65535, m_portEdit));
    const RDConfigure configure;
    const QSignalBlocker blocker(m_adapterCombo);
    int selected = 0;
    for (int i = 0; i < m_adapters->size(); ++i) {
        const AdapterInfo* adapter = m_adapters->at(i);
        m_adapterCombo->addItem(QStringLiteral("%1 %2").arg(adapter->description, adapter->ipv4Text()));
        // When several adapters match the stored name, the last one wins; with no match, the first
        // is selected.
        if (adapter->pcapName == configure.network()) {
            selected = i;
        }
    }
    // An empty list leaves no selection (-1) instead of index 0.
    m_adapterCombo->setCurrentIndex(m_adapters->isEmpty() ? -1 : selected);
    m_portEdit->setText(QString::number(configure.localSipPort()));
    retranslate();
    connect(m_adapterCombo, &QComboBox::currentIndexChanged, this, &OptionsNetworkWidget::onNetworkChanged);
    connect(m_save, &QPushButton::clicked, this, &OptionsNetworkWidget::onSaveClicked);
}

OptionsNetworkWidget::~OptionsNetworkWidget() = default;

int OptionsNetworkWidget::parsePort(const QString& text) {
    bool ok = false;
    // Examples: " 5060 " gives 5060, while "0", "70000", "" and "abc" give 0, so 0 means unusable;
    // the validator lets 0 be typed, but it is rejected here.
    const int port = text.trimmed().toInt(&ok, 10);
    return ok && port > 0 && port <= 65535 ? port : 0;
}

void OptionsNetworkWidget::onNetworkChanged(int index) {
    // Also skips -1, which the combo reports when it has no selection.
    if (index < 0 || index >= m_adapters->size()) {
        return;
    }
    const AdapterInfo* adapter = m_adapters->at(index);
    RDConfigure().storeNetwork(adapter->pcapName);
    RDLOG("network adapter %s chosen\n", qPrintable(adapter->pcapName));
    // Without a client, only the stored setting changes.
    if (m_client) {
        // The old capture ends before the new one starts: frames never go out on both.
        m_client->closeAdapter();
        m_client->openAdapter(adapter);
    }
}

void OptionsNetworkWidget::onSaveClicked() {
    const int port = parsePort(m_portEdit->text());
    // An unusable port leaves the stored value as it is and only shows a toast.
    if (port == 0) {
        showMessage(translate("Invalid port"), Qt::AlignHCenter | Qt::AlignBottom, 5, 5);
        return;
    }
    RDConfigure().storeLocalSipPort(port);
    RDLOG("sip port %d stored\n", port);
    emit sipPortChanged(port);
}

void OptionsNetworkWidget::retranslate() {
    m_adapterLabel->setText(translate("Select network"));
    m_adapterCombo->setAccessibleName(translate("Select network"));
    m_portLabel->setText(translate("SIP Port"));
    m_portEdit->setAccessibleName(translate("SIP Port"));
    m_save->setText(translate("Save"));
    QResizeEvent event(size(), size());
    resizeEvent(&event);
}

void OptionsNetworkWidget::resizeEvent(QResizeEvent* event) {
    ToastFrame::resizeEvent(event);
    m_adapterLabel->setGeometry(10, 10, 150, 30);
    // The combo takes the width less 180 pixels, but never less than 100: a width of 500 gives
    // 320, and 200 gives 100.
    m_adapterCombo->setGeometry(160, 15, std::max(100, width() - 180), 20);
    m_portLabel->setGeometry(10, 50, 150, 30);
    m_portEdit->setGeometry(160, 55, 80, 20);
    // The button is at least 80 pixels wide, and wider when its translated text needs it.
    m_save->setGeometry(160, 90, std::max(80, m_save->sizeHint().width()), 25);
}
