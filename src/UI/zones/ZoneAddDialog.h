#pragma once
// Entry of a new zone: the zone form with "Save" and "Cancel". The scheduler and SIP dialogs keep
// their results in the new record until "Save"; the first time each is opened its enable box is
// checked. GUI thread.

#include "UI/kit/BaseDialog.h"
#include "core/RDLocalize.h"
#include "zones/ZoneRecord.h"

class QPushButton;
class ToastFrame;
class ZoneWindowController;
class ZoneForm;

class ZoneAddDialog : public BaseDialog, public RDLocalize {
    Q_OBJECT
public:
    ZoneAddDialog(ZoneWindowController* control, QWidget* parent = nullptr);

    // The id the new zone was stored under, -1 before.
    int addedId() const { return m_addedId; }
    ZoneForm* form() const { return m_form; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* cancelButton() const { return m_cancel; }
    ToastFrame* toast() const { return m_toast; }
    void retranslate() override;

public slots:
    void onClickSaveButton();
    void onClickSchedulerButton();
    void onClickSipTrunkButton();

private:
    ZoneWindowController* m_control;
    ToastFrame* m_toast;
    ZoneForm* m_form;
    QPushButton* m_save;
    QPushButton* m_cancel;
    bool m_firstScheduler = true;
    bool m_firstSip = true;
    int m_addedId = -1;
};
