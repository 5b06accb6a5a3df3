#include "UI/zones/DayCell.h"

DayCell::DayCell(const QString& text, int value, QWidget* parent)
    : QPushButton(text, parent), m_value(value) {
    setCheckable(true);
    setAccessibleName(text);
    setMinimumSize(28, 28);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setStyleSheet(
        QStringLiteral("QPushButton{background-color:#d0d0d0;border-radius:3px;color:#000000;}"
                       "QPushButton:checked{background-color:#19a4ff;color:#ffffff;}"
                       "QPushButton:disabled{color:#909090;}"));
}
