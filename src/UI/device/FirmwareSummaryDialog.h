#pragma once
// What a firmware run did to each device: a count of the upgraded devices and one line per device with
// its name, address, MAC and outcome. Device texts are shown as they are, never as markup. GUI thread.

#include <QList>

#include "UI/kit/BaseDialog.h"
#include "core/RDLocalize.h"
#include "device/FirmwareUpgrade.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

class FirmwareSummaryDialog : public BaseDialog, public RDLocalize {
    Q_OBJECT
public:
    explicit FirmwareSummaryDialog(QWidget* parent = nullptr);

    void setResults(const QList<FirmwareResult>& results);
    void retranslate() override;

    // "<done> of <all> devices upgraded", translated.
    static QString headline(const QList<FirmwareResult>& results);
    // "name (ip, mac): outcome" with the device's or network's reason after a dash; translated words.
    static QString line(const FirmwareResult& result);

    QLabel* headlineLabel() const { return m_headline; }
    QPlainTextEdit* details() const { return m_details; }
    QPushButton* okButton() const { return m_ok; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* m_headline;
    QPlainTextEdit* m_details;
    QPushButton* m_ok;
    QList<FirmwareResult> m_results;
};
