#pragma once
// The zone window behind "RTP Multicast": the zone list on the left, the editor of the selected
// zone on the right, messages as toasts. Not modal; created once and raised when opened again.
// GUI thread; the zone manager's notifications arrive queued.

#include "UI/kit/RDDialog.h"
#include "core/RDLocalize.h"
#include "zones/manager/ZoneManager.h"

class RDRTPContentWidget;
class RDRTPListItemWidget;
class RDToast;
class RDZoneControl;
class RTPDataWidget;

class RDRTPDialog : public RDDialog, public RDLocalize {
    Q_OBJECT
public:
    // manager: the zone manager to work with (not owned); the process-wide one unless a test gives one.
    explicit RDRTPDialog(QWidget* parent = nullptr, RDRTPManager* manager = RDRTPManager::instance());
    ~RDRTPDialog() override;

    // Shows the window with a fresh zone list, or raises it when it is open.
    void open();

    RDRTPContentWidget* content() const { return m_content; }
    RTPDataWidget* editor() const { return m_editor; }
    RDToast* toast() const { return m_toast; }
    RDZoneControl* control() const { return m_control; }
    void retranslate() override;

signals:
    void updateRtps();

public slots:
    void onUpdateRtps();
    void onClickRtp(const RDRTP& zone);
    void onClickSaveRTP();
    void onClickNewRTP();
    void onClickItemStartButton(RDRTPListItemWidget* item);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void showMessage(const QString& text);
    void showCurrentZone();

    RDZoneControl* m_control;
    RDToast* m_toast;
    RDRTPContentWidget* m_content;
    RTPDataWidget* m_editor;
};
