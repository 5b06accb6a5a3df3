/*
 * Runs the firmware panel: a path is typed or picked with a file dialog, then Upgrade or Upgrade
 * All hands the path and the device list to VersionSettingDialog. apply checks that the path is a
 * readable file before any device is touched. After the dialog, whether it finished or was closed,
 * FirmwareSummaryDialog shows the per-device results. The inactivity timeout set on this panel is
 * passed on to each dialog it opens.
 */
#include "UI/device/VersionSettingWidget.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "UI/device/FirmwareSummaryDialog.h"
#include "UI/device/VersionSettingDialog.h"
#include "device/FirmwareUploadClient.h"

VersionSettingWidget::VersionSettingWidget(QWidget* mainWindow, DeviceClient* client, DeviceModel* model)
    : DeviceSettingWidget(mainWindow, client, model),
      m_current(createCurrentDeviceLabel()),
      m_fileLabel(new QLabel(this)),
      m_file(new QLineEdit(this)),
      m_select(new QPushButton(this)),
      m_inactivityMs(FirmwareUploadClient::kDefaultInactivityMs) {
    // This creates m_set and m_setAll, which resizeEvent places, so it must run before
    // retranslate.
    createSetButtons("Upgrade", "Upgrade All");
    m_fileLabel->setBuddy(m_file);  // screen readers name the edit after its label
    connect(m_select, &QPushButton::clicked, this, &VersionSettingWidget::onClickFirmwareButton);
    retranslate();
}

void VersionSettingWidget::retranslate() {
    m_fileLabel->setText(translate("Firmware File"));
    m_select->setText(translate("Select"));
    retranslateSetButtons();
    m_current->setText(currentDeviceText());
    resizeEvent(nullptr);  // widths follow the language
}

void VersionSettingWidget::setDevice(DeviceRecord* device) {
    DeviceSettingWidget::setDevice(device);
    m_current->setText(currentDeviceText());  // the chosen file stays
}

void VersionSettingWidget::resizeEvent(QResizeEvent* event) {
    // retranslate passes nullptr, which skips the base handler and only recomputes the geometry.
    if (event) {
        DeviceSettingWidget::resizeEvent(event);
    }
    m_current->setGeometry(10, 10, width() - 20, 20);
    const int labelWidth = m_fileLabel->sizeHint().width();
    m_fileLabel->setGeometry(10, 40, labelWidth, 20);
    m_file->setGeometry(10 + labelWidth + 20, 40, 300, 20);
    // right() is one less than x plus width, hence the + 1. With a label width of 70 the edit
    // starts at x 100 and its right() is 399, so the button starts at x 410.
    m_select->setGeometry(m_file->geometry().right() + 1 + 10, 38, qMax(80, m_select->sizeHint().width()),
                          25);
    m_set->setGeometry(62, 80, 100, 30);
    m_setAll->setGeometry(287, 80, 100, 30);
}

void VersionSettingWidget::onClickFirmwareButton(bool) {
    // Several files may be picked but only the first is used; cancelling leaves the text
    // unchanged.
    const QStringList paths = QFileDialog::getOpenFileNames(this, translate("Select File"));
    if (!paths.isEmpty()) {
        m_file->setText(paths.first());
    }
}

void VersionSettingWidget::apply(const QList<DeviceRecord*>& devices, bool) {
    // An empty device list returns before the path is checked, so no error is shown.
    if (devices.isEmpty()) {
        return;
    }
    const QString path = m_file->text();
    if (path.isEmpty()) {
        showInputError(QStringLiteral("Please input upgrade server address"));
        return;
    }
    // Checked once here, rather than failing every device the same way.
    const QFileInfo file(path);
    if (!file.isFile() || !file.isReadable()) {
        showInputError(QStringLiteral("The firmware file cannot be read"));
        return;
    }
    VersionSettingDialog dialog(m_mainWindow, m_client);
    dialog.setUpgrade(devices, path);
    dialog.setInactivityTimeout(m_inactivityMs);
    runDialog(dialog, true);
    // Also after a close: the installer learns which devices have the new firmware and which do not.
    FirmwareSummaryDialog summary(m_mainWindow);
    summary.setResults(dialog.results());
    summary.centreOver(m_mainWindow);
    summary.exec();
}
