#pragma once
// An exclusive (radio) list of audio devices: a mark, a kind icon and the name per entry. GUI thread.

#include <QList>
#include <QString>

#include "UI/kit/ClickableLabel.h"
#include "UI/kit/ImageButton.h"
#include "UI/kit/PaintedWidget.h"
#include "UI/kit/ToggleImageButton.h"

// One audio device as the lists show it; kind 0 is a capture device, others a playback device.
struct AudioDeviceEntry {
    QString id;
    QString name;
    int kind = 0;
};

class AudioDeviceListItem : public PaintedWidget {
    Q_OBJECT
public:
    explicit AudioDeviceListItem(const AudioDeviceEntry& device, QWidget* parent = nullptr);
    const AudioDeviceEntry& device() const { return m_device; }
    bool isSelected() const;
    void setSelected(bool selected);

signals:
    void clicked(AudioDeviceListItem* item);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    AudioDeviceEntry m_device;
    ToggleImageButton* m_mark;
    ImageButton* m_icon;
    ClickableLabel* m_name;
};

class AudioDeviceList : public PaintedWidget {
    Q_OBJECT
public:
    explicit AudioDeviceList(QWidget* parent = nullptr);

    // Replaces the entries; every entry whose id equals selectedId is marked.
    void setDeviceList(const QList<AudioDeviceEntry>& devices, const QString& selectedId);
    // Id of the first selected entry, or empty text.
    QString selectedId() const;
    void setExclusive(bool exclusive) { m_exclusive = exclusive; }
    const QList<AudioDeviceListItem*>& items() const { return m_items; }

private slots:
    void onItemWidgetClicked(AudioDeviceListItem* item);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QList<AudioDeviceListItem*> m_items;
    bool m_exclusive = true;
};
