#pragma once
// Tab style for tabs on the west side: wide tabs with horizontal text, the selected one filled blue.
// GUI thread.

#include <QProxyStyle>

class VerticalTabStyle : public QProxyStyle {
    Q_OBJECT
public:
    static constexpr int kTabWidth = 90;
    static constexpr int kTabHeight = 44;

    using QProxyStyle::QProxyStyle;

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
};
