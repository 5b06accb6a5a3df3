#pragma once
// The zone window behind "RTP Multicast": the zone list on the left, the editor of the selected
// zone on the right, messages as toasts. Not modal; created once and raised when opened again.
// GUI thread; the zone manager's notifications arrive queued.

#include "UI/kit/BaseDialog.h"
#include "core/RDLocalize.h"
#include "zones/manager/ZoneManager.h"

class ZoneList;
class ZoneListItem;
class ToastFrame;
class ZoneWindowController;
class ZoneEditor;

class ZoneWindow : public BaseDialog, public RDLocalize {
    Q_OBJECT
public:
    // manager: the zone manager to work with (not owned); the process-wide one unless a test gives one.
    explicit ZoneWindow(QWidget* parent = nullptr, ZoneManager* manager = ZoneManager::instance());
    ~ZoneWindow() override;

    // Shows the window with a fresh zone list, or raises it when it is open.
    void open();

    ZoneList* content() const { return m_content; }
    ZoneEditor* editor() const { return m_editor; }
    ToastFrame* toast() const { return m_toast; }
    ZoneWindowController* control() const { return m_control; }
    void retranslate() override;

signals:
    void updateRtps();

public slots:
    void onUpdateRtps();
    void onClickRtp(const ZoneRecord& zone);
    void onClickSaveRTP();
    void onClickNewRTP();
    void onClickItemStartButton(ZoneListItem* item);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void showMessage(const QString& text);
    void showCurrentZone();

    ZoneWindowController* m_control;
    ToastFrame* m_toast;
    ZoneList* m_content;
    ZoneEditor* m_editor;
};
