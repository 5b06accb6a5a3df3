#pragma once
// The SIP trunk account of a zone: "Enable SIP", server, port, number, authentication id,
// password, display name, expiry, outbound proxy, and the account's registration state. "Save"
// accepts without checking; the zone editor stores the texts as typed. GUI thread.

#include <QString>

#include "UI/kit/BaseDialog.h"
#include "core/RDLocalize.h"
#include "zones/ZoneRecord.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class SipTrunkDialog : public BaseDialog, public RDLocalize {
    Q_OBJECT
public:
    explicit SipTrunkDialog(QWidget* parent = nullptr);

    void setValues(bool enabled, const QString& server, const QString& port, const QString& account,
                   const QString& authId, const QString& password, const QString& displayName,
                   const QString& expire, int proxyEnable, const QString& proxyServer,
                   const QString& proxyPort);
    // The same from and into a zone record (the SIP trunk bit and the ten SIP fields).
    void setRecord(const ZoneRecord& zone, bool enabled);
    ZoneRecord applyTo(ZoneRecord zone) const;
    // The registration state text ("Register Success", ...), untranslated; empty shows nothing.
    void setRegistrationState(const QString& stateText);

    bool isEnabled() const;
    QString server() const;
    QString port() const;
    QString account() const;
    QString authId() const;
    QString password() const;
    QString displayName() const;
    QString expire() const;
    int proxyEnable() const;  // the combo index: 0 "Disable", 1 "Enable"
    QString proxyServer() const;
    QString proxyPort() const;

    QCheckBox* enableBox() const { return m_enable; }
    QLineEdit* edit(int field) const { return m_edits.value(field); }
    QComboBox* proxyBox() const { return m_proxy; }
    QLabel* stateLabel() const { return m_state; }
    QPushButton* saveButton() const { return m_save; }
    void retranslate() override;

    enum Field {
        Server,
        Port,
        Account,
        AuthId,
        Password,
        DisplayName,
        Expire,
        ProxyServer,
        ProxyPort,
        FieldCount
    };

signals:
    void updateProxyEnable(bool enable);

public slots:
    void onProxyEnableChanged(int index);

private:
    void setControlsEnabled(bool enabled);
    QString text(Field field) const;

    QCheckBox* m_enable;
    QList<QLabel*> m_labels;
    QList<QLineEdit*> m_edits;
    QLabel* m_proxyLabel;
    QComboBox* m_proxy;
    QLabel* m_state;
    QString m_stateText;
    QPushButton* m_save;
};
