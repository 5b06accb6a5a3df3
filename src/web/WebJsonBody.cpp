#include "web/WebJsonBody.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <cmath>
#include <limits>

namespace WebJsonBody {

namespace {

bool hasKind(const QJsonValue& value, Kind kind) {
    switch (kind) {
        case Kind::String:
            return value.isString();
        case Kind::Integer: {
            const double number = value.toDouble();
            return value.isDouble() && std::trunc(number) == number &&
                   number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max();
        }
        case Kind::Boolean:
            return value.isBool();
        case Kind::Object:
            return value.isObject();
        case Kind::Array:
            return value.isArray();
        case Kind::Any:
            return true;
    }
    return false;
}

}  // namespace

QString kindName(Kind kind) {
    switch (kind) {
        case Kind::String:
            return QStringLiteral("a string");
        case Kind::Integer:
            return QStringLiteral("a whole number");
        case Kind::Boolean:
            return QStringLiteral("true or false");
        case Kind::Object:
            return QStringLiteral("an object");
        case Kind::Array:
            return QStringLiteral("an array");
        case Kind::Any:
            return QStringLiteral("a value");
    }
    return {};
}

std::optional<QJsonObject> parseObject(std::string_view body, const std::vector<Field>& fields,
                                       QString* error) {
    if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) {
        *error = QStringLiteral("the request has no body; a JSON object is expected");
        return std::nullopt;
    }
    QJsonParseError parseError;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(body.data(), static_cast<qsizetype>(body.size())), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *error = QStringLiteral("the body is not valid JSON: %1 at byte %2")
                     .arg(parseError.errorString())
                     .arg(parseError.offset);
        return std::nullopt;
    }
    if (!document.isObject()) {
        *error = QStringLiteral("the body must be a JSON object");
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    if (fields.empty()) {
        return object;
    }
    for (auto it = object.begin(); it != object.end(); ++it) {
        const Field* field = nullptr;
        for (const Field& candidate : fields) {
            field = it.key() == QLatin1String(candidate.name) ? &candidate : field;
        }
        if (!field) {
            *error = QStringLiteral("unknown field \"%1\"").arg(it.key().left(64));
            return std::nullopt;
        }
        if (!hasKind(it.value(), field->kind)) {
            *error = QStringLiteral("field \"%1\" must be %2").arg(it.key(), kindName(field->kind));
            return std::nullopt;
        }
    }
    for (const Field& field : fields) {
        if (field.required && !object.contains(QLatin1String(field.name))) {
            *error = QStringLiteral("field \"%1\" is missing").arg(QLatin1String(field.name));
            return std::nullopt;
        }
    }
    return object;
}

}  // namespace WebJsonBody
