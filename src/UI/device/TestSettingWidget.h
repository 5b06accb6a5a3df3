#pragma once
// The system panel: login account and password, factory reset and reboot, each for the current device
// or the targets. A factory reset is confirmed first, naming how many devices lose their configuration.
// GUI thread.

#include "UI/device/DeviceSettingWidget.h"
#include "core/RDLocalize.h"

class QLabel;
class QLineEdit;
class QPushButton;
class ConfirmDialog;

class TestSettingWidget : public DeviceSettingWidget, public RDLocalize {
    Q_OBJECT
public:
    TestSettingWidget(QWidget* mainWindow, DeviceClient* client, DeviceModel* model);

    void setDevice(DeviceRecord* device) override;
    void retranslate() override;

    // The question asked before a factory reset of count devices, translated.
    static QString restoreQuestion(int count);

    QLabel* currentDeviceLabel() const { return m_current; }
    QLineEdit* accountEdit() const { return m_account; }
    QLineEdit* passwordEdit() const { return m_password; }
    QPushButton* loginSetButton() const { return setButton(); }
    QPushButton* loginSetAllButton() const { return setAllButton(); }
    QPushButton* restoreSetButton() const { return m_restoreSet; }
    QPushButton* restoreSetAllButton() const { return m_restoreSetAll; }
    QPushButton* rebootSetButton() const { return m_rebootSet; }
    QPushButton* rebootSetAllButton() const { return m_rebootSetAll; }

public slots:
    void onClickRestoreSetButton(bool checked = false);
    void onClickRestoreSetAllButton(bool checked = false);
    void onClickRebootSetButton(bool checked = false);
    void onClickRebootSetAllButton(bool checked = false);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void apply(const QList<DeviceRecord*>& devices, bool all) override;
    void restore(const QList<DeviceRecord*>& devices);
    void reboot(const QList<DeviceRecord*>& devices);

    QLabel* m_current;
    QLabel* m_accountLabel;
    QLineEdit* m_account;
    QLabel* m_passwordLabel;
    QLineEdit* m_password;
    QPushButton* m_restoreSet = nullptr;
    QPushButton* m_restoreSetAll = nullptr;
    QPushButton* m_rebootSet = nullptr;
    QPushButton* m_rebootSetAll = nullptr;
};
