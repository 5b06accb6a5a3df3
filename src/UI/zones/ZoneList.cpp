/*
 * Shows the zones as a scrolling column of ZoneListItem rows under a header with a title and Save
 * and Add RTP buttons. setZones replaces the copy in m_zones and keeps m_items row for row in step
 * with it, reusing widgets. Selection is kept as a row index but restored by zone id after each
 * reload. Row clicks, start buttons and the context menu come back as signals or as calls on
 * ZoneWindowController, which stores, starts and stops zones. A one-second timer runs only while
 * some zone runs and refreshes each row's running time.
 */
#include "UI/zones/ZoneList.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "UI/kit/ConfirmDialog.h"
#include "UI/kit/StyleSheets.h"
#include "UI/zones/ZoneListItem.h"
#include "UI/zones/ZoneWindowController.h"
#include "core/RDLog.h"

ZoneList::ZoneList(ZoneWindowController* control, QWidget* parent)
    : QWidget(parent),
      m_control(control),
      m_title(new QLabel(this)),
      m_save(new QPushButton(this)),
      m_add(new QPushButton(this)),
      m_scroll(new QScrollArea(this)),
      m_rows(new QWidget),
      m_rowLayout(new QVBoxLayout(m_rows)) {
    auto* header = new QHBoxLayout;
    header->addWidget(m_title, 1);
    header->addWidget(m_save);
    header->addWidget(m_add);
    m_rowLayout->setContentsMargins(0, 0, 0, 0);
    m_rowLayout->setSpacing(1);
    // The stretch stays last: setZones inserts each new row at index m_items.size(), just before
    // it, so rows stay packed at the top.
    m_rowLayout->addStretch();
    m_rows->setStyleSheet(QStringLiteral("background-color:#ffffff;"));
    m_scroll->setWidget(m_rows);
    m_scroll->setWidgetResizable(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(header);
    layout->addWidget(m_scroll, 1);
    connect(m_save, &QPushButton::clicked, this, &ZoneList::clickSaveRTP);
    connect(m_add, &QPushButton::clicked, this, &ZoneList::clickNewRTP);
    m_clock.setInterval(1000);
    connect(&m_clock, &QTimer::timeout, this, &ZoneList::refreshRunningTimes);
    retranslate();
}

void ZoneList::retranslate() {
    m_title->setText(translate("All Zones"));
    m_save->setText(translate("Save"));
    m_save->setAccessibleName(m_save->text());
    m_add->setText(translate("Add RTP"));
    m_add->setAccessibleName(m_add->text());
    m_scroll->setAccessibleName(m_title->text());
    if (m_menu) {
        // Actions are addressed by position, so this order must match contextMenu(): Top first,
        // Delete second.
        m_menu->actions().at(0)->setText(translate("Top"));
        m_menu->actions().at(1)->setText(translate("Delete"));
    }
    for (int row = 0; row < m_items.size(); ++row) {
        // setZone rebuilds the translated Start/Stop, Scheduler and other texts of each row.
        m_items[row]->setZone(m_zones[row].zone, m_zones[row].state);
    }
}

void ZoneList::setZones(const QList<ZoneEntry>& zones) {
    // value() gives a default entry for an out-of-range row, so this id is only used when
    // hadSelection says the row was valid.
    const int selectedId = m_zones.value(m_current).zone.id;
    const bool hadSelection = m_current >= 0 && m_current < m_zones.size();
    m_zones = zones;
    // Surplus rows are deleted from the end and the rest refilled below, so a row widget may show
    // a different zone after a reload.
    while (m_items.size() > m_zones.size()) {
        delete m_items.takeLast();
    }
    while (m_items.size() < m_zones.size()) {
        auto* item = new ZoneListItem(m_rows);
        connect(item, &ZoneListItem::clickStartButton, this, &ZoneList::onClickItemStartButton);
        connect(item, &ZoneListItem::clicked, this, &ZoneList::onItemClicked);
        connect(item, &ZoneListItem::rightClicked, this, &ZoneList::onItemRightClicked);
        m_rowLayout->insertWidget(static_cast<int>(m_items.size()), item);
        m_items.append(item);
    }
    bool anyRunning = false;
    int current = -1;
    for (int row = 0; row < m_zones.size(); ++row) {
        m_items[row]->setZone(m_zones[row].zone, m_zones[row].state);
        anyRunning = anyRunning || m_zones[row].state.running;
        // The previous zone is found again by id. Example: id 7 selected at row 2 moves to row 0
        // after Top, and the selection follows it to row 0.
        if (hadSelection && m_zones[row].zone.id == selectedId) {
            current = row;
        }
    }
    if (current < 0 && !m_zones.isEmpty()) {
        // When the selected zone is gone the same row stays selected, clamped to the new last row;
        // with no earlier selection row 0 is chosen. Example: row 4 selected, list shrinks to 3
        // rows, row 2 is selected.
        current = hadSelection ? qMin(m_current, static_cast<int>(m_zones.size()) - 1) : 0;
    }
    // No clickRtp is emitted here; ZoneWindow shows currentRow in the editor itself after calling
    // setZones.
    m_current = current;
    for (int row = 0; row < m_items.size(); ++row) {
        m_items[row]->setSelected(row == m_current);
    }
    if (anyRunning) {
        m_clock.start();
    } else {
        m_clock.stop();
    }
}

void ZoneList::setLevels(const QList<ZoneLevels>& levels) {
    // Each row takes the first entry with its zone id; rows without one get a default ZoneLevels.
    for (ZoneListItem* item : std::as_const(m_items)) {
        ZoneLevels found;
        for (const ZoneLevels& zone : levels) {
            if (zone.zoneId == item->zone().id) {
                found = zone;
                break;
            }
        }
        item->setLevels(found);
    }
}

void ZoneList::selectRow(int row) {
    if (row < 0 || row >= m_zones.size()) {
        return;
    }
    m_current = row;
    for (int i = 0; i < m_items.size(); ++i) {
        m_items[i]->setSelected(i == row);
    }
    emit clickRtp(m_zones[row].zone);
}

void ZoneList::onItemClicked(ZoneListItem* item) {
    // indexOf gives -1 for an unknown item, which selectRow ignores.
    selectRow(static_cast<int>(m_items.indexOf(item)));
}

void ZoneList::onItemRightClicked(ZoneListItem* item, const QPoint& globalPosition) {
    // Stored as a zone id, not a row, because the chosen action may run after a reload.
    setRightClickedRow(static_cast<int>(m_items.indexOf(item)));
    contextMenu()->popup(globalPosition);
}

void ZoneList::setRightClickedRow(int row) {
    m_rightClickedId = row >= 0 && row < m_zones.size() ? m_zones[row].zone.id : -1;
}

int ZoneList::rightClickedRow() const {
    for (int row = 0; row < m_zones.size(); ++row) {
        if (m_zones[row].zone.id == m_rightClickedId) {
            return row;
        }
    }
    return -1;
}

QMenu* ZoneList::contextMenu() {
    // Created on first use; retranslate relies on the action order set here.
    if (!m_menu) {
        m_menu = new QMenu(this);
        m_menu->setStyleSheet(StyleSheets::menuStyleSheet());
        m_menu->addAction(translate("Top"), this, &ZoneList::onClickRightTop);
        m_menu->addAction(translate("Delete"), this, &ZoneList::onClickRightDelete);
    }
    return m_menu;
}

void ZoneList::onClickItemStartButton(ZoneListItem* item) {
    emit clickItemStartButton(item);
}

void ZoneList::onClickRightTop() {
    const int row = rightClickedRow();
    if (row < 0) {
        RDLOG("zone %d to move to the top is gone\n", m_rightClickedId);
        emit message(translate("The zone was deleted meanwhile"));
        return;
    }
    const int topId = m_zones[row].zone.id;
    // The chosen zone gets index 0 and the others 1, 2, ... in their current order. Each call runs
    // before the && so every write is tried even after a failure, and stored keeps any failure.
    bool stored = m_control->setSortIndex(topId, 0);
    int index = 1;
    for (const ZoneEntry& entry : std::as_const(m_zones)) {
        if (entry.zone.id != topId) {
            stored = m_control->setSortIndex(entry.zone.id, index++) && stored;
        }
    }
    if (!stored) {
        emit message(translate("The zone order could not be saved"));
    }
    // The new order appears only through the reload this notice triggers; m_zones is not reordered
    // here.
    m_control->notifyChanged();
}

void ZoneList::onClickRightDelete() {
    const int id = m_rightClickedId;
    const int row = rightClickedRow();
    if (row < 0) {
        RDLOG("zone %d to delete is gone\n", id);
        emit message(translate("The zone was deleted meanwhile"));
        return;
    }
    // Copied before the modal question, during which m_zones may be replaced.
    ZoneRecord zone = m_zones[row].zone;
    ConfirmDialog dialog(this);
    dialog.setMessage(QStringLiteral("Delete zones"));
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    // The question may have been open for long: delete what is stored under the id now, if anything.
    bool read = false;
    const QList<ZoneEntry> now = m_control->loadZones(&read);
    // When the reload fails, the copy taken before the question is deleted.
    if (read) {
        const auto found = std::find_if(now.cbegin(), now.cend(),
                                        [id](const ZoneEntry& entry) { return entry.zone.id == id; });
        if (found == now.cend()) {
            RDLOG("zone %d was deleted elsewhere before the deletion was confirmed\n", id);
            emit message(translate("The zone was deleted meanwhile"));
            m_control->notifyChanged();
            return;
        }
        zone = found->zone;
    }
    // The zone is stopped before its record is deleted, whether it runs here or only in the zone
    // service.
    m_control->stopZone(zone.id);
    if (!m_control->deleteZone(zone)) {
        RDLOG("zone %d could not be deleted\n", zone.id);
        emit message(translate("The zone could not be deleted"));
    }
    // Notified even after a failed delete so the list shows what is stored.
    m_control->notifyChanged();
}

void ZoneList::refreshRunningTimes() {
    for (ZoneListItem* item : std::as_const(m_items)) {
        item->refreshRunningTime();
    }
}
