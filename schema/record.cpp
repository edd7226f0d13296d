// Turns lists of fields into object schemas. Properties come out sorted by name; only "required"
// keeps the order of the declaration.
#include "schema/record.hpp"

#include <utility>

#include "schema/content.hpp"

namespace norva::schema {

Field required(std::string_view name, const Schema& value, std::string_view description) {
    return {std::string(name), value.described(description), Presence::Required};
}

Field optional(std::string_view name, const Schema& value, std::string_view description) {
    return defaulted(name, make_nullable(value), description);
}

Field defaulted(std::string_view name, const Schema& value, std::string_view description) {
    return {std::string(name), value.described(description), Presence::MayBeAbsent};
}

Schema record(const Fields& fields) {
    return open_record(fields).with("additionalProperties", false);
}

Schema open_record(const Fields& fields) {
    Schema::Content object;
    object.body["type"] = "object";

    for (const Field& field : fields) {
        object.body["properties"][field.name] = object.adopt(field.value);
        if (field.presence == Presence::Required) {
            object.body["required"].push_back(field.name);
        }
    }
    return Schema(std::move(object));
}

Schema tagged(std::string_view tag, std::string_view name, Fields fields) {
    fields.insert(fields.begin(), required(tag, constant(name)));
    return record(fields);
}

}  // namespace norva::schema
