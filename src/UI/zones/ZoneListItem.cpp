/*
 * Draws one zone row: a start/pause button, the name as a flat button and, only while the zone
 * runs, a level meter, the elapsed time and two icons. setZone copies the record and run state and
 * sets every child from them. setLevels and refreshRunningTime then update single parts from that
 * stored state in between. Clicks, start presses and context menu requests are re-emitted with the
 * item itself so the list can find its row.
 */
#include "UI/zones/ZoneListItem.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "UI/zones/LevelMeter.h"
#include "core/RDHelper.h"
#include "core/RDLocalize.h"

ZoneListItem::ZoneListItem(QWidget* parent)
    : QFrame(parent),
      m_start(new QPushButton(this)),
      m_name(new QPushButton(this)),
      m_modeIcon(new QLabel(this)),
      m_sourceIcon(new QLabel(this)),
      m_time(new QLabel(this)),
      m_meter(new LevelMeter(this)) {
    m_start->setFlat(true);
    m_start->setFixedSize(24, 24);
    m_start->setIconSize(QSize(20, 20));
    m_name->setFlat(true);
    m_name->setStyleSheet(QStringLiteral("QPushButton{text-align:left;border:none;padding:2px;}"));
    m_name->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Both icons get a fixed 18x18 box and scale their image into it.
    for (QLabel* icon : {m_modeIcon, m_sourceIcon}) {
        icon->setFixedSize(18, 18);
        icon->setScaledContents(true);
    }
    m_time->setStyleSheet(QStringLiteral("QLabel{color:#666666;}"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->setSpacing(4);
    layout->addWidget(m_start);
    layout->addWidget(m_name, 1);
    layout->addWidget(m_meter);
    layout->addWidget(m_time);
    layout->addWidget(m_modeIcon);
    layout->addWidget(m_sourceIcon);
    connect(m_start, &QPushButton::clicked, this, &ZoneListItem::onClickStartButton);
    // The name button takes the press itself, so its click is forwarded as clicked; presses
    // elsewhere on the frame go through mousePressEvent.
    connect(m_name, &QPushButton::clicked, this, [this] { emit clicked(this); });
    // Applies the unselected style once so a new row matches its neighbours.
    setSelected(false);
}

QString ZoneListItem::kindIcon(ZoneSourceKind kind) {
    switch (kind) {
        case ZoneRunState::Playlist:
            return QStringLiteral(":/resources/media_gray.png");
        case ZoneRunState::Capture:
            return QStringLiteral(":/resources/microphone_gray.png");
        case ZoneRunState::CaptureOther:
            return QStringLiteral(":/resources/speak_gray.png");
        case ZoneRunState::Stream:
            return QStringLiteral(":/resources/stream_gray.png");
        case ZoneRunState::Bell:
            return QStringLiteral(":/resources/alarm_gray.png");
        case ZoneRunState::SipCall:
            return QStringLiteral(":/resources/phone_gray.png");
        case ZoneRunState::Announcement:
            return QStringLiteral(":/resources/announce_gray.png");
        // Kinds not listed give an empty path, which setIcon hides.
        default:
            return {};
    }
}

void ZoneListItem::setZone(const ZoneRecord& zone, const ZoneRunState& state) {
    m_zone = zone;
    m_state = state;
    m_name->setText(zone.name);
    m_name->setAccessibleName(zone.name);
    setAccessibleName(zone.name);
    // A running zone shows the pause image with the name Stop, a stopped one the play image with
    // Start; the path is kept for startIconPath.
    m_startPath = state.running ? QStringLiteral(":/resources/pause_gray.png")
                                : QStringLiteral(":/resources/play_gray.png");
    m_start->setIcon(QIcon(m_startPath));
    m_start->setAccessibleName(state.running ? translate("Stop") : translate("Start"));
    m_start->setToolTip(m_start->accessibleName());
    // The clock icon appears only for a zone the scheduler started and that still runs.
    setIcon(m_modeIcon, &m_modePath,
            state.running && state.mode == ZoneRunState::ByScheduler ? QStringLiteral(":/resources/clock.png")
                                                                     : QString());
    m_modeIcon->setAccessibleName(m_modePath.isEmpty() ? QString() : translate("Scheduler"));
    setIcon(m_sourceIcon, &m_sourcePath, state.running ? kindIcon(state.kind) : QString());
    m_meter->setAccessibleName(translate("Level"));
    m_meter->setVisible(state.running);
    // A stopped zone's meter is reset to zero, and setLevels leaves it there while m_state says
    // not running.
    if (!state.running) {
        m_meter->setLevel(0.0f, false);
    }
    refreshRunningTime();
}

void ZoneListItem::setLevels(const ZoneLevels& levels) {
    // Levels for a stopped row are ignored so its hidden meter keeps zero.
    if (m_state.running) {
        m_meter->setLevel(levels.peak, levels.levelKnown);
    }
}

void ZoneListItem::setIcon(QLabel* label, QString* current, const QString& path) {
    *current = path;
    // An empty path gives an empty pixmap and hides the label, so no stale image or gap remains.
    label->setPixmap(path.isEmpty() ? QPixmap() : QPixmap(path));
    label->setVisible(!path.isEmpty());
}

void ZoneListItem::refreshRunningTime() {
    // Without a valid start time nothing is shown, even for a running zone.
    if (!m_state.running || !m_state.startedAt.isValid()) {
        m_time->clear();
        m_time->hide();
        return;
    }
    // Clamped at zero, so a start time later than the current time shows 0 instead of a negative
    // duration.
    const qint64 seconds = qMax<qint64>(0, m_state.startedAt.secsTo(QDateTime::currentDateTime()));
    m_time->setText(RDHelper::formatDuration(static_cast<double>(seconds)));
    m_time->setAccessibleName(translate("Running Time"));
    m_time->show();
}

void ZoneListItem::setSelected(bool selected) {
    m_selected = selected;
    // The selector names the class, so the colour applies to the row frame and not to its child
    // buttons and labels.
    setStyleSheet(selected ? QStringLiteral("ZoneListItem{background-color:#d8eefc;border-radius:3px;}")
                           : QStringLiteral("ZoneListItem{background-color:#ffffff;}"));
}

void ZoneListItem::onClickStartButton() {
    emit clickStartButton(this);
}

void ZoneListItem::mousePressEvent(QMouseEvent* event) {
    // The base class handles the press first; the list then selects the row from clicked.
    QFrame::mousePressEvent(event);
    emit clicked(this);
}

void ZoneListItem::contextMenuEvent(QContextMenuEvent* event) {
    // The global position is handed on so the menu opens where the user clicked.
    emit rightClicked(this, event->globalPos());
}
