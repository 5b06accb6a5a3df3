#include "device/TrafficLogMask.h"

#include <QUrl>
#include <QUrlQuery>

namespace TrafficLogMask {

namespace {

const QByteArray kMask = QByteArrayLiteral("***");

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The end of the string whose opening quote is at open: the index of its closing quote, or the
// text's size when it is not closed. *name gets its contents with the simple escapes resolved,
// so that "pass\u0077ord" is recognised as the reader of the frame would see it.
qsizetype stringEnd(const QByteArray& text, qsizetype open, QByteArray* name) {
    qsizetype i = open + 1;
    while (i < text.size() && text[i] != '"') {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char escaped = text[i + 1];
            if (escaped == 'u' && i + 5 < text.size()) {
                bool ok = false;
                const int code = text.mid(i + 2, 4).toInt(&ok, 16);
                if (name && ok && code > 0 && code < 0x80) {
                    name->append(static_cast<char>(code));
                }
                i += 6;
                continue;
            }
            if (name) {
                name->append(escaped);
            }
            i += 2;
            continue;
        }
        if (name) {
            name->append(text[i]);
        }
        ++i;
    }
    return i;
}

// The end (exclusive) of a value that is not a string, object or array: up to the next separator.
qsizetype literalEnd(const QByteArray& text, qsizetype start) {
    qsizetype i = start;
    while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']' && !isBlank(text[i])) {
        ++i;
    }
    return i;
}

}  // namespace

bool isSecretName(const QByteArray& name) {
    const QByteArray lower = name.toLower();
    return lower.contains("password") || lower.contains("passwd") || lower.contains("secret") ||
           lower == "pwd" || lower == "pass";
}

QByteArray frameText(const QByteArray& text) {
    QByteArray out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        if (text[i] != '"') {
            out.append(text[i++]);
            continue;
        }
        QByteArray name;
        const qsizetype close = stringEnd(text, i, &name);
        const qsizetype afterString = close < text.size() ? close + 1 : close;
        out.append(text.mid(i, afterString - i));
        i = afterString;
        qsizetype colon = i;
        while (colon < text.size() && isBlank(text[colon])) {
            ++colon;
        }
        if (colon >= text.size() || text[colon] != ':' || !isSecretName(name)) {
            continue;  // a value, or a member that holds no secret
        }
        qsizetype value = colon + 1;
        while (value < text.size() && isBlank(text[value])) {
            ++value;
        }
        out.append(text.mid(i, value - i));  // the colon and the blanks around it, as they were
        if (value >= text.size() || text[value] == '{' || text[value] == '[') {
            i = value;  // nested members are looked at one by one
            continue;
        }
        if (text[value] == '"') {
            const qsizetype end = stringEnd(text, value, nullptr);
            i = end < text.size() ? end + 1 : end;
        } else {
            i = literalEnd(text, value);
        }
        out.append('"').append(kMask).append('"');
    }
    return out;
}

QString url(const QString& text) {
    QUrl parsed(text);
    if (!parsed.isValid()) {
        return text;
    }
    bool changed = false;
    if (!parsed.password().isEmpty()) {
        parsed.setPassword(QString::fromLatin1(kMask));
        changed = true;
    }
    QUrlQuery query(parsed);
    QList<QPair<QString, QString>> items = query.queryItems(QUrl::FullyEncoded);
    for (QPair<QString, QString>& item : items) {
        if (isSecretName(item.first.toUtf8()) && !item.second.isEmpty()) {
            item.second = QString::fromLatin1(kMask);
            changed = true;
        }
    }
    if (!changed) {
        return text;  // exactly as it was, not as QUrl would write it
    }
    query.setQueryItems(items);
    parsed.setQuery(query);
    return parsed.toString(QUrl::FullyEncoded);
}

}  // namespace TrafficLogMask
