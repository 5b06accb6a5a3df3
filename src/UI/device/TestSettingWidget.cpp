/*
 * Runs the system panel: a login account and password written to devices through
 * LoginSettingDialog, plus factory reset and reboot buttons that each act on the current device or
 * on the targets. setDevice refills the account from the record, clears the password, and disables
 * the login edits and both Set buttons when the device uses HTTP and has an empty account. apply
 * checks both edits before the login dialog opens. restore asks a ConfirmDialog before
 * RestoreSettingDialog runs, while reboot goes straight to RebootSettingDialog. retranslate
 * re-runs the layout because label widths change with the language.
 */
#include "UI/device/TestSettingWidget.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "UI/device/LoginSettingDialog.h"
#include "UI/device/RebootSettingDialog.h"
#include "UI/device/RestoreSettingDialog.h"
#include "UI/kit/ConfirmDialog.h"
#include "device/DeviceRecord.h"

TestSettingWidget::TestSettingWidget(QWidget* mainWindow, DeviceClient* client, DeviceModel* model)
    : DeviceSettingWidget(mainWindow, client, model),
      m_current(createCurrentDeviceLabel()),
      m_accountLabel(new QLabel(this)),
      m_account(new QLineEdit(this)),
      m_passwordLabel(new QLabel(this)),
      m_password(new QLineEdit(this)) {
    // createSetButtons makes m_set and m_setAll, which resizeEvent places, so it must run before
    // retranslate.
    createSetButtons();
    m_restoreSet = new QPushButton(this);
    m_restoreSetAll = new QPushButton(this);
    m_rebootSet = new QPushButton(this);
    m_rebootSetAll = new QPushButton(this);
    m_accountLabel->setBuddy(m_account);  // screen readers name the edits after their labels
    m_passwordLabel->setBuddy(m_password);
    m_password->setEchoMode(QLineEdit::Password);
    connect(m_restoreSet, &QPushButton::clicked, this, &TestSettingWidget::onClickRestoreSetButton);
    connect(m_restoreSetAll, &QPushButton::clicked, this, &TestSettingWidget::onClickRestoreSetAllButton);
    connect(m_rebootSet, &QPushButton::clicked, this, &TestSettingWidget::onClickRebootSetButton);
    connect(m_rebootSetAll, &QPushButton::clicked, this, &TestSettingWidget::onClickRebootSetAllButton);
    // Runs last, once every widget exists, because it ends by laying them all out through
    // resizeEvent.
    retranslate();
}

void TestSettingWidget::retranslate() {
    m_accountLabel->setText(translate("Account"));
    m_passwordLabel->setText(translate("Password"));
    retranslateSetButtons();
    m_restoreSet->setText(translate("Restore"));
    m_restoreSetAll->setText(translate("Restore all"));
    m_rebootSet->setText(translate("Reboot"));
    m_rebootSetAll->setText(translate("Reboot all"));
    m_current->setText(currentDeviceText());
    resizeEvent(nullptr);  // label widths follow the language
}

void TestSettingWidget::setDevice(DeviceRecord* device) {
    DeviceSettingWidget::setDevice(device);
    m_current->setText(currentDeviceText());
    m_account->setText(device ? device->account() : QString());
    // The password is never prefilled; each device change clears it, also a change to no device.
    m_password->clear();
    // With no device the enabled state is left as the previous device set it.
    if (!device) {
        return;
    }
    // A device found by the ONVIF probe without a known account cannot be logged into to change it.
    const bool settable = !(device->usesHttp() && device->account().isEmpty());
    for (QWidget* widget : {static_cast<QWidget*>(m_account), static_cast<QWidget*>(m_password),
                            static_cast<QWidget*>(m_set), static_cast<QWidget*>(m_setAll)}) {
        widget->setEnabled(settable);
    }
}

void TestSettingWidget::resizeEvent(QResizeEvent* event) {
    // retranslate calls this with nullptr, so the base handler is skipped and only the geometry is
    // recomputed.
    if (event) {
        DeviceSettingWidget::resizeEvent(event);
    }
    m_current->setGeometry(10, 10, width() - 20, 20);
    int labelWidth = qMax(m_accountLabel->sizeHint().width(), m_passwordLabel->sizeHint().width());
    // A zero width falls back to 60, so the edits still start right of a label column.
    if (labelWidth == 0) {
        labelWidth = 60;
    }
    m_accountLabel->setGeometry(10, 40, labelWidth, 20);
    m_account->setGeometry(10 + labelWidth + 10, 40, 150, 20);
    m_passwordLabel->setGeometry(10, 80, labelWidth, 20);
    m_password->setGeometry(10 + labelWidth + 10, 80, 150, 20);
    // Buttons are centred in the left and right halves of the span from 0 to the password edit's
    // right edge: with labelWidth 60 the edit ends at 230, half is 115, the left button sits at x
    // -2 and the right one at 113.
    const int half = (m_password->x() + m_password->width()) / 2;
    QPushButton* const rows[3][2] = {
        {m_set, m_setAll}, {m_restoreSet, m_restoreSetAll}, {m_rebootSet, m_rebootSetAll}};
    for (int i = 0; i < 3; ++i) {
        const int y = 120 + 40 * i;
        rows[i][0]->setGeometry((half - 120) / 2, y, 120, 30);
        rows[i][1]->setGeometry(half + (half - 120) / 2, y, 120, 30);
    }
}

void TestSettingWidget::onClickRestoreSetButton(bool) {
    // Without a current device the single-device buttons do nothing.
    if (device()) {
        restore({device()});
    }
}

void TestSettingWidget::onClickRestoreSetAllButton(bool) {
    restore(targetDevices());
}

void TestSettingWidget::onClickRebootSetButton(bool) {
    if (device()) {
        reboot({device()});
    }
}

void TestSettingWidget::onClickRebootSetAllButton(bool) {
    reboot(targetDevices());
}

// The all flag is ignored: the same account and password go to every device in devices.
void TestSettingWidget::apply(const QList<DeviceRecord*>& devices, bool) {
    if (m_account->text().isEmpty()) {
        showInputError(QStringLiteral("Please input account"));
        return;
    }
    if (m_password->text().isEmpty()) {
        showInputError(QStringLiteral("Please input password"));
        return;
    }
    LoginSettingDialog dialog(m_mainWindow, m_client);
    dialog.setAccount(devices, m_account->text(), m_password->text());
    runDialog(dialog, true);
    m_current->setText(currentDeviceText());
}

QString TestSettingWidget::restoreQuestion(int count) {
    // Singular and plural are separate translated texts; a count of 3 takes the second text with
    // %1 replaced by 3.
    if (count == 1) {
        return translate("Restore the factory settings of 1 device? It loses its configuration.");
    }
    return translate("Restore the factory settings of %1 devices? They lose their configuration.").arg(count);
}

void TestSettingWidget::restore(const QList<DeviceRecord*>& devices) {
    // An empty target list returns before any question is shown.
    if (devices.isEmpty()) {
        return;
    }
    // Factory settings cannot be undone: the installer confirms, knowing how many devices it hits.
    ConfirmDialog question(m_mainWindow);
    question.setMessage(restoreQuestion(static_cast<int>(devices.size())));
    question.setAcceptText(QStringLiteral("Restore"));
    question.setRejectText(QStringLiteral("Cancel"));
    question.centreOver(m_mainWindow);
    // Any result other than Accepted, closing the question included, cancels the reset.
    if (question.exec() != QDialog::Accepted) {
        return;
    }
    RestoreSettingDialog dialog(m_mainWindow, m_client);
    dialog.setDevices(devices);
    runDialog(dialog, true);
}

void TestSettingWidget::reboot(const QList<DeviceRecord*>& devices) {
    // Unlike restore, a reboot asks for no confirmation.
    RebootSettingDialog dialog(m_mainWindow, m_client);
    dialog.setDevices(devices);
    runDialog(dialog, true);
}
