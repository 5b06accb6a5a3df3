#pragma once
// The zone editor of the zone window: the zone form of the selected zone with "Start"/"Stop" and
// "Save". Saving and starting go through the zone manager; the scheduler and SIP settings are
// stored as soon as their dialogs are saved. GUI thread.

#include <QWidget>

#include "core/RDLocalize.h"
#include "zones/ZoneRecord.h"
#include "zones/manager/ZoneManager.h"

class QPushButton;
class ZoneWindowController;
class ZoneForm;

class ZoneEditor : public QWidget, public RDLocalize {
    Q_OBJECT
public:
    ZoneEditor(ZoneWindowController* control, QWidget* parent = nullptr);

    // Shows a zone; the same zone again only refreshes its run state and the stored record (edits in
    // progress stay). No zone: an empty editor.
    void setZone(const ZoneEntry& entry);
    void clearZone();
    int zoneId() const;
    bool isRunning() const { return m_running; }
    // Stores the form: an existing zone is updated when a field changed (always when forced), a new
    // one added. False when nothing was stored because of bad input or a storage failure.
    bool save(bool forced = false);

    ZoneForm* form() const { return m_form; }
    QPushButton* startButton() const { return m_start; }
    QPushButton* saveButton() const { return m_save; }
    void retranslate() override;

signals:
    void message(const QString& text);

public slots:
    void onClickStartButton();
    void onClickSaveButton();
    void onClickSchedulerButton();
    void onClickSipTrunkButton();

private:
    void showRunning(bool running, int currentTrack);
    QList<ZoneRecord> otherZones() const;

    ZoneWindowController* m_control;
    ZoneForm* m_form;
    QPushButton* m_start;
    QPushButton* m_save;
    bool m_running = false;
};
