#pragma once
// Painted widgets of the kit: a rounded background with a border, a clickable label and image
// buttons sharing one image cache. GUI thread.

#include <QColor>
#include <QPixmap>
#include <QWidget>

class PaintedWidget : public QWidget {
    Q_OBJECT
public:
    explicit PaintedWidget(QWidget* parent = nullptr);

    void setBackgroundColor(const QColor& color);
    void setRadius(int radius);
    void setBorderWidth(int width);
    void setBorderColor(const QColor& color);
    QColor backgroundColor() const { return m_background; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void paintBackground(QPainter& painter);

private:
    QColor m_background = QColor(255, 255, 255, 0);
    int m_radius = 0;
    int m_borderWidth = 0;
    QColor m_borderColor = QColor(255, 255, 255, 0);
};

class ClickableLabel : public PaintedWidget {
    Q_OBJECT
public:
    explicit ClickableLabel(QWidget* parent = nullptr);
    explicit ClickableLabel(const QString& text, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return m_text; }
    void setTextColor(const QColor& color);
    void setAlignment(Qt::Alignment alignment);
    void setMargins(int left, int top, int right, int bottom);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QString m_text;
    QColor m_textColor = Qt::black;
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignVCenter;
    int m_left = 0, m_top = 0, m_right = 0, m_bottom = 0;
};

// Process-wide cache of images by path and display width (0 = the image's own width).
namespace ImageCache {
QPixmap pixmap(const QString& path, int width);
int cachedWidths(const QString& path);
}  // namespace ImageCache

class ImageButton : public PaintedWidget {
    Q_OBJECT
public:
    explicit ImageButton(const QString& path = QString(), int width = 0, QWidget* parent = nullptr);
    void setImage(const QString& path, int width = 0);
    QSize sizeHint() const override;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString m_path;
    int m_width;
};

class ToggleImageButton : public PaintedWidget {
    Q_OBJECT
public:
    ToggleImageButton(const QString& normal, const QString& alternate, int width = 0,
                    QWidget* parent = nullptr);
    void setState(bool alternate);
    bool state() const { return m_state; }
    QSize sizeHint() const override;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString m_normal;
    QString m_alternate;
    int m_width;
    bool m_state = false;
};
