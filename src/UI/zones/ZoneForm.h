#pragma once
// The zone form shared by the zone editor and the add dialog: name, multicast address, codec, the
// talk chime (a bell sound played before live announcements), one tab per source, and the "Scheduler" and
// "SIP Trunk" buttons with their labels. For a stored zone it turns the form into a record by taking from the
// form only the fields the user changed since they were shown, so that values the form cannot show (a
// playlist played once, a zone without a source, raw flag bits, a codec the combo does not offer) and changes
// made elsewhere are kept. GUI thread.

#include <QList>
#include <QWidget>

#include "UI/kit/AudioDeviceList.h"
#include "core/RDLocalize.h"
#include "zones/ZoneRecord.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class AnnouncementEditor;
class PlaylistEditor;
class BellEditor;
class StreamEditor;

class ZoneForm : public QWidget, public RDLocalize {
    Q_OBJECT
public:
    explicit ZoneForm(QWidget* parent = nullptr);

    // Fills every field from zone and keeps it as the stored record.
    void setRecord(const ZoneRecord& zone);
    // Replaces the stored record only (the scheduler or SIP settings were saved, or the zone was
    // changed elsewhere while the user edits); the fields the user is editing stay as they are.
    void setStored(const ZoneRecord& zone);
    // zone (made by record()) was stored: it becomes the stored record and the form as it is now
    // counts as unchanged.
    void setSaved(const ZoneRecord& zone);
    const ZoneRecord& stored() const { return m_stored; }
    // A new zone (stored id -1): the stored record with every field the form sets taken from the
    // form. A stored zone: the stored record with the fields the user changed taken from the form;
    // the source bits change only when the user chose a source tab.
    ZoneRecord record() const;
    // True when record() differs from the stored record: the user changed a field since the form
    // was filled or saved.
    bool isModified() const;
    // Before a record is stored: an empty name, an address that is not an IP address, or an
    // announcement without a text (or with too long a text) is refused with a message; a doubtful port or a
    // group and port another zone uses is asked about.
    bool confirmSave(const ZoneRecord& zone, const QList<ZoneRecord>& others);
    // The capture devices offered in "Audio Source".
    void setCaptureDevices(const QList<AudioDeviceEntry>& devices);
    // Asks the sound server again (when the "Audio Source" tab is shown).
    void refreshCaptureDevices();

    // The texts beside the "Scheduler" and "SIP Trunk" buttons; stateText is the registration state.
    void refreshSchedulerLabel();
    void refreshSipLabel(const QString& stateText);

    QLineEdit* nameEdit() const { return m_name; }
    QLineEdit* addressEdit() const { return m_address; }
    QComboBox* codecBox() const { return m_codec; }
    QTabWidget* sourceTabs() const { return m_tabs; }
    PlaylistEditor* fileList() const { return m_files; }
    AudioDeviceList* devicePicker() const { return m_devices; }
    StreamEditor* streamWidget() const { return m_stream; }
    BellEditor* soundWidget() const { return m_sound; }
    AnnouncementEditor* announcementWidget() const { return m_announcement; }
    QComboBox* chimeBox() const { return m_chime; }
    // Offers the bell sounds of folder (the program's "sounds" folder unless a test gives one).
    void loadChimes(const QString& folder = QString());
    QPushButton* schedulerButton() const { return m_schedulerButton; }
    QPushButton* sipButton() const { return m_sipButton; }
    QLabel* schedulerLabel() const { return m_schedulerLabel; }
    QLabel* sipLabel() const { return m_sipLabel; }
    void retranslate() override;

signals:
    void clickScheduler();
    void clickSipTrunk();
    // A message for the user from one of the editors.
    void message(const QString& text);

private:
    // What the form's fields hold now, read back as a record's values (fields the form does not
    // show keep their defaults; flags hold the current tab's source bit).
    ZoneRecord shownValues() const;
    ZoneRecord newRecord() const;
    void markUnchanged();
    // Selects the chime named fileName; one that is not in the folder (any more) is added, so that
    // saving keeps it.
    void selectChime(const QString& fileName);

    ZoneRecord m_stored;
    ZoneRecord m_shown;           // shownValues() when the form was filled or saved
    bool m_sourceChosen = false;  // the user clicked a source tab since then
    QLabel* m_nameLabel;
    QLineEdit* m_name;
    QLabel* m_addressLabel;
    QLineEdit* m_address;
    QLabel* m_codecLabel;
    QComboBox* m_codec;
    QLabel* m_chimeLabel;
    QComboBox* m_chime;
    QTabWidget* m_tabs;
    PlaylistEditor* m_files;
    QWidget* m_devicePage;
    AudioDeviceList* m_devices;
    QList<AudioDeviceEntry> m_deviceList;
    QLabel* m_devicesHint;
    StreamEditor* m_stream;
    BellEditor* m_sound;
    AnnouncementEditor* m_announcement;
    QPushButton* m_schedulerButton;
    QLabel* m_schedulerLabel;
    QPushButton* m_sipButton;
    QLabel* m_sipLabel;
    QString m_sipState;
};
