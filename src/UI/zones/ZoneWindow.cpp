#include "UI/zones/ZoneWindow.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QVBoxLayout>

#include "UI/kit/ToastFrame.h"
#include "UI/zones/BellEditor.h"
#include "UI/zones/StreamEditor.h"
#include "UI/zones/ZoneAddDialog.h"
#include "UI/zones/ZoneWindowController.h"
#include "UI/zones/ZoneEditor.h"
#include "UI/zones/ZoneForm.h"
#include "UI/zones/ZoneListItem.h"
#include "UI/zones/ZoneList.h"
#include "core/RDLog.h"

RDZoneDialog::RDZoneDialog(QWidget* parent, ZoneManager* manager)
    : BaseDialog(parent), m_control(new RDZoneControl(manager, this)), m_toast(new ToastFrame(this)) {
    m_content = new RDZoneListWidget(m_control, m_toast);
    m_editor = new RDZoneEditorWidget(m_control, m_toast);
    setModal(false);
    setWindowIcon(QIcon(QStringLiteral(":/resources/icon.png")));
    resize(1000, 640);
    m_content->setMinimumWidth(260);
    auto* inner = new QHBoxLayout(m_toast);
    inner->addWidget(m_content, 1);
    inner->addWidget(m_editor, 2);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_toast);

    connect(m_control, &RDZoneControl::zonesChanged, this, &RDZoneDialog::updateRtps, Qt::QueuedConnection);
    connect(this, &RDZoneDialog::updateRtps, this, &RDZoneDialog::onUpdateRtps, Qt::QueuedConnection);
    connect(m_content, &RDZoneListWidget::clickRtp, this, &RDZoneDialog::onClickRtp);
    connect(m_content, &RDZoneListWidget::clickSaveRTP, this, &RDZoneDialog::onClickSaveRTP);
    connect(m_content, &RDZoneListWidget::clickNewRTP, this, &RDZoneDialog::onClickNewRTP);
    connect(m_content, &RDZoneListWidget::clickItemStartButton, this, &RDZoneDialog::onClickItemStartButton);
    connect(m_content, &RDZoneListWidget::message, this, &RDZoneDialog::showMessage);
    connect(m_control, &RDZoneControl::levelsChanged, m_content, &RDZoneListWidget::setLevels);
    connect(m_control, &RDZoneControl::message, this, &RDZoneDialog::showMessage);
    connect(m_editor, &RDZoneEditorWidget::message, this, &RDZoneDialog::showMessage);
    retranslate();
    onUpdateRtps();
}

RDZoneDialog::~RDZoneDialog() = default;

void RDZoneDialog::retranslate() {
    setWindowTitle(translate("RTP Multicast"));
}

void RDZoneDialog::open() {
    if (isVisible()) {
        raise();
        activateWindow();
        return;
    }
    onUpdateRtps();
    show();
    raise();
    activateWindow();
}

void RDZoneDialog::showMessage(const QString& text) {
    m_toast->showMessage(text);
}

void RDZoneDialog::onUpdateRtps() {
    bool ok = false;
    const QList<ZoneEntry> zones = m_control->loadZones(&ok);
    if (!ok) {
        // Keep what is shown: an unreadable database must not look like an empty one.
        RDLOG("zones could not be read\n");
        showMessage(translate("The zones could not be read"));
        return;
    }
    m_content->setZones(zones);
    showCurrentZone();
}

void RDZoneDialog::showCurrentZone() {
    const int row = m_content->currentRow();
    if (row < 0 || row >= m_content->zones().size()) {
        m_editor->clearZone();
        return;
    }
    m_editor->setZone(m_content->zones().at(row));
}

void RDZoneDialog::onClickRtp(const ZoneRecord&) {
    showCurrentZone();
}

void RDZoneDialog::onClickSaveRTP() {
    m_editor->save(true);
}

void RDZoneDialog::onClickNewRTP() {
    RDZoneAddDialog dialog(m_control, this);
    if (dialog.exec() == QDialog::Accepted) {
        onUpdateRtps();
        // Select the new zone, so the user can start it at once.
        for (int row = 0; row < m_content->zones().size(); ++row) {
            if (m_content->zones().at(row).zone.id == dialog.addedId()) {
                m_content->selectRow(row);
            }
        }
    }
}

void RDZoneDialog::onClickItemStartButton(RDZoneListItemWidget* item) {
    const ZoneRecord zone = item->zone();
    if (zone.id == m_editor->zoneId()) {
        m_editor->onClickStartButton();
        return;
    }
    if (m_control->isRunning(zone.id)) {
        m_control->stopZone(zone.id);
    } else if (!m_control->startZone(zone)) {
        showMessage(translate("Start rtp multicast failure"));
    }
}

void RDZoneDialog::showEvent(QShowEvent* event) {
    BaseDialog::showEvent(event);
    m_control->setWatching(true);
}

void RDZoneDialog::hideEvent(QHideEvent* event) {
    m_control->setWatching(false);  // nobody looks: no level thread, no questions to the service
    BaseDialog::hideEvent(event);
}

void RDZoneDialog::closeEvent(QCloseEvent* event) {
    // Listening stops with the window; zones go on running.
    m_editor->form()->streamWidget()->stopTest();
    m_editor->form()->soundWidget()->stopPreview();
    BaseDialog::closeEvent(event);
}
