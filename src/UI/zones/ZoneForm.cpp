/*
 * Converts between a zone record and the form's widgets. setRecord fills every widget and keeps
 * the record (m_stored) and what the widgets then held (m_shown). record() compares the widgets'
 * current values with m_shown field by field and copies into m_stored only those that differ,
 * while newRecord() takes every form field for a zone not yet stored. setStored swaps the stored
 * record under unchanged edits and setSaved also resets m_shown. Capture devices are read again
 * whenever the device tab becomes current; confirmSave checks a record before a caller stores it.
 */
#include "UI/zones/ZoneForm.h"

#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "UI/kit/ConfirmDialog.h"
#include "UI/zones/AnnouncementEditor.h"
#include "UI/zones/BellEditor.h"
#include "UI/zones/PlaylistEditor.h"
#include "UI/zones/StreamEditor.h"
#include "UI/zones/ZoneFormRules.h"
#include "UI/zones/ZoneWindowController.h"
#include "core/RDLog.h"
#include "core/RDPaths.h"
#include "zones/ZoneRules.h"

ZoneForm::ZoneForm(QWidget* parent)
    : QWidget(parent),
      m_nameLabel(new QLabel(this)),
      m_name(new QLineEdit(this)),
      m_addressLabel(new QLabel(this)),
      m_address(new QLineEdit(this)),
      m_codecLabel(new QLabel(this)),
      m_codec(new QComboBox(this)),
      m_chimeLabel(new QLabel(this)),
      m_chime(new QComboBox(this)),
      m_tabs(new QTabWidget(this)),
      m_files(new PlaylistEditor(this)),
      m_devicePage(new QWidget(this)),
      m_devices(new AudioDeviceList(m_devicePage)),
      m_devicesHint(new QLabel(m_devicePage)),
      m_stream(new StreamEditor(this)),
      m_sound(new BellEditor(this)),
      m_announcement(new AnnouncementEditor(this)),
      m_schedulerButton(new QPushButton(this)),
      m_schedulerLabel(new QLabel(this)),
      m_sipButton(new QPushButton(this)),
      m_sipLabel(new QLabel(this)) {
    m_nameLabel->setBuddy(m_name);
    m_addressLabel->setBuddy(m_address);
    m_codecLabel->setBuddy(m_codec);
    m_chimeLabel->setBuddy(m_chime);
    // Combo indices map to codecs only through indexForCodec and codecForIndex, so this order must
    // match them.
    m_codec->addItems(ZoneFormRules::codecNames());
    auto* deviceLayout = new QVBoxLayout(m_devicePage);
    deviceLayout->addWidget(m_devicesHint);
    deviceLayout->addWidget(m_devices, 1);
    m_devices->setMinimumHeight(120);
    // Tab order must match sourceNames() and the tab-to-flag rules; index 1, the device page, is
    // tested by the tab handler and setRecord.
    m_tabs->addTab(m_files, QString());
    m_tabs->addTab(m_devicePage, QString());
    m_tabs->addTab(m_stream, QString());
    m_tabs->addTab(m_sound, QString());
    m_tabs->addTab(m_announcement, QString());

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(m_nameLabel, 0, 0);
    grid->addWidget(m_name, 0, 1);
    grid->addWidget(m_addressLabel, 1, 0);
    grid->addWidget(m_address, 1, 1);
    grid->addWidget(m_codecLabel, 2, 0);
    grid->addWidget(m_codec, 2, 1);
    grid->addWidget(m_chimeLabel, 3, 0);
    grid->addWidget(m_chime, 3, 1);
    grid->addWidget(m_tabs, 4, 0, 1, 2);
    grid->setRowStretch(4, 1);
    grid->addWidget(m_schedulerButton, 5, 0);
    grid->addWidget(m_schedulerLabel, 5, 1);
    grid->addWidget(m_sipButton, 6, 0);
    grid->addWidget(m_sipLabel, 6, 1);
    grid->setColumnStretch(1, 1);

    connect(m_schedulerButton, &QPushButton::clicked, this, &ZoneForm::clickScheduler);
    connect(m_sipButton, &QPushButton::clicked, this, &ZoneForm::clickSipTrunk);
    // Devices are re-read each time the device tab becomes current.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int tab) {
        if (tab == 1) {
            refreshCaptureDevices();
        }
    });
    // A click on a source tab, even the one shown, chooses that source.
    connect(m_tabs->tabBar(), &QTabBar::tabBarClicked, this, [this](int tab) { m_sourceChosen = tab >= 0; });
    connect(m_files, &PlaylistEditor::message, this, &ZoneForm::message);
    connect(m_stream, &StreamEditor::message, this, &ZoneForm::message);
    connect(m_sound, &BellEditor::message, this, &ZoneForm::message);
    // Item 0, empty data, means no chime; loadChimes keeps it when it rebuilds the list.
    m_chime->addItem(QString(), QString());  // none; its text comes with retranslate
    loadChimes();
    retranslate();
    // Starts with no devices and the hint shown; the sound server is asked only when the device
    // tab is shown.
    setCaptureDevices({});
    // Run last, once every widget exists, so m_stored and the m_shown baseline come from a default
    // record.
    setRecord(ZoneRecord());
}

void ZoneForm::loadChimes(const QString& folder) {
    // The chosen chime is remembered by its data and chosen again after the rebuild.
    const QString chosen = m_chime->currentData().toString();
    // Removes every item except the "None" entry at index 0.
    while (m_chime->count() > 1) {
        m_chime->removeItem(1);
    }
    // Only files matching either pattern, sorted by name, become items; text and data are both the
    // file name.
    const QDir dir(folder.isEmpty() ? RDPaths::soundsDirectory() : folder);
    for (const QString& name :
         dir.entryList({QStringLiteral("*.mp3"), QStringLiteral("*.wav")}, QDir::Files, QDir::Name)) {
        m_chime->addItem(name, name);
    }
    // A chime no longer in the folder is added back by selectChime, so a reload does not lose the
    // zone's chime.
    selectChime(chosen);
}

void ZoneForm::selectChime(const QString& fileName) {
    int index = m_chime->findData(fileName);
    if (index < 0) {
        m_chime->addItem(fileName, fileName);
        index = m_chime->count() - 1;
    }
    m_chime->setCurrentIndex(index);
}

void ZoneForm::retranslate() {
    const auto named = [](QWidget* widget, const QString& text) { widget->setAccessibleName(text); };
    m_nameLabel->setText(translate("Zone Name"));
    m_name->setPlaceholderText(translate("Please Input Zone Name"));
    named(m_name, m_nameLabel->text());
    m_addressLabel->setText(translate("Multicast IP"));
    m_address->setPlaceholderText(QStringLiteral("239.255.0.0:6000"));
    named(m_address, m_addressLabel->text());
    m_codecLabel->setText(translate("Audio Codec"));
    named(m_codec, m_codecLabel->text());
    m_chimeLabel->setText(translate("Talk Chime"));
    named(m_chime, m_chimeLabel->text());
    // Item 0's text is set here only.
    m_chime->setItemText(0, translate("None"));
    const QStringList sources = ZoneFormRules::sourceNames();
    for (int tab = 0; tab < sources.size(); ++tab) {
        m_tabs->setTabText(tab, translate(sources.at(tab)));
    }
    named(m_tabs, translate("Audio Source Type"));
    // The hint follows the last device list given to setCaptureDevices.
    m_devicesHint->setText(m_deviceList.isEmpty() ? translate("No capture devices found") : QString());
    m_schedulerButton->setText(translate("Scheduler"));
    named(m_schedulerButton, m_schedulerButton->text());
    m_sipButton->setText(translate("SIP Trunk"));
    named(m_sipButton, m_sipButton->text());
    refreshSchedulerLabel();
    // m_sipState is untranslated and is translated inside refreshSipLabel, so the state text
    // follows a language change.
    refreshSipLabel(m_sipState);
}

void ZoneForm::setRecord(const ZoneRecord& zone) {
    // Set first: refreshCaptureDevices below falls back on m_stored.deviceId when the picker has
    // no selection.
    m_stored = zone;
    m_name->setText(zone.name);
    m_address->setText(zone.address);
    m_codec->setCurrentIndex(ZoneFormRules::indexForCodec(zone.codec));
    const int tab = ZoneFormRules::tabForFlags(zone.flags);
    if (tab == 1 && m_tabs->currentIndex() == 1) {
        refreshCaptureDevices();  // no tab change follows to do it
    }
    m_tabs->setCurrentIndex(tab);
    m_files->setFiles(zone.fileList());
    // Selects the zone's device in the last list read; when the device tab becomes current, the
    // list is read again.
    m_devices->setDeviceList(m_deviceList, zone.deviceId);
    // A running stream test and bell preview are stopped before the next zone's values go in.
    m_stream->stopTest();
    m_stream->setUrl(zone.streamUrl);
    m_sound->stopPreview();
    m_sound->setSoundPath(zone.soundPath);
    m_sound->setSoundLoopType(zone.soundLoopType);
    m_sound->setSoundDuration(zone.soundDuration);
    m_sound->setSoundLoops(zone.soundLoops);
    selectChime(zone.talkChime);
    m_announcement->setText(zone.announceText);
    m_announcement->setVoice(zone.announceVoice);
    // The baseline is taken after every widget is filled, so none of the fills counts as an edit.
    markUnchanged();
    refreshSchedulerLabel();
    refreshSipLabel(m_sipState);
}

void ZoneForm::setStored(const ZoneRecord& zone) {
    m_stored = zone;
    refreshSchedulerLabel();
    refreshSipLabel(m_sipState);
}

void ZoneForm::setSaved(const ZoneRecord& zone) {
    setStored(zone);
    markUnchanged();
}

void ZoneForm::markUnchanged() {
    m_shown = shownValues();
    m_shown.deviceId = m_stored.deviceId;  // a device absent now is still the zone's device
    // A tab click before this point no longer counts as choosing a source.
    m_sourceChosen = false;
}

void ZoneForm::refreshCaptureDevices() {
    setCaptureDevices(ZoneWindowController::captureDevices());
}

void ZoneForm::setCaptureDevices(const QList<AudioDeviceEntry>& devices) {
    // The picker's current selection wins over the stored device, so re-reading the devices keeps
    // the user's choice.
    const QString selected = m_devices->selectedId().isEmpty() ? m_stored.deviceId : m_devices->selectedId();
    m_deviceList = devices;
    m_devices->setDeviceList(devices, selected);
    m_devicesHint->setText(devices.isEmpty() ? translate("No capture devices found") : QString());
}

ZoneRecord ZoneForm::shownValues() const {
    ZoneRecord shown;
    shown.name = m_name->text();
    shown.address = m_address->text();
    shown.codec = ZoneFormRules::codecForIndex(m_codec->currentIndex());
    shown.setFileList(m_files->files());
    shown.deviceId = m_devices->selectedId();
    shown.streamUrl = m_stream->url();
    shown.soundPath = m_sound->soundPath();
    shown.soundLoopType = m_sound->soundLoopType();
    shown.soundDuration = m_sound->soundDuration();
    shown.soundLoops = m_sound->soundLoops();
    shown.talkChime = m_chime->currentData().toString();
    shown.announceText = m_announcement->text();
    shown.announceVoice = m_announcement->voice();
    // Only the current tab's source bit, so flags compare equal exactly when the tab is the same.
    shown.flags = ZoneFormRules::sourceFlagForTab(m_tabs->currentIndex());
    return shown;
}

bool ZoneForm::isModified() const {
    // For a stored zone record() differs from m_stored only in the fields changed since the form
    // was filled, or in the source bits once a tab was clicked.
    return ZoneFormRules::formFieldsDiffer(record(), m_stored);
}

ZoneRecord ZoneForm::newRecord() const {
    // Starts from the stored record, so fields the form does not touch (id, scheduler and SIP
    // settings) carry over.
    ZoneRecord zone = m_stored;
    zone.name = m_name->text();
    zone.address = ZoneRules::normaliseAddress(m_address->text());
    zone.codec = ZoneFormRules::codecForIndex(m_codec->currentIndex());
    zone.setFileList(m_files->files());
    // With no device chosen (none present now) the stored device is kept, not erased.
    const QString deviceId = m_devices->selectedId();
    // Name and kind are copied with the id, taken from the picker item whose id matches the
    // selection.
    for (const AudioDeviceListItem* item : m_devices->items()) {
        if (!deviceId.isEmpty() && item->device().id == deviceId) {
            zone.deviceId = item->device().id;
            zone.deviceName = item->device().name;
            zone.deviceType = item->device().kind;
            break;
        }
    }
    zone.streamUrl = m_stream->url();
    zone.soundPath = m_sound->soundPath();
    zone.soundLoopType = m_sound->soundLoopType();
    zone.soundDuration = m_sound->soundDuration();
    zone.soundLoops = m_sound->soundLoops();
    zone.talkChime = m_chime->currentData().toString();
    zone.announceText = m_announcement->text();
    zone.announceVoice = m_announcement->voice();
    // formFlags combines the stored flag bits with the current tab's source.
    zone.flags = ZoneFormRules::formFlags(m_stored.flags, m_tabs->currentIndex());
    return zone;
}

ZoneRecord ZoneForm::record() const {
    if (m_stored.id < 0) {
        return newRecord();
    }
    // Only what the user changed: the stored record may hold values this form cannot show, or
    // changes another program made while the form was open.
    const ZoneRecord now = shownValues();
    // Both are needed: changes are detected on the raw values, but the value copied is
    // newRecord's, e.g. the address as normaliseAddress returns it.
    const ZoneRecord form = newRecord();
    ZoneRecord zone = m_stored;
    // E.g. the user changes only the codec while another window renamed the zone and setStored
    // brought that in: the new name stays and the chosen codec is added.
    if (now.name != m_shown.name) {
        zone.name = form.name;
    }
    if (now.address != m_shown.address) {
        zone.address = form.address;
    }
    if (now.codec != m_shown.codec) {
        zone.codec = form.codec;
    }
    if (now.files != m_shown.files) {
        zone.files = form.files;
    }
    // An empty selection (no device present) never overwrites the device; m_shown.deviceId holds
    // the stored device, so a device that reappears does not count as a change.
    if (!now.deviceId.isEmpty() && now.deviceId != m_shown.deviceId) {
        zone.deviceId = form.deviceId;
        zone.deviceName = form.deviceName;
        zone.deviceType = form.deviceType;
    }
    if (now.streamUrl != m_shown.streamUrl) {
        zone.streamUrl = form.streamUrl;
    }
    if (now.soundPath != m_shown.soundPath) {
        zone.soundPath = form.soundPath;
    }
    if (now.soundLoopType != m_shown.soundLoopType) {
        zone.soundLoopType = form.soundLoopType;
    }
    if (now.soundDuration != m_shown.soundDuration) {
        zone.soundDuration = form.soundDuration;
    }
    if (now.soundLoops != m_shown.soundLoops) {
        zone.soundLoops = form.soundLoops;
    }
    // Pointer-to-member loop over the three string fields that share one rule.
    for (QString ZoneRecord::*field :
         {&ZoneRecord::talkChime, &ZoneRecord::announceText, &ZoneRecord::announceVoice}) {
        if (now.*field != m_shown.*field) {
            zone.*field = form.*field;
        }
    }
    // A click on the tab already shown counts too; withSource puts the tab's source into the
    // stored flags and leaves the other bits.
    if (m_sourceChosen || now.flags != m_shown.flags) {
        zone.flags = ZoneFormRules::withSource(m_stored.flags, m_tabs->currentIndex());
    }
    return zone;
}

void ZoneForm::refreshSchedulerLabel() {
    // Scheduler state comes from the stored record, not from anything the form shows.
    const bool on = m_stored.hasFlag(ZoneRecord::FlagScheduler);
    m_schedulerLabel->setEnabled(on);
    m_schedulerLabel->setStyleSheet(on ? QStringLiteral("QLabel{color:#19a4ff};")
                                       : QStringLiteral("QLabel{color:#666666};"));
    m_schedulerLabel->setText(ZoneFormRules::schedulerLabelText(m_stored));
    m_schedulerLabel->setAccessibleName(m_schedulerLabel->text());
}

void ZoneForm::refreshSipLabel(const QString& stateText) {
    // Kept so that retranslate, setRecord and setStored can redraw the label with the last state.
    m_sipState = stateText;
    const bool on = m_stored.hasFlag(ZoneRecord::FlagSipTrunk);
    m_sipLabel->setEnabled(on);
    m_sipLabel->setStyleSheet(on ? QStringLiteral("QLabel{color:#19a4ff};")
                                 : QStringLiteral("QLabel{color:#666666};"));
    m_sipLabel->setText(
        ZoneFormRules::sipLabelText(m_stored, stateText.isEmpty() ? QString() : translate(stateText)));
    m_sipLabel->setAccessibleName(m_sipLabel->text());
}

bool ZoneForm::confirmSave(const ZoneRecord& zone, const QList<ZoneRecord>& others) {
    // Checks run in this order and stop at the first failure, so the user gets one message at a
    // time.
    if (zone.name.trimmed().isEmpty()) {
        emit message(translate("Please Input Zone Name"));
        return false;
    }
    if (!ZoneRules::isValidAddress(zone.address)) {
        emit message(translate("Please input correct Multicast IP"));
        return false;
    }
    if (zone.sourceFlag() == ZoneRecord::FlagAnnouncement && zone.announceText.trimmed().isEmpty()) {
        emit message(translate("Please input the text to speak"));
        return false;
    }
    // The problem text from ZoneRules is shown as it comes, without translate.
    if (const QString tooLong = ZoneRules::announceTextProblem(zone.announceText); !tooLong.isEmpty()) {
        emit message(tooLong);
        return false;
    }
    // Questions do not refuse the record; they are all asked in one dialog, one per line, followed
    // by "Save anyway?".
    const QStringList questions = ZoneRules::addressQuestions(zone, others);
    if (questions.isEmpty()) {
        return true;
    }
    ConfirmDialog dialog(this);
    dialog.setMessage(questions.join(QLatin1Char('\n')) + QLatin1Char('\n') + translate("Save anyway?"));
    dialog.resize(520, 160);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    // The questions and the user's answer are logged either way.
    RDLOG("zone \"%s\" at %s: %s, %s\n", qPrintable(zone.name), qPrintable(zone.address),
          qPrintable(questions.join(QStringLiteral("; "))), accepted ? "saved anyway" : "not saved");
    return accepted;
}
