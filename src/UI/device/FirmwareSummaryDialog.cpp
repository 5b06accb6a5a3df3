/*
 * Shows the outcome of a firmware run. setResults stores the results and rebuilds every text
 * through retranslate(), so a language change renders the headline and the lines again. headline()
 * and line() are static and need no dialog. resizeEvent places the three children at fixed
 * margins.
 */
#include "UI/device/FirmwareSummaryDialog.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

FirmwareSummaryDialog::FirmwareSummaryDialog(QWidget* parent)
    : BaseDialog(parent),
      m_headline(new QLabel(this)),
      m_details(new QPlainTextEdit(this)),
      m_ok(new QPushButton(this)) {
    m_headline->setTextFormat(Qt::PlainText);
    m_details->setReadOnly(true);
    // No wrapping, so each device stays on one line.
    m_details->setLineWrapMode(QPlainTextEdit::NoWrap);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    resize(560, 320);
    retranslate();
}

void FirmwareSummaryDialog::setResults(const QList<FirmwareResult>& results) {
    m_results = results;
    retranslate();
}

QString FirmwareSummaryDialog::headline(const QList<FirmwareResult>& results) {
    const int done = FirmwareUpgrade::count(results, FirmwareResult::Outcome::Done);
    // Example: 5 results, 3 of them Done, give "3 of 5 devices upgraded".
    return translate("%1 of %2 devices upgraded").arg(done).arg(results.size());
}

QString FirmwareSummaryDialog::line(const FirmwareResult& result) {
    QString text =
        QStringLiteral("%1 (%2, %3): %4")
            .arg(result.name, result.ip, result.mac, translate(FirmwareUpgrade::outcomeText(result.outcome)));
    // A reason is added only to results that are not done and have a non-empty detail.
    if (!result.isDone() && !result.detail.isEmpty()) {
        text += QStringLiteral(" - ") + result.detail;
    }
    return text;
}

void FirmwareSummaryDialog::retranslate() {
    setWindowTitle(translate("Firmware upgrade"));
    m_headline->setText(headline(m_results));
    QStringList lines;
    for (const FirmwareResult& result : m_results) {
        lines << line(result);
    }
    m_details->setPlainText(lines.join('\n'));
    // The text box takes the headline as its accessible name.
    m_details->setAccessibleName(m_headline->text());
    m_ok->setText(translate("Ok"));
}

void FirmwareSummaryDialog::resizeEvent(QResizeEvent* event) {
    BaseDialog::resizeEvent(event);
    // Example at 560 by 320: details are 540 by 230 at y 40, and the button stands at x 450, y
    // 280.
    m_headline->setGeometry(10, 10, width() - 20, 20);
    m_details->setGeometry(10, 40, width() - 20, height() - 90);
    m_ok->setGeometry(width() - 110, height() - 40, 100, 30);
}
