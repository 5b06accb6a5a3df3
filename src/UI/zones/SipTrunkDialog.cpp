/*
 * Edits a zone's SIP trunk settings: nine line edits built with their labels from kFields in the
 * order of the Field enum, an enable box, an outbound proxy combo and a registration state label.
 * setValues or setRecord fill the widgets; the getters and applyTo read them back as typed, so
 * applyTo changes only the trunk flag and the SIP fields of the record it is given. Enabling is
 * layered: the check box enables or disables every edit and the combo, and the two proxy edits
 * also need the combo on "Enable". retranslate sets every text, once from the constructor and
 * again on a language change.
 */
#include "UI/zones/SipTrunkDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Untranslated keys; retranslate passes both through translate.
struct FieldText {
    const char* label;
    const char* placeholder;
};

// One entry per Field value in the same order, since retranslate indexes this table by field
// number; a new Field needs an entry at the same position.
const FieldText kFields[] = {
    {"SIP Server", "Please input sip server"},     {"SIP port", "Please input sip port"},
    {"SIP Number", "Please input sip number"},     {"Auth ID", "Please input auth id"},
    {"SIP Password", "Please input sip password"}, {"Display Name", "Please input display name"},
    {"Expire Time", "Please input expire time"},   {"Proxy Server", "Please input proxy server"},
    {"Proxy Port", "Please input proxy port"},
};

// Only empty text is replaced: an empty port shows "5060", while whitespace is kept as it is.
QString orDefault(const QString& text, const char* fallback) {
    return text.isEmpty() ? QString::fromLatin1(fallback) : text;
}

}  // namespace

SipTrunkDialog::SipTrunkDialog(QWidget* parent)
    : BaseDialog(parent),
      m_enable(new QCheckBox(this)),
      m_proxyLabel(new QLabel(this)),
      m_proxy(new QComboBox(this)),
      m_state(new QLabel(this)),
      m_save(new QPushButton(this)) {
    setModal(true);
    auto* form = new QFormLayout;
    // Appending in this loop makes each index in m_labels and m_edits equal its Field value, which
    // text() and edit() rely on.
    for (int field = 0; field < FieldCount; ++field) {
        auto* label = new QLabel(this);
        auto* edit = new QLineEdit(this);
        label->setBuddy(edit);
        m_labels.append(label);
        m_edits.append(edit);
        // The combo row goes just before the Proxy Server row, so it sits above the two fields it
        // controls.
        if (field == ProxyServer) {
            form->addRow(m_proxyLabel, m_proxy);
        }
        form->addRow(label, edit);
    }
    m_edits[Password]->setEchoMode(QLineEdit::Password);
    m_proxyLabel->setBuddy(m_proxy);
    // Two items whose texts retranslate fills: index 0 is "Disable" and 1 "Enable", the value
    // proxyEnable returns.
    m_proxy->addItems({QString(), QString()});
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_enable);
    layout->addLayout(form);
    layout->addWidget(m_state);
    layout->addWidget(m_save, 0, Qt::AlignRight);
    m_save->setDefault(true);
    connect(m_enable, &QCheckBox::toggled, this, &SipTrunkDialog::setControlsEnabled);
    // Any index change, by the user or by setValues, re-evaluates the proxy edits and emits
    // updateProxyEnable.
    connect(m_proxy, &QComboBox::currentIndexChanged, this, &SipTrunkDialog::onProxyEnableChanged);
    connect(m_save, &QPushButton::clicked, this, &QDialog::accept);
    retranslate();
    // A new dialog starts with SIP off and the defaults "5060", "360" and "5060", so every edit
    // and the combo start disabled.
    setValues(false, {}, {}, {}, {}, {}, {}, {}, 0, {}, {});
}

void SipTrunkDialog::retranslate() {
    setWindowTitle(translate("SIP Trunk"));
    m_enable->setText(translate("Enable SIP"));
    m_enable->setAccessibleName(m_enable->text());
    for (int field = 0; field < FieldCount; ++field) {
        m_labels[field]->setText(translate(QLatin1String(kFields[field].label)));
        m_edits[field]->setPlaceholderText(translate(QLatin1String(kFields[field].placeholder)));
        m_edits[field]->setAccessibleName(m_labels[field]->text());
    }
    m_proxyLabel->setText(translate("Outbound Proxy"));
    m_proxy->setAccessibleName(m_proxyLabel->text());
    m_proxy->setItemText(0, translate("Disable"));
    m_proxy->setItemText(1, translate("Enable"));
    m_save->setText(translate("Save"));
    m_save->setAccessibleName(m_save->text());
    // The stored untranslated state is applied again so the label follows the new language.
    setRegistrationState(m_stateText);
}

void SipTrunkDialog::setValues(bool enabled, const QString& server, const QString& port,
                               const QString& account, const QString& authId, const QString& password,
                               const QString& displayName, const QString& expire, int proxyEnable,
                               const QString& proxyServer, const QString& proxyPort) {
    m_enable->setChecked(enabled);
    m_edits[Server]->setText(server);
    m_edits[Port]->setText(orDefault(port, "5060"));
    m_edits[Account]->setText(account);
    m_edits[AuthId]->setText(authId);
    m_edits[Password]->setText(password);
    m_edits[DisplayName]->setText(displayName);
    m_edits[Expire]->setText(orDefault(expire, "360"));
    m_edits[ProxyServer]->setText(proxyServer);
    m_edits[ProxyPort]->setText(orDefault(proxyPort, "5060"));
    // Any nonzero value selects "Enable": 2 becomes index 1, and applyTo then writes back 1.
    m_proxy->setCurrentIndex(proxyEnable != 0 ? 1 : 0);
    // Called directly because setChecked emits toggled only when the state changes, and the edits
    // must follow the new value either way.
    setControlsEnabled(enabled);
}

void SipTrunkDialog::setRegistrationState(const QString& stateText) {
    m_stateText = stateText;
    // An empty state stays empty instead of going through translate.
    m_state->setText(stateText.isEmpty() ? QString() : translate(stateText));
    m_state->setAccessibleName(m_state->text());
}

void SipTrunkDialog::onProxyEnableChanged(int index) {
    // The proxy edits are enabled only when the combo says "Enable" and SIP is on; the signal
    // reports the combo choice alone, whatever the check box.
    const bool enable = index == 1 && m_enable->isChecked();
    m_edits[ProxyServer]->setEnabled(enable);
    m_edits[ProxyPort]->setEnabled(enable);
    emit updateProxyEnable(index == 1);
}

void SipTrunkDialog::setControlsEnabled(bool enabled) {
    for (QLineEdit* edit : std::as_const(m_edits)) {
        edit->setEnabled(enabled);
    }
    m_proxy->setEnabled(enabled);
    // Re-runs the proxy rule, so turning SIP off also disables the proxy edits and turning it on
    // restores them only when the combo says "Enable".
    onProxyEnableChanged(m_proxy->currentIndex());
}

// The text exactly as typed, not trimmed, taken from the edit at the Field's index.
QString SipTrunkDialog::text(Field field) const {
    return m_edits[field]->text();
}

bool SipTrunkDialog::isEnabled() const {
    return m_enable->isChecked();
}
QString SipTrunkDialog::server() const {
    return text(Server);
}
QString SipTrunkDialog::port() const {
    return text(Port);
}
QString SipTrunkDialog::account() const {
    return text(Account);
}
QString SipTrunkDialog::authId() const {
    return text(AuthId);
}
QString SipTrunkDialog::password() const {
    return text(Password);
}
QString SipTrunkDialog::displayName() const {
    return text(DisplayName);
}
QString SipTrunkDialog::expire() const {
    return text(Expire);
}
int SipTrunkDialog::proxyEnable() const {
    return m_proxy->currentIndex();
}
QString SipTrunkDialog::proxyServer() const {
    return text(ProxyServer);
}
QString SipTrunkDialog::proxyPort() const {
    return text(ProxyPort);
}

void SipTrunkDialog::setRecord(const ZoneRecord& zone, bool enabled) {
    // The enabled state comes from the caller, not from the record's flags.
    setValues(enabled, zone.sipServer, zone.sipPort, zone.sipAccount, zone.sipAuthId, zone.sipPassword,
              zone.sipName, zone.sipExpire, zone.sipProxyEnable, zone.sipProxyServer, zone.sipProxyPort);
}

ZoneRecord SipTrunkDialog::applyTo(ZoneRecord zone) const {
    // The flag follows the check box, but every field is written even with SIP off, so switching
    // off keeps the typed account in the record.
    zone.setFlag(ZoneRecord::FlagSipTrunk, isEnabled());
    zone.sipServer = server();
    zone.sipPort = port();
    zone.sipAccount = account();
    zone.sipAuthId = authId();
    zone.sipPassword = password();
    zone.sipName = displayName();
    zone.sipExpire = expire();
    zone.sipProxyEnable = proxyEnable();
    zone.sipProxyServer = proxyServer();
    zone.sipProxyPort = proxyPort();
    return zone;
}
