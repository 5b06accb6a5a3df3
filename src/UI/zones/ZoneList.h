#pragma once
// The zone list of the zone window: "All Zones" with "Save" and "Add RTP", one row per zone in the
// manager's order, a context menu with "Top" and "Delete". It keeps the selected zone across
// refreshes. GUI thread.

#include <QList>
#include <QTimer>
#include <QWidget>

#include "core/RDLocalize.h"
#include "zones/manager/ZoneManager.h"

class QLabel;
class QMenu;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class ZoneListItem;
class ZoneWindowController;

class ZoneList : public QWidget, public RDLocalize {
    Q_OBJECT
public:
    ZoneList(ZoneWindowController* control, QWidget* parent = nullptr);

    // Takes a fresh copy of the zones; rows are reused, dropped from the end or appended, and the
    // zone selected before stays selected when it still exists.
    void setZones(const QList<ZoneEntry>& zones);
    // The running zones' latest send levels; rows of zones not listed show none.
    void setLevels(const QList<ZoneLevels>& levels);
    const QList<ZoneEntry>& zones() const { return m_zones; }
    const QList<ZoneListItem*>& items() const { return m_items; }
    int currentRow() const { return m_current; }
    // Selects a row and emits clickRtp for its zone.
    void selectRow(int row);
    // The row of the zone shown with the context menu last, found again by its id after reloads
    // (-1 when that zone is no longer listed).
    int rightClickedRow() const;
    void setRightClickedRow(int row);
    QMenu* contextMenu();

    QPushButton* saveButton() const { return m_save; }
    QPushButton* addButton() const { return m_add; }
    void retranslate() override;

signals:
    void clickRtp(const ZoneRecord& zone);
    void clickSaveRTP();
    void clickNewRTP();
    void clickItemStartButton(ZoneListItem* item);
    void message(const QString& text);

public slots:
    void onClickRightTop();
    void onClickRightDelete();
    void onClickItemStartButton(ZoneListItem* item);

private:
    void onItemClicked(ZoneListItem* item);
    void onItemRightClicked(ZoneListItem* item, const QPoint& globalPosition);
    void refreshRunningTimes();

    ZoneWindowController* m_control;
    QLabel* m_title;
    QPushButton* m_save;
    QPushButton* m_add;
    QScrollArea* m_scroll;
    QWidget* m_rows;
    QVBoxLayout* m_rowLayout;
    QList<ZoneEntry> m_zones;
    QList<ZoneListItem*> m_items;
    int m_current = -1;
    int m_rightClickedId = -1;  // by id: the list may reload while the menu or its question is open
    QMenu* m_menu = nullptr;
    QTimer m_clock;
};
