/*
 * Holds the zone list and the zone editor side by side inside a toast frame and wires both to one
 * ZoneWindowController. Every change notice takes a queued path, zonesChanged to updateRtps to
 * onUpdateRtps, which reloads the zones, hands them to the list and then shows the list's current
 * row in the editor. Showing and hiding the window turns the controller's watching on and off.
 * Closing stops only the form's test and preview playback, not running zones.
 */
#include "UI/zones/ZoneWindow.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QVBoxLayout>

#include "UI/kit/ToastFrame.h"
#include "UI/zones/BellEditor.h"
#include "UI/zones/StreamEditor.h"
#include "UI/zones/ZoneAddDialog.h"
#include "UI/zones/ZoneEditor.h"
#include "UI/zones/ZoneForm.h"
#include "UI/zones/ZoneList.h"
#include "UI/zones/ZoneListItem.h"
#include "UI/zones/ZoneWindowController.h"
#include "core/RDLog.h"

ZoneWindow::ZoneWindow(QWidget* parent, ZoneManager* manager)
    : BaseDialog(parent), m_control(new ZoneWindowController(manager, this)), m_toast(new ToastFrame(this)) {
    // Both panes are children of m_toast, which also carries their side-by-side layout.
    m_content = new ZoneList(m_control, m_toast);
    m_editor = new ZoneEditor(m_control, m_toast);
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

    connect(m_control, &ZoneWindowController::zonesChanged, this, &ZoneWindow::updateRtps,
            Qt::QueuedConnection);
    // Queued too, so a reload never runs inside the call that reported the change but later on the
    // event loop.
    connect(this, &ZoneWindow::updateRtps, this, &ZoneWindow::onUpdateRtps, Qt::QueuedConnection);
    connect(m_content, &ZoneList::clickRtp, this, &ZoneWindow::onClickRtp);
    connect(m_content, &ZoneList::clickSaveRTP, this, &ZoneWindow::onClickSaveRTP);
    connect(m_content, &ZoneList::clickNewRTP, this, &ZoneWindow::onClickNewRTP);
    connect(m_content, &ZoneList::clickItemStartButton, this, &ZoneWindow::onClickItemStartButton);
    connect(m_content, &ZoneList::message, this, &ZoneWindow::showMessage);
    connect(m_control, &ZoneWindowController::levelsChanged, m_content, &ZoneList::setLevels);
    connect(m_control, &ZoneWindowController::message, this, &ZoneWindow::showMessage);
    connect(m_editor, &ZoneEditor::message, this, &ZoneWindow::showMessage);
    retranslate();
    // Loads once at construction so the list is filled before the first show.
    onUpdateRtps();
}

ZoneWindow::~ZoneWindow() = default;

void ZoneWindow::retranslate() {
    setWindowTitle(translate("RTP Multicast"));
}

void ZoneWindow::open() {
    if (isVisible()) {
        raise();
        activateWindow();
        return;
    }
    // Reloaded before showing, so a window reopened after changes elsewhere starts current.
    onUpdateRtps();
    show();
    raise();
    activateWindow();
}

void ZoneWindow::showMessage(const QString& text) {
    m_toast->showMessage(text);
}

void ZoneWindow::onUpdateRtps() {
    bool ok = false;
    const QList<ZoneEntry> zones = m_control->loadZones(&ok);
    if (!ok) {
        // Keep what is shown: an unreadable database must not look like an empty one.
        RDLOG("zones could not be read\n");
        showMessage(translate("The zones could not be read"));
        return;
    }
    m_content->setZones(zones);
    // setZones may move the selection without emitting clickRtp, so the editor is synced to
    // currentRow here.
    showCurrentZone();
}

void ZoneWindow::showCurrentZone() {
    const int row = m_content->currentRow();
    if (row < 0 || row >= m_content->zones().size()) {
        m_editor->clearZone();
        return;
    }
    m_editor->setZone(m_content->zones().at(row));
}

void ZoneWindow::onClickRtp(const ZoneRecord&) {
    // The zone argument is unused; selectRow has already set the list's current row.
    showCurrentZone();
}

void ZoneWindow::onClickSaveRTP() {
    m_editor->save(true);
}

void ZoneWindow::onClickNewRTP() {
    ZoneAddDialog dialog(m_control, this);
    if (dialog.exec() == QDialog::Accepted) {
        // The reload keeps the old selection; the loop then moves it to the added zone, and
        // selectRow's clickRtp shows it in the editor.
        onUpdateRtps();
        // Select the new zone, so the user can start it at once.
        for (int row = 0; row < m_content->zones().size(); ++row) {
            if (m_content->zones().at(row).zone.id == dialog.addedId()) {
                m_content->selectRow(row);
            }
        }
    }
}

void ZoneWindow::onClickItemStartButton(ZoneListItem* item) {
    const ZoneRecord zone = item->zone();
    // For the zone open in the editor, the press goes to the editor's own start button handler.
    if (zone.id == m_editor->zoneId()) {
        m_editor->onClickStartButton();
        return;
    }
    // isRunning also counts zones that run only in the zone service, so stopZone can reach them
    // there.
    if (m_control->isRunning(zone.id)) {
        m_control->stopZone(zone.id);
    } else if (!m_control->startZone(zone)) {
        showMessage(translate("Start rtp multicast failure"));
    }
}

void ZoneWindow::showEvent(QShowEvent* event) {
    BaseDialog::showEvent(event);
    m_control->setWatching(true);
}

void ZoneWindow::hideEvent(QHideEvent* event) {
    m_control->setWatching(false);  // nobody looks: no level thread, no questions to the service
    BaseDialog::hideEvent(event);
}

void ZoneWindow::closeEvent(QCloseEvent* event) {
    // Listening stops with the window; zones go on running.
    m_editor->form()->streamWidget()->stopTest();
    m_editor->form()->soundWidget()->stopPreview();
    BaseDialog::closeEvent(event);
}
