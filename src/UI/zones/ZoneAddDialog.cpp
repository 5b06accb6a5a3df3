/*
 * Builds a modal dialog whose form, buttons and toast messages all sit inside one toast frame, so
 * the form's messages and save failures show over the dialog. "Save" reads the form's record,
 * marks it as new and checks it against the zones the manager holds. It then adds the zone through
 * the controller and closes only on success. The scheduler and SIP dialogs change only the form's
 * stored record, which a new zone's record() starts from, so their settings go into the added
 * zone.
 */
#include "UI/zones/ZoneAddDialog.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "UI/kit/ToastFrame.h"
#include "UI/zones/ScheduleDialog.h"
#include "UI/zones/SipTrunkDialog.h"
#include "UI/zones/ZoneForm.h"
#include "UI/zones/ZoneWindowController.h"
#include "core/RDLog.h"

ZoneAddDialog::ZoneAddDialog(ZoneWindowController* control, QWidget* parent)
    : BaseDialog(parent), m_control(control), m_toast(new ToastFrame(this)) {
    // Form and buttons are children of the toast frame, which fills the dialog through the
    // margin-free outer layout.
    m_form = new ZoneForm(m_toast);
    m_save = new QPushButton(m_toast);
    m_cancel = new QPushButton(m_toast);
    setModal(true);
    resize(620, 600);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_save);
    auto* inner = new QVBoxLayout(m_toast);
    inner->addWidget(m_form, 1);
    inner->addLayout(buttons);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_toast);
    m_save->setDefault(true);
    connect(m_save, &QPushButton::clicked, this, &ZoneAddDialog::onClickSaveButton);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_form, &ZoneForm::clickScheduler, this, &ZoneAddDialog::onClickSchedulerButton);
    connect(m_form, &ZoneForm::clickSipTrunk, this, &ZoneAddDialog::onClickSipTrunkButton);
    connect(m_form, &ZoneForm::message, this, [this](const QString& text) { m_toast->showMessage(text); });
    ZoneRecord fresh;
    fresh.codec = 14;  // MP3, the first codec offered, as the command line's default
    m_form->setRecord(fresh);
    retranslate();
}

void ZoneAddDialog::retranslate() {
    setWindowTitle(translate("Add RTP"));
    m_save->setText(translate("Save"));
    m_save->setAccessibleName(m_save->text());
    m_cancel->setText(translate("Cancel"));
    m_cancel->setAccessibleName(m_cancel->text());
}

void ZoneAddDialog::onClickSaveButton() {
    ZoneRecord zone = m_form->record();
    // Whatever the form held, id -1 makes this an addition; m_addedId is handed to the controller
    // to receive the new id.
    zone.id = -1;
    QList<ZoneRecord> others;
    // Without a manager the list stays empty, so no other zone can clash with the address.
    if (m_control->manager()) {
        for (const ZoneEntry& entry : m_control->manager()->zones()) {
            others.append(entry.zone);
        }
    }
    if (!m_form->confirmSave(zone, others)) {
        return;
    }
    // On failure the dialog stays open with the form unchanged, so the user can try again.
    if (!m_control->addZone(zone, &m_addedId)) {
        RDLOG("zone \"%s\" could not be added\n", qPrintable(zone.name));
        m_toast->showMessage(translate("The zone could not be saved"));
        return;
    }
    m_control->notifyChanged();
    accept();
}

void ZoneAddDialog::onClickSchedulerButton() {
    ScheduleDialog dialog(this);
    // First opening: box checked; later openings follow the stored flag, e.g. opened, cancelled,
    // reopened without the flag: unchecked.
    dialog.setRecord(m_form->stored(),
                     m_firstScheduler || m_form->stored().hasFlag(ZoneRecord::FlagScheduler));
    // Cleared whether the dialog is accepted or cancelled.
    m_firstScheduler = false;
    if (dialog.exec() == QDialog::Accepted) {
        m_form->setStored(dialog.applyTo(m_form->stored()));
    }
}

void ZoneAddDialog::onClickSipTrunkButton() {
    SipTrunkDialog dialog(this);
    dialog.setRecord(m_form->stored(), m_firstSip || m_form->stored().hasFlag(ZoneRecord::FlagSipTrunk));
    m_firstSip = false;
    if (dialog.exec() == QDialog::Accepted) {
        m_form->setStored(dialog.applyTo(m_form->stored()));
    }
}
