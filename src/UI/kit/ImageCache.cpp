#include "UI/kit/ImageCache.h"

#include <QHash>
#include <QMap>

namespace ImageCache {

namespace {
QHash<QString, QMap<int, QPixmap>>& cache() {
    static QHash<QString, QMap<int, QPixmap>> images;
    return images;
}
}  // namespace

QPixmap pixmap(const QString& path, int width) {
    if (path.isEmpty()) {
        return QPixmap();
    }
    QMap<int, QPixmap>& sizes = cache()[path];
    if (!sizes.contains(0)) {
        sizes.insert(0, QPixmap(path));
    }
    const QPixmap& original = sizes.value(0);
    if (width <= 0 || original.isNull() || width == original.width()) {
        return original;
    }
    auto it = sizes.constFind(width);
    if (it == sizes.constEnd()) {
        it = sizes.insert(width, original.scaledToWidth(width, Qt::SmoothTransformation));
    }
    return it.value();
}

int cachedWidths(const QString& path) {
    return cache().value(path).size();
}

QSize sizeHint(const QString& path, int width) {
    const QPixmap original = pixmap(path, 0);
    if (original.isNull()) {
        return QSize(width, width);
    }
    if (width <= 0) {
        return original.size();
    }
    return QSize(width, original.height() * width / original.width());
}

}  // namespace ImageCache
