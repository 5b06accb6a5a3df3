#pragma once
// The volume panel: input and output volume and automatic muting for the current device ("Set") or the
// targets ("Set All"), and the test sound of the current device ("Audio test"). GUI thread.

#include "UI/device/DeviceSettingWidget.h"
#include "core/RDLocalize.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QSlider;

class AudioSettingWidget : public DeviceSettingWidget, public RDLocalize {
    Q_OBJECT
public:
    AudioSettingWidget(QWidget* mainWindow, DeviceClient* client, DeviceModel* model);

    void setDevice(DeviceRecord* device) override;
    void retranslate() override;

    QLabel* currentDeviceLabel() const { return m_current; }
    QPushButton* playButton() const { return m_play; }
    QSlider* microphoneSlider() const { return m_micSlider; }
    QSlider* audioSlider() const { return m_outSlider; }
    QLabel* microphoneValueLabel() const { return m_micValue; }
    QLabel* audioValueLabel() const { return m_outValue; }
    QCheckBox* autoMuteBox() const { return m_autoMute; }

public slots:
    void onClickPlayAudioButton(bool checked = false);
    void onMicrophoneSliderValueChanged(int value);
    void onAudioSliderValueChanged(int value);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QSlider* createSlider(QLabel* buddy);
    void apply(const QList<DeviceRecord*>& devices, bool all) override;

    QLabel* m_current;
    QPushButton* m_play;
    QLabel* m_micLabel;
    QLabel* m_micValue;
    QSlider* m_micSlider;
    QLabel* m_outLabel;
    QLabel* m_outValue;
    QSlider* m_outSlider;
    QLabel* m_autoMuteLabel;
    QCheckBox* m_autoMute;
};
