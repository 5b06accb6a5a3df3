/*
 * Shows audio devices as rows of a toggle mark, a kind icon and a clickable name, one
 * AudioDeviceListItem per entry stacked inside AudioDeviceList. A click on any of the three parts
 * of a row emits the item's clicked signal. The list receives that signal queued and, in exclusive
 * mode, turns it into selecting that row alone. setDeviceList rebuilds every row and marks those
 * whose id matches, and selectedId reports the first marked row.
 */
#include "UI/kit/AudioDeviceList.h"

AudioDeviceListItem::AudioDeviceListItem(const AudioDeviceEntry& device, QWidget* parent)
    : PaintedWidget(parent),
      m_device(device),
      m_mark(new ToggleImageButton(QStringLiteral(":/resources/point_normal.png"),
                                   QStringLiteral(":/resources/point_selected.png"), 15, this)),
      m_icon(new ImageButton(device.kind == 0 ? QStringLiteral(":/resources/microphone.png")
                                              : QStringLiteral(":/resources/audio.png"),
                             17, this)),
      m_name(new ClickableLabel(device.name, this)) {
    m_name->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_name->setTextColor(Qt::black);
    m_name->setCursor(Qt::PointingHandCursor);
    // All three parts report the same click, so the list gets one signal per row whichever part
    // was hit.
    auto emitClicked = [this] { emit clicked(this); };
    connect(m_mark, &ToggleImageButton::clicked, this, emitClicked);
    connect(m_icon, &ImageButton::clicked, this, emitClicked);
    connect(m_name, &ClickableLabel::clicked, this, emitClicked);
}

bool AudioDeviceListItem::isSelected() const {
    return m_mark->state();
}

void AudioDeviceListItem::setSelected(bool selected) {
    m_mark->setState(selected);
}

void AudioDeviceListItem::resizeEvent(QResizeEvent* event) {
    PaintedWidget::resizeEvent(event);
    const int h = height();
    m_mark->setGeometry(1, (h - 15) / 2, 15, 15);
    m_icon->setGeometry(m_mark->geometry().right() + 1 + 4, (h - 17) / 2, 17, 17);
    const int nameX = m_icon->geometry().right() + 1 + 4;
    m_name->setGeometry(nameX, (h - 20) / 2, width() - nameX, 20);
}

AudioDeviceList::AudioDeviceList(QWidget* parent) : PaintedWidget(parent) {}

void AudioDeviceList::setDeviceList(const QList<AudioDeviceEntry>& devices, const QString& selectedId) {
    // Old rows are deleted before new ones are built, so pointers taken from items() do not
    // survive a call.
    qDeleteAll(m_items);
    m_items.clear();
    for (const AudioDeviceEntry& device : devices) {
        auto* item = new AudioDeviceListItem(device, this);
        item->setSelected(device.id == selectedId);
        // Queued, so onItemWidgetClicked runs from the event loop after the emitting handler has
        // returned, not inside it.
        connect(item, &AudioDeviceListItem::clicked, this, &AudioDeviceList::onItemWidgetClicked,
                Qt::QueuedConnection);
        item->show();
        m_items.append(item);
    }
    // Lays out the new rows at once instead of waiting for a resize.
    resizeEvent(nullptr);
}

QString AudioDeviceList::selectedId() const {
    for (const AudioDeviceListItem* item : m_items) {
        if (item->isSelected()) {
            return item->device().id;
        }
    }
    return QString();
}

void AudioDeviceList::onItemWidgetClicked(AudioDeviceListItem* item) {
    // Ignored when not exclusive, when the item is no longer listed (a queued click can arrive
    // after setDeviceList replaced the rows), or when it is already selected.
    if (!m_exclusive || !m_items.contains(item) || item->isSelected()) {
        return;
    }
    for (AudioDeviceListItem* other : m_items) {
        // Afterwards exactly this row is marked, even if several ids had matched in setDeviceList.
        other->setSelected(other == item);
    }
}

void AudioDeviceList::resizeEvent(QResizeEvent* event) {
    if (event) {
        PaintedWidget::resizeEvent(event);
    }
    for (int i = 0; i < m_items.size(); ++i) {
        // Rows are 20 high at a 25 pixel pitch, so row 2 starts at y 60.
        m_items[i]->setGeometry(5, 10 + 25 * i, width() - 5, 20);
    }
}
