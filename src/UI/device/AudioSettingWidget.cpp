#include "UI/device/AudioSettingWidget.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include "UI/device/PlayVolumeDialog.h"
#include "UI/device/VolumeSettingDialog.h"
#include "device/DeviceRecord.h"

namespace {

const char* const kSliderStyle =
    "QSlider::groove:horizontal{height:4px;background:rgb(128,89,207);border-radius:2px;}"
    "QSlider::handle:horizontal{width:12px;margin:-4px 0;background:rgb(128,89,207);border-radius:6px;}";

QString valueText(int value) {
    return QStringLiteral(" : %1").arg(value);
}

}  // namespace

AudioSettingWidget::AudioSettingWidget(QWidget* mainWindow, DeviceClient* client, DeviceModel* model)
    : DeviceSettingWidget(mainWindow, client, model),
      m_current(createCurrentDeviceLabel()),
      m_play(new QPushButton(this)),
      m_micLabel(new QLabel(this)),
      m_micValue(new QLabel(valueText(0), this)),
      m_micSlider(createSlider(m_micLabel)),
      m_outLabel(new QLabel(this)),
      m_outValue(new QLabel(valueText(0), this)),
      m_outSlider(createSlider(m_outLabel)),
      m_autoMuteLabel(new QLabel(this)),
      m_autoMute(new QCheckBox(this)) {
    createSetButtons();
    for (QLabel* label : {m_micLabel, m_outLabel}) {
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }
    connect(m_play, &QPushButton::clicked, this, &AudioSettingWidget::onClickPlayAudioButton);
    connect(m_micSlider, &QSlider::valueChanged, this, &AudioSettingWidget::onMicrophoneSliderValueChanged);
    connect(m_outSlider, &QSlider::valueChanged, this, &AudioSettingWidget::onAudioSliderValueChanged);
    retranslate();
}

QSlider* AudioSettingWidget::createSlider(QLabel* buddy) {
    auto* slider = new QSlider(Qt::Horizontal, this);
    slider->setRange(0, 100);
    slider->setStyleSheet(QString::fromLatin1(kSliderStyle));
    buddy->setBuddy(slider);  // screen readers name the slider after its label
    return slider;
}

void AudioSettingWidget::retranslate() {
    m_play->setText(translate("Audio test"));
    m_micLabel->setText(translate("Input Volume"));
    m_outLabel->setText(translate("Output Volume"));
    m_autoMuteLabel->setText(QStringLiteral("%1 : ").arg(translate("Auto Mutex")));
    m_autoMute->setAccessibleName(translate("Auto Mutex"));  // the label carries a trailing colon
    retranslateSetButtons();
    m_current->setText(currentDeviceText());
    resizeEvent(nullptr);  // label widths follow the language
}

void AudioSettingWidget::setDevice(DeviceRecord* device) {
    DeviceSettingWidget::setDevice(device);
    m_current->setText(currentDeviceText());
    m_micSlider->setValue(device ? device->extraInt(QStringLiteral("micVolume")) : 0);
    m_outSlider->setValue(device ? device->extraInt(QStringLiteral("outVolume")) : 0);
    // The value labels follow the sliders, also when a value did not change the slider.
    onMicrophoneSliderValueChanged(m_micSlider->value());
    onAudioSliderValueChanged(m_outSlider->value());
    if (device) {
        m_autoMute->setChecked(device->autoMute() != 0);
    }
}

void AudioSettingWidget::onMicrophoneSliderValueChanged(int value) {
    m_micValue->setText(valueText(value));
}

void AudioSettingWidget::onAudioSliderValueChanged(int value) {
    m_outValue->setText(valueText(value));
}

void AudioSettingWidget::resizeEvent(QResizeEvent* event) {
    if (event) {
        DeviceSettingWidget::resizeEvent(event);
    }
    m_current->setGeometry(10, 10, width() - 20, 20);
    m_play->setGeometry(10, 40, qMax(120, m_play->sizeHint().width()), 30);
    const int labelWidth = qMax(m_micLabel->sizeHint().width(), m_outLabel->sizeHint().width());
    const int valueWidth = qMax(30, qMax(m_micValue->sizeHint().width(), m_outValue->sizeHint().width()));
    const struct {
        QLabel* label;
        QLabel* value;
        QSlider* slider;
        int y;
    } rows[] = {{m_micLabel, m_micValue, m_micSlider, 80}, {m_outLabel, m_outValue, m_outSlider, 120}};
    for (const auto& row : rows) {
        row.label->setGeometry(10, row.y, labelWidth, 30);
        row.value->setGeometry(10 + labelWidth, row.y, valueWidth, 30);
        row.slider->setGeometry(10 + labelWidth + valueWidth + 10, row.y, 200, 30);
    }
    const int muteWidth = qMax(120, m_autoMuteLabel->sizeHint().width());
    m_autoMuteLabel->setGeometry(10, 160, muteWidth, 30);
    m_autoMute->setGeometry(10 + muteWidth + 10, 160, 30, 30);
    m_set->setGeometry(45, 210, 100, 30);
    m_setAll->setGeometry(235, 210, 100, 30);
}

void AudioSettingWidget::onClickPlayAudioButton(bool) {
    if (!device()) {
        return;
    }
    PlayVolumeDialog dialog(m_mainWindow, m_client);
    dialog.setDevice(device());
    dialog.startWorker();
    dialog.exec();  // the test sound changes nothing the table shows
}

void AudioSettingWidget::apply(const QList<DeviceRecord*>& devices, bool) {
    VolumeSettingDialog dialog(m_mainWindow, m_client);
    dialog.setVolumes(devices, m_micSlider->value(), m_outSlider->value(), m_autoMute->isChecked());
    runDialog(dialog, true);
}
