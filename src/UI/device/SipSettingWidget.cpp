#include "UI/device/SipSettingWidget.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include "UI/device/SipSettingDialog.h"
#include "UI/device/SipSettingReadDialog.h"
#include "device/DeviceRecord.h"

namespace {

using Field = SipSettingWidget::Field;

const char* const kFieldTitles[SipSettingWidget::FieldCount] = {
    "Protocol",    "User Name",      "Auth ID",      "Password",   "Display Name", "Server Host",
    "Server Port", "Outbound Proxy", "Proxy Server", "Proxy Port", "Expire Time"};

const char* const kProtocols[][2] = {{"UDP", "udp"}, {"TCP", "tcp"}, {"TLS", "tls"}};
const char* const kProxyStates[][2] = {{"Disable", "0"}, {"Enable", "1"}};

bool isNumberField(int field) {
    return field == Field::ServerPortField || field == Field::ProxyPortField ||
           field == Field::ExpireTimeField;
}

// Text fields of SipSettings in the order of the panel's edits (the combo boxes have none).
QString SipSettings::*textMember(int field) {
    switch (field) {
        case Field::UserNameField:
            return &SipSettings::account;
        case Field::AuthIdField:
            return &SipSettings::authName;
        case Field::PasswordField:
            return &SipSettings::password;
        case Field::DisplayNameField:
            return &SipSettings::displayName;
        case Field::ServerHostField:
            return &SipSettings::serverHost;
        case Field::ServerPortField:
            return &SipSettings::serverPort;
        case Field::ProxyServerField:
            return &SipSettings::proxyServer;
        case Field::ProxyPortField:
            return &SipSettings::proxyPort;
        case Field::ExpireTimeField:
            return &SipSettings::expires;
        default:
            return nullptr;
    }
}

}  // namespace

SipSettingWidget::SipSettingWidget(QWidget* mainWindow, DeviceClient* client, DeviceModel* model)
    : DeviceSettingWidget(mainWindow, client, model), m_current(createCurrentDeviceLabel()) {
    createSetButtons();
    for (Group& group : m_groups) {
        createGroup(group);
    }
    connect(m_groups[0].proxy, &QComboBox::currentIndexChanged, this,
            &SipSettingWidget::onProxyStatusIndexChanged);
    connect(m_groups[1].proxy, &QComboBox::currentIndexChanged, this,
            &SipSettingWidget::onProxyStatus1IndexChanged);
    retranslate();
}

void SipSettingWidget::createGroup(Group& group) {
    group.frame = new QFrame(this);
    group.frame->setObjectName(QStringLiteral("sipAccountGroup"));
    // Only the frame is bordered: a bare "QWidget" rule would frame every input inside it too.
    group.frame->setStyleSheet(QStringLiteral("QFrame#sipAccountGroup{border:1px solid #aaaaaa;}"));
    group.title = new QLabel(group.frame);
    static const QRegularExpression digits(QStringLiteral("[0-9]{0,9}"));
    for (int field = 0; field < FieldCount; ++field) {
        group.labels[field] = new QLabel(group.frame);
        QWidget* input = nullptr;
        if (field == ProtocolField) {
            group.protocol = new QComboBox(group.frame);
            for (const auto& protocol : kProtocols) {
                group.protocol->addItem(QString::fromLatin1(protocol[0]), QString::fromLatin1(protocol[1]));
            }
            input = group.protocol;
        } else if (field == OutboundProxyField) {
            group.proxy = new QComboBox(group.frame);
            for (const auto& state : kProxyStates) {
                group.proxy->addItem(QString(), QString::fromLatin1(state[1]));
            }
            input = group.proxy;
        } else {
            auto* edit = new QLineEdit(group.frame);
            if (isNumberField(field)) {
                edit->setValidator(new QRegularExpressionValidator(digits, edit));
            }
            if (field == PasswordField) {
                edit->setEchoMode(QLineEdit::Password);
            }
            input = edit;
        }
        group.inputs[field] = input;
        group.labels[field]->setBuddy(input);  // screen readers name the input after its label
    }
}

QLineEdit* SipSettingWidget::edit(int index, Field field) const {
    return qobject_cast<QLineEdit*>(m_groups[index].inputs[field]);
}

void SipSettingWidget::retranslate() {
    for (int index = 0; index < kAccountCount; ++index) {
        Group& group = m_groups[index];
        group.title->setText(QStringLiteral("%1 %2").arg(translate("SIP Account")).arg(index + 1));
        group.frame->setAccessibleName(group.title->text());
        for (int field = 0; field < FieldCount; ++field) {
            group.labels[field]->setText(translate(QString::fromLatin1(kFieldTitles[field])));
        }
        for (int state = 0; state < 2; ++state) {
            group.proxy->setItemText(state, translate(QString::fromLatin1(kProxyStates[state][0])));
        }
    }
    retranslateSetButtons();
    m_current->setText(currentDeviceText());
    resizeEvent(nullptr);  // label widths follow the language
}

void SipSettingWidget::setDevice(DeviceRecord* device) {
    if (isReading()) {
        return;  // the read in progress belongs to the device shown
    }
    DeviceSettingWidget::setDevice(device);
    m_current->setText(currentDeviceText());
    if (!device) {
        return;
    }
    SipSettingReadDialog dialog(m_mainWindow, m_client);
    if (readFromDevice(dialog, device)) {
        showAccount(0, dialog.account(0));
        showAccount(1, dialog.account(1));
        return;
    }
    // What the inputs showed belongs to another device: "Set" would copy that device's accounts here.
    showAccount(0, SipSettings());
    showAccount(1, SipSettings());
}

void SipSettingWidget::showAccount(int index, const SipSettings& account) {
    Group& group = m_groups[index];
    const QString protocol = account.protocol.toLower();
    group.protocol->setCurrentIndex(protocol == QLatin1String("tcp")   ? 1
                                    : protocol == QLatin1String("tls") ? 2
                                                                       : 0);
    group.proxy->setCurrentIndex(account.proxyStatus.trimmed().toInt() == 1 ? 1 : 0);
    for (int field = 0; field < FieldCount; ++field) {
        if (QString SipSettings::*member = textMember(field)) {
            static_cast<QLineEdit*>(group.inputs[field])->setText(account.*member);
        }
    }
}

SipSettings SipSettingWidget::accountFromInputs(int index) const {
    const Group& group = m_groups[index];
    SipSettings account;
    account.protocol = group.protocol->currentData().toString();
    account.proxyStatus = group.proxy->currentData().toString();
    for (int field = 0; field < FieldCount; ++field) {
        if (QString SipSettings::*member = textMember(field)) {
            account.*member = static_cast<const QLineEdit*>(group.inputs[field])->text();
        }
    }
    return account;
}

void SipSettingWidget::onProxyStatusIndexChanged(int) {
    resizeEvent(nullptr);
}

void SipSettingWidget::onProxyStatus1IndexChanged(int) {
    resizeEvent(nullptr);
}

int SipSettingWidget::labelWidth() const {
    int widest = 0;
    for (const Group& group : m_groups) {
        for (const QLabel* label : group.labels) {
            widest = qMax(widest, label->sizeHint().width());
        }
    }
    return widest;
}

void SipSettingWidget::resizeEvent(QResizeEvent* event) {
    if (event) {
        DeviceSettingWidget::resizeEvent(event);
    }
    m_current->setGeometry(10, 10, width() - 20, 20);
    const int groupWidth = 2 * labelWidth() + 430;
    layoutGroup(m_groups[0], 10, groupWidth);
    layoutGroup(m_groups[1], 10 + groupWidth + 10, groupWidth);
    m_set->setGeometry(10, 240, 100, 30);
    m_setAll->setGeometry(130, 240, 100, 30);
}

void SipSettingWidget::layoutGroup(const Group& group, int x, int width) {
    group.frame->setGeometry(x, 30, width, 200);
    group.title->setGeometry(10, 5, width - 20, 20);
    // Two columns of rows, 20 pixels high and 10 apart; the proxy rows fold away while it is disabled.
    const int label = labelWidth();
    const int input = (width - 2 * label - 70) / 2;
    const bool proxyShown = group.proxy->currentIndex() == 1;
    int slot = 0;
    for (int field = 0; field < FieldCount; ++field) {
        const bool shown = proxyShown || (field != ProxyServerField && field != ProxyPortField);
        group.labels[field]->setVisible(shown);
        group.inputs[field]->setVisible(shown);
        if (!shown) {
            continue;
        }
        const int column = slot % 2;
        const int y = 30 + 30 * (slot / 2);
        const int left = 10 + column * (label + 20 + input + 20);
        group.labels[field]->setGeometry(left, y, label, 20);
        group.inputs[field]->setGeometry(left + label + 20, y, input, 20);
        ++slot;
    }
}

void SipSettingWidget::apply(const QList<DeviceRecord*>& devices, bool) {
    SipSettingDialog dialog(m_mainWindow, m_client);
    dialog.setAccounts(devices, accountFromInputs(0), accountFromInputs(1));
    runDialog(dialog, true);
}
