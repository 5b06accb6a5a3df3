#pragma once
// Process-wide cache of images by path and display width (0 = the image's own width). GUI thread.

#include <QPixmap>
#include <QSize>
#include <QString>

namespace ImageCache {
QPixmap pixmap(const QString& path, int width);
int cachedWidths(const QString& path);
// The size an image button wants: the image scaled to width (its own size for 0), width x width
// when the image is missing.
QSize sizeHint(const QString& path, int width);
}  // namespace ImageCache
