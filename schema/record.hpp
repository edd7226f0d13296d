// Schemas of objects with named fields. How a field is declared tells whether it must be present
// and whether it may be null.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "schema/schema.hpp"

namespace norva::schema {

enum class Presence { Required, MayBeAbsent };

struct Field {
    std::string name;
    Schema value;
    Presence presence;
};

using Fields = std::vector<Field>;

// Must be present. It admits null only when `value` does.
Field required(std::string_view name, const Schema& value, std::string_view description = {});

// May be left out or be null.
Field optional(std::string_view name, const Schema& value, std::string_view description = {});

// May be left out, and then has its default. Null is refused.
Field defaulted(std::string_view name, const Schema& value, std::string_view description = {});

// An object with these fields and no other.
Schema record(const Fields& fields);

// An object that may hold more than these fields.
Schema open_record(const Fields& fields);

// One alternative of a union: a record whose first field, `tag`, holds `name`.
Schema tagged(std::string_view tag, std::string_view name, Fields fields = {});

}  // namespace norva::schema
