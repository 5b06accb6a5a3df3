#pragma once
// One zone in the zone list: start/pause button, name, and while it runs its live send level, the
// time it has been running and the icons of who started it and what it plays. GUI thread.

#include <QFrame>

#include "zones/ZoneRecord.h"
#include "zones/manager/ZoneManager.h"

class QLabel;
class QPushButton;
class LevelMeter;

class ZoneListItem : public QFrame {
    Q_OBJECT
public:
    explicit ZoneListItem(QWidget* parent = nullptr);

    void setZone(const ZoneRecord& zone, const ZoneRunState& state);
    const ZoneRecord& zone() const { return m_zone; }
    const ZoneRunState& runState() const { return m_state; }
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    // Shows the running time as of now (called every second while the zone runs).
    void refreshRunningTime();
    // The zone's latest send level (about ten times a second while it runs).
    void setLevels(const ZoneLevels& levels);
    QSize sizeHint() const override { return QSize(120, 30); }

    QPushButton* startButton() const { return m_start; }
    QPushButton* nameButton() const { return m_name; }
    QLabel* modeIcon() const { return m_modeIcon; }
    QLabel* sourceIcon() const { return m_sourceIcon; }
    QLabel* runningTime() const { return m_time; }
    LevelMeter* levelMeter() const { return m_meter; }
    // The image paths shown now (empty when none), for the list's tests.
    QString modeIconPath() const { return m_modePath; }
    QString sourceIconPath() const { return m_sourcePath; }
    QString startIconPath() const { return m_startPath; }

    // The source icon of a run kind, empty for none.
    static QString kindIcon(ZoneSourceKind kind);

signals:
    void clickStartButton(ZoneListItem* item);
    void clicked(ZoneListItem* item);
    void rightClicked(ZoneListItem* item, const QPoint& globalPosition);

public slots:
    void onClickStartButton();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void setIcon(QLabel* label, QString* current, const QString& path);

    ZoneRecord m_zone;
    ZoneRunState m_state;
    bool m_selected = false;
    QPushButton* m_start;
    QPushButton* m_name;
    QLabel* m_modeIcon;
    QLabel* m_sourceIcon;
    QLabel* m_time;
    LevelMeter* m_meter;
    QString m_modePath;
    QString m_sourcePath;
    QString m_startPath;
};
