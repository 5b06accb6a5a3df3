#include "UI/kit/AudioDeviceList.h"

RDCoreDeviceGroupItemWidget::RDCoreDeviceGroupItemWidget(const RDAudioDeviceEntry& device, QWidget* parent)
    : RDWidget(parent),
      m_device(device),
      m_mark(new RDPixmapsButton(QStringLiteral(":/resources/point_normal.png"),
                                 QStringLiteral(":/resources/point_selected.png"), 15, this)),
      m_icon(new RDPixmapButton(device.kind == 0 ? QStringLiteral(":/resources/microphone.png")
                                                 : QStringLiteral(":/resources/audio.png"),
                                17, this)),
      m_name(new RDLabel(device.name, this)) {
    m_name->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_name->setTextColor(Qt::black);
    m_name->setCursor(Qt::PointingHandCursor);
    auto emitClicked = [this] { emit clicked(this); };
    connect(m_mark, &RDPixmapsButton::clicked, this, emitClicked);
    connect(m_icon, &RDPixmapButton::clicked, this, emitClicked);
    connect(m_name, &RDLabel::clicked, this, emitClicked);
}

bool RDCoreDeviceGroupItemWidget::isSelected() const {
    return m_mark->state();
}

void RDCoreDeviceGroupItemWidget::setSelected(bool selected) {
    m_mark->setState(selected);
}

void RDCoreDeviceGroupItemWidget::resizeEvent(QResizeEvent* event) {
    RDWidget::resizeEvent(event);
    const int h = height();
    m_mark->setGeometry(1, (h - 15) / 2, 15, 15);
    m_icon->setGeometry(m_mark->geometry().right() + 1 + 4, (h - 17) / 2, 17, 17);
    const int nameX = m_icon->geometry().right() + 1 + 4;
    m_name->setGeometry(nameX, (h - 20) / 2, width() - nameX, 20);
}

RDCoreDeviceGroups::RDCoreDeviceGroups(QWidget* parent) : RDWidget(parent) {}

void RDCoreDeviceGroups::setDeviceList(const QList<RDAudioDeviceEntry>& devices, const QString& selectedId) {
    qDeleteAll(m_items);
    m_items.clear();
    for (const RDAudioDeviceEntry& device : devices) {
        auto* item = new RDCoreDeviceGroupItemWidget(device, this);
        item->setSelected(device.id == selectedId);
        connect(item, &RDCoreDeviceGroupItemWidget::clicked, this, &RDCoreDeviceGroups::onItemWidgetClicked,
                Qt::QueuedConnection);
        item->show();
        m_items.append(item);
    }
    resizeEvent(nullptr);
}

QString RDCoreDeviceGroups::selectedId() const {
    for (const RDCoreDeviceGroupItemWidget* item : m_items) {
        if (item->isSelected()) {
            return item->device().id;
        }
    }
    return QString();
}

void RDCoreDeviceGroups::onItemWidgetClicked(RDCoreDeviceGroupItemWidget* item) {
    if (!m_exclusive || !m_items.contains(item) || item->isSelected()) {
        return;
    }
    for (RDCoreDeviceGroupItemWidget* other : m_items) {
        other->setSelected(other == item);
    }
}

void RDCoreDeviceGroups::resizeEvent(QResizeEvent* event) {
    if (event) {
        RDWidget::resizeEvent(event);
    }
    for (int i = 0; i < m_items.size(); ++i) {
        m_items[i]->setGeometry(5, 10 + 25 * i, width() - 5, 20);
    }
}
