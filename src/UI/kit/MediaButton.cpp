#include "UI/kit/MediaButton.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QPushButton>

#include "UI/kit/ClickableLabel.h"

namespace {

const char* const kNormalStyle = "QFrame{background-color:#fafafa;border-radius:1px;};";
const char* const kHoverStyle = "QFrame{background-color:#98bea4;border-radius:1px;};";

}  // namespace

MediaButton::MediaButton(QWidget* parent)
    : QFrame(parent), m_icon(new QPushButton(this)), m_label(new ClickableLabel(this)) {
    m_icon->setIconSize(QSize(20, 20));
    m_icon->setMinimumHeight(20);
    m_icon->setStyleSheet(
        QStringLiteral("QPushButton{background:rgba(0,0,0,0);border:1px solid rgba(0,0,0,0);}"));
    m_icon->setCursor(Qt::PointingHandCursor);
    m_label->setMinimumHeight(20);
    m_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->addWidget(m_icon);
    layout->addWidget(m_label);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QString::fromLatin1(kNormalStyle));
    connect(m_icon, &QPushButton::clicked, this, &MediaButton::clicked);
    connect(m_label, &ClickableLabel::clicked, this, &MediaButton::clicked);
}

void MediaButton::setIcon(const QString& path) {
    m_icon->setIcon(QIcon(path));
}

void MediaButton::setText(const QString& text) {
    m_label->setText(text);
    m_icon->setAccessibleName(text);  // the pressable part, named as the text beside it
    setAccessibleName(text);
}

QString MediaButton::text() const {
    return m_label->text();
}

void MediaButton::enterEvent(QEnterEvent* event) {
    setStyleSheet(QString::fromLatin1(kHoverStyle));
    QFrame::enterEvent(event);
}

void MediaButton::leaveEvent(QEvent* event) {
    setStyleSheet(QString::fromLatin1(kNormalStyle));
    QFrame::leaveEvent(event);
}
