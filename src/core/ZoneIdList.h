#pragma once
// Lists of zone ids as people and JSON read them. Any thread.

#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringList>

// "3, 7, 12", for log lines and messages.
inline QString zoneIdText(const QList<int>& ids) {
    QStringList parts;
    for (const int id : ids) {
        parts << QString::number(id);
    }
    return parts.join(QStringLiteral(", "));
}

// [3, 7, 12]
inline QJsonArray zoneIdArray(const QList<int>& ids) {
    QJsonArray array;
    for (const int id : ids) {
        array.append(id);
    }
    return array;
}
