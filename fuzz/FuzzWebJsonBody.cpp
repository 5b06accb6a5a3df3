// Bodies of the JSON API checked against a route's fields (the sign-in's and the account routes'):
// whatever is accepted has only the fields named, each of its kind, the required ones present.
// Input: the first byte picks the rule set; the rest is the body.

#include <cmath>
#include <cstdlib>

#include "FuzzSupport.h"
#include "web/WebJsonBody.h"

namespace {

using WebJsonBody::Field;
using WebJsonBody::Kind;

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool hasKind(const QJsonValue& value, Kind kind) {
    switch (kind) {
        case Kind::String:
            return value.isString();
        case Kind::Integer:
            return value.isDouble() && std::trunc(value.toDouble()) == value.toDouble() &&
                   std::abs(value.toDouble()) <= 2147483648.0;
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

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    FuzzSupport::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    static const std::vector<Field> rules[] = {
        {{"name", Kind::String, true}, {"password", Kind::String, true}},
        {{"name", Kind::String, true}, {"role", Kind::String, true}, {"password", Kind::String, true}},
        {{"role", Kind::String, false}, {"password", Kind::String, false}},
        {{"count", Kind::Integer, true},
         {"on", Kind::Boolean, false},
         {"list", Kind::Array, false},
         {"more", Kind::Object, false}},
        {},
    };
    const std::vector<Field>& fields = rules[data[0] % 5];
    QString error;
    const std::optional<QJsonObject> object = WebJsonBody::parseObject(
        std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), fields, &error);
    if (!object) {
        require(!error.isEmpty());
        return 0;
    }
    if (fields.empty()) {
        return 0;
    }
    for (auto it = object->begin(); it != object->end(); ++it) {
        bool known = false;
        for (const Field& field : fields) {
            if (it.key() == QLatin1String(field.name)) {
                known = true;
                require(hasKind(it.value(), field.kind));
            }
        }
        require(known);
    }
    for (const Field& field : fields) {
        require(!field.required || object->contains(QLatin1String(field.name)));
    }
    return 0;
}
