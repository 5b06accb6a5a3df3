/*
 * Shows one zone of the manager in a zone form and stores its edits through the controller.
 * setZone decides whether a new entry refills the form or only replaces its stored record, so
 * edits in progress survive refreshes. save() lets the form check the record, then adds or updates
 * it and notifies the controller. Start saves first and starts the zone from the stored record;
 * Stop only stops. For a zone already stored, the scheduler and SIP dialogs write straight to
 * storage.
 */
#include "UI/zones/ZoneEditor.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "UI/zones/PlaylistEditor.h"
#include "UI/zones/ScheduleDialog.h"
#include "UI/zones/SipTrunkDialog.h"
#include "UI/zones/ZoneForm.h"
#include "UI/zones/ZoneFormRules.h"
#include "UI/zones/ZoneWindowController.h"
#include "core/RDLog.h"
#include "zones/ZoneRules.h"

ZoneEditor::ZoneEditor(ZoneWindowController* control, QWidget* parent)
    : QWidget(parent),
      m_control(control),
      m_form(new ZoneForm(this)),
      m_start(new QPushButton(this)),
      m_save(new QPushButton(this)) {
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_start);
    buttons->addWidget(m_save);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_form, 1);
    layout->addLayout(buttons);
    connect(m_start, &QPushButton::clicked, this, &ZoneEditor::onClickStartButton);
    connect(m_save, &QPushButton::clicked, this, &ZoneEditor::onClickSaveButton);
    connect(m_form, &ZoneForm::clickScheduler, this, &ZoneEditor::onClickSchedulerButton);
    connect(m_form, &ZoneForm::clickSipTrunk, this, &ZoneEditor::onClickSipTrunkButton);
    connect(m_form, &ZoneForm::message, this, &ZoneEditor::message);
    retranslate();
    // Called after retranslate so the editor starts empty and disabled until setZone gives it a
    // zone.
    clearZone();
}

void ZoneEditor::retranslate() {
    // Start/Stop text comes from showRunning, so it is rerun with the current state; passing -1
    // also clears the file list's playing mark.
    showRunning(m_running, -1);
    m_save->setText(translate("Save"));
    m_save->setAccessibleName(m_save->text());
}

void ZoneEditor::setZone(const ZoneEntry& entry) {
    const ZoneRecord& stored = m_form->stored();
    // A different zone, or a form with no stored zone, is filled anew; e.g. showing zone 3, an
    // entry for zone 5 refills every field.
    if (entry.zone.id != stored.id || stored.id < 0) {
        m_form->setRecord(entry.zone);
    } else if (ZoneFormRules::formFieldsDiffer(entry.zone, stored) && !m_form->isModified()) {
        m_form->setRecord(entry.zone);  // changed elsewhere (another window, the command line)
    } else {
        // While the user edits, the edits stay; saving stores them on top of the newer record.
        m_form->setStored(entry.zone);
    }
    // The label shows the registration state of the entry's record.
    m_form->refreshSipLabel(ZoneFormRules::registrationStateText(m_control->registrationState(entry.zone)));
    showRunning(entry.state.running, entry.state.running ? entry.state.currentTrack : -1);
    setEnabled(true);
}

void ZoneEditor::clearZone() {
    m_form->setRecord(ZoneRecord());
    showRunning(false, -1);
    setEnabled(false);
}

void ZoneEditor::showRunning(bool running, int currentTrack) {
    m_running = running;
    m_start->setText(running ? translate("Stop") : translate("Start"));
    m_start->setAccessibleName(m_start->text());
    m_form->fileList()->updatePlayingFile(running ? currentTrack : -1);
}

QList<ZoneRecord> ZoneEditor::otherZones() const {
    QList<ZoneRecord> zones;
    if (m_control->manager()) {
        for (const ZoneEntry& entry : m_control->manager()->zones()) {
            zones.append(entry.zone);
        }
    }
    return zones;
}

bool ZoneEditor::save(bool forced) {
    const ZoneRecord& stored = m_form->stored();
    const ZoneRecord zone = m_form->record();
    // An unchanged stored zone is not written, and true lets Start go on; a new zone (id < 0)
    // always continues.
    if (stored.id >= 0 && !forced && !ZoneFormRules::formFieldsDiffer(zone, stored)) {
        return true;
    }
    if (!m_form->confirmSave(zone, otherZones())) {
        return false;
    }
    // After an addition the form keeps its stored id -1, so the next setZone with the added entry
    // refills the form.
    if (stored.id < 0) {
        if (!m_control->addZone(zone)) {
            emit message(translate("The zone could not be saved"));
            return false;
        }
        m_control->notifyChanged();
        return true;
    }
    if (!m_control->updateZone(zone)) {
        RDLOG("zone %d could not be updated\n", zone.id);
        emit message(translate("The zone could not be saved"));
        return false;
    }
    // The saved record becomes the stored one and the form counts as unchanged, so a repeated save
    // stores nothing.
    m_form->setSaved(zone);
    m_control->notifyChanged();
    return true;
}

void ZoneEditor::onClickSaveButton() {
    save(false);
}

void ZoneEditor::onClickStartButton() {
    const int id = m_form->stored().id;
    // With no stored zone the button does nothing.
    if (id < 0) {
        return;
    }
    RDLOG("click start button\n");
    if (m_running) {
        m_control->stopZone(id);
        showRunning(false, -1);
        return;
    }
    // Saving first makes the started zone match the form; when nothing changed save() returns true
    // without storing or checking.
    if (!save(false)) {
        return;
    }
    // The stored address is checked here because save() may have returned without checking
    // anything.
    if (!ZoneRules::isValidAddress(m_form->stored().address)) {
        emit message(translate("Please input correct Multicast IP"));
        return;
    }
    if (!m_control->startZone(m_form->stored())) {
        emit message(translate("Start rtp multicast failure"));
        showRunning(false, -1);
        return;
    }
    // The playing mark follows the track the controller reports right after starting.
    showRunning(true, m_control->runState(id).currentTrack);
}

void ZoneEditor::onClickSchedulerButton() {
    // A copy, so it stays the record the dialog was opened with after setStored below replaces the
    // form's.
    const ZoneRecord stored = m_form->stored();
    ScheduleDialog dialog(this);
    dialog.setRecord(stored, stored.hasFlag(ZoneRecord::FlagScheduler));
    // Cancel, or a zone not yet stored, leaves everything as it was; the dialog's result is
    // dropped.
    if (dialog.exec() != QDialog::Accepted || stored.id < 0) {
        return;
    }
    const ZoneRecord zone = dialog.applyTo(stored);
    if (!m_control->updateZone(zone)) {
        emit message(translate("The zone could not be saved"));
        return;
    }
    m_control->clearFiredEvents(zone.id);
    // setStored rather than setRecord, so edits in the other fields stay.
    m_form->setStored(zone);
    m_control->notifyChanged();
}

void ZoneEditor::onClickSipTrunkButton() {
    const ZoneRecord stored = m_form->stored();
    SipTrunkDialog dialog(this);
    dialog.setRecord(stored, stored.hasFlag(ZoneRecord::FlagSipTrunk));
    dialog.setRegistrationState(ZoneFormRules::registrationStateText(m_control->registrationState(stored)));
    if (dialog.exec() == QDialog::Accepted && stored.id >= 0) {
        const ZoneRecord zone = dialog.applyTo(stored);
        // Unchanged settings are not stored again, so the account is not registered anew.
        if (ZoneFormRules::sipFieldsDiffer(zone, stored)) {
            if (m_control->updateZone(zone)) {
                // Runs only after storage succeeded, with the old and new record.
                m_control->updateSipAccount(stored, zone);
                m_form->setStored(zone);
                m_control->notifyChanged();
            } else {
                emit message(translate("The zone could not be saved"));
            }
        }
    }
    // Refreshed on every path, cancel included, from the form's current stored record.
    m_form->refreshSipLabel(
        ZoneFormRules::registrationStateText(m_control->registrationState(m_form->stored())));
}

int ZoneEditor::zoneId() const {
    // -1 while the editor is empty or shows a zone not yet stored.
    return m_form->stored().id;
}
