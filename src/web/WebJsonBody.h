#pragma once
// Request bodies of the JSON API: parsed as one JSON object and checked against the fields a route
// takes (names, kinds, which are required), with a message that says what is wrong. Pure; any thread.

#include <QJsonObject>
#include <QString>
#include <optional>
#include <string_view>
#include <vector>

namespace WebJsonBody {

enum class Kind { String, Integer, Boolean, Object, Array, Any };

struct Field {
    const char* name;
    Kind kind;
    bool required;
};

// The body as a JSON object; nullopt with *error when it is not one. With fields given, a member not
// listed, a member of another kind, or a required member missing is an error too.
std::optional<QJsonObject> parseObject(std::string_view body, const std::vector<Field>& fields,
                                       QString* error);
// The name of a kind for messages: "a string", "a whole number", ...
QString kindName(Kind kind);

}  // namespace WebJsonBody
