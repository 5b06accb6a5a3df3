/*
 * Shows three caption and value label pairs: version, build date and contact. The values come from
 * build-time macros, while the captions are retranslated. Row i of m_captions and row i of
 * m_values belong together, and the rows sit 30 pixels apart.
 */
#include "UI/options/OptionsHelpWidget.h"

#include <QLabel>
#include <QResizeEvent>
#include <algorithm>

OptionsHelpWidget::OptionsHelpWidget(QWidget* parent) : ToastFrame(parent) {
    for (size_t i = 0; i < m_captions.size(); ++i) {
        m_captions[i] = new QLabel(this);
        m_values[i] = new QLabel(this);
        m_captions[i]->setBuddy(m_values[i]);
    }
    // These indices must follow the caption order in retranslate: 0 version, 1 build date, 2
    // contact.
    m_values[0]->setText(version());
    m_values[1]->setText(buildDate());
    m_values[2]->setText(contact());
    m_values[2]->setTextInteractionFlags(Qt::TextSelectableByMouse);
    retranslate();
}

QString OptionsHelpWidget::version() {
    return QStringLiteral(QUORVA_VERSION);
}

QString OptionsHelpWidget::buildDate() {
    return QStringLiteral(QUORVA_BUILD_DATE);
}

QString OptionsHelpWidget::contact() {
    return QStringLiteral(QUORVA_CONTACT);
}

void OptionsHelpWidget::retranslate() {
    const char* const captions[] = {"Version", "Build Date", "Contact us"};
    for (size_t i = 0; i < m_captions.size(); ++i) {
        m_captions[i]->setText(translate(captions[i]));
        m_values[i]->setAccessibleName(translate(captions[i]));
    }
    QResizeEvent event(size(), size());
    resizeEvent(&event);
}

void OptionsHelpWidget::resizeEvent(QResizeEvent* event) {
    ToastFrame::resizeEvent(event);
    for (size_t i = 0; i < m_captions.size(); ++i) {
        // Rows start at y 10, 40 and 70, and a value gets width() - 160, never below 0; a
        // 400-pixel page gives 240.
        const int y = 10 + 30 * static_cast<int>(i);
        m_captions[i]->setGeometry(10, y, 150, 30);
        m_values[i]->setGeometry(170, y, std::max(0, width() - 160), 30);
    }
}
