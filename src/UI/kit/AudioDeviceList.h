#pragma once
// An exclusive (radio) list of audio devices: a mark, a kind icon and the name per entry. GUI thread.

#include <QList>
#include <QString>

#include "UI/kit/PaintedWidget.h"

// One audio device as the lists show it; kind 0 is a capture device, others a playback device.
struct RDAudioDeviceEntry {
    QString id;
    QString name;
    int kind = 0;
};

class RDCoreDeviceGroupItemWidget : public RDWidget {
    Q_OBJECT
public:
    explicit RDCoreDeviceGroupItemWidget(const RDAudioDeviceEntry& device, QWidget* parent = nullptr);
    const RDAudioDeviceEntry& device() const { return m_device; }
    bool isSelected() const;
    void setSelected(bool selected);

signals:
    void clicked(RDCoreDeviceGroupItemWidget* item);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    RDAudioDeviceEntry m_device;
    RDPixmapsButton* m_mark;
    RDPixmapButton* m_icon;
    RDLabel* m_name;
};

class RDCoreDeviceGroups : public RDWidget {
    Q_OBJECT
public:
    explicit RDCoreDeviceGroups(QWidget* parent = nullptr);

    // Replaces the entries; every entry whose id equals selectedId is marked.
    void setDeviceList(const QList<RDAudioDeviceEntry>& devices, const QString& selectedId);
    // Id of the first selected entry, or empty text.
    QString selectedId() const;
    void setExclusive(bool exclusive) { m_exclusive = exclusive; }
    const QList<RDCoreDeviceGroupItemWidget*>& items() const { return m_items; }

private slots:
    void onItemWidgetClicked(RDCoreDeviceGroupItemWidget* item);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QList<RDCoreDeviceGroupItemWidget*> m_items;
    bool m_exclusive = true;
};
