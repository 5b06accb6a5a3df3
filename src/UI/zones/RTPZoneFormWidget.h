#pragma once
// The zone form shared by the zone editor and the add dialog: name, multicast address, codec, one
// tab per source, and the "Scheduler" and "SIP Trunk" buttons with their labels. It turns the form
// into a record starting from the stored one, so fields the form does not show are kept.
// GUI thread.

#include <QList>
#include <QWidget>

#include "RDCoreDeviceGroups.h"
#include "RDLocalize.h"
#include "RDRTP.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class RDFileListWidget;
class RDSoundWidget;
class RDStreamWidget;

class RTPZoneFormWidget : public QWidget, public RDLocalize {
    Q_OBJECT
public:
    explicit RTPZoneFormWidget(QWidget* parent = nullptr);

    // Fills every field from zone and keeps it as the stored record.
    void setRecord(const RDRTP& zone);
    // Replaces the stored record only (the scheduler or SIP settings were saved); the fields the
    // user is editing stay as they are.
    void setStored(const RDRTP& zone);
    const RDRTP& stored() const { return m_stored; }
    // The stored record with every field the form sets taken from the form.
    RDRTP record() const;
    // Before a record is stored: an empty name or an address that is not an IP address is refused
    // with a message; a doubtful port or a group and port another zone uses is asked about.
    bool confirmSave(const RDRTP& zone, const QList<RDRTP>& others);
    // The capture devices offered in "Audio Source".
    void setCaptureDevices(const QList<RDAudioDeviceEntry>& devices);
    // Asks the sound server again (when the "Audio Source" tab is shown).
    void refreshCaptureDevices();

    // The texts beside the "Scheduler" and "SIP Trunk" buttons; stateText is the registration state.
    void refreshSchedulerLabel();
    void refreshSipLabel(const QString& stateText);

    QLineEdit* nameEdit() const { return m_name; }
    QLineEdit* addressEdit() const { return m_address; }
    QComboBox* codecBox() const { return m_codec; }
    QTabWidget* sourceTabs() const { return m_tabs; }
    RDFileListWidget* fileList() const { return m_files; }
    RDCoreDeviceGroups* devicePicker() const { return m_devices; }
    RDStreamWidget* streamWidget() const { return m_stream; }
    RDSoundWidget* soundWidget() const { return m_sound; }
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
    RDRTP m_stored;
    QLabel* m_nameLabel;
    QLineEdit* m_name;
    QLabel* m_addressLabel;
    QLineEdit* m_address;
    QLabel* m_codecLabel;
    QComboBox* m_codec;
    QTabWidget* m_tabs;
    RDFileListWidget* m_files;
    QWidget* m_devicePage;
    RDCoreDeviceGroups* m_devices;
    QList<RDAudioDeviceEntry> m_deviceList;
    QLabel* m_devicesHint;
    RDStreamWidget* m_stream;
    RDSoundWidget* m_sound;
    QPushButton* m_schedulerButton;
    QLabel* m_schedulerLabel;
    QPushButton* m_sipButton;
    QLabel* m_sipLabel;
    QString m_sipState;
};
