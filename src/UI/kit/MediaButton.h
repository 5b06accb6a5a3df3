#pragma once
// Tool-bar button of the main window: an icon and a text side by side on a light frame that turns
// green under the mouse. A click on either emits clicked(). GUI thread.

#include <QFrame>

class QPushButton;
class ClickableLabel;

class MediaButton : public QFrame {
    Q_OBJECT
public:
    explicit MediaButton(QWidget* parent = nullptr);

    void setIcon(const QString& path);
    void setText(const QString& text);
    QString text() const;
    QPushButton* iconButton() const { return m_icon; }
    ClickableLabel* label() const { return m_label; }

signals:
    void clicked();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QPushButton* m_icon;
    ClickableLabel* m_label;
};
