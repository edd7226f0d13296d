// A small builder of JSON Schemas (draft 2020-12), for declarations that read like documentation.
// Schemas are immutable values, usable from any thread. The JSON library stays behind this header,
// so that the many files of declarations compile quickly.
#pragma once

#include <cstddef>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string_view>
#include <variant>
#include <vector>

namespace norva::schema {

struct EmptyList {};

// The value of a keyword. A number keeps its form when written: 6 stays 6 and 6.0 stays 6.0.
using Literal = std::variant<std::nullptr_t, bool, int, double, std::string_view, EmptyList>;

// A schema together with every definition that it reaches, so a reference can never dangle.
// Each modifier gives a changed copy and replaces what the keyword held before.
class Schema {
public:
    struct Content;

    explicit Schema(Content content);

    [[nodiscard]] Schema with(std::string_view keyword, const Literal& value) const;
    [[nodiscard]] Schema with_default(const Literal& value) const;

    // Takes the text in either form of `unindent`. An empty text changes nothing.
    [[nodiscard]] Schema described(std::string_view text) const;

    [[nodiscard]] Schema at_least(int minimum) const;
    [[nodiscard]] Schema between(int minimum, int maximum) const;
    [[nodiscard]] Schema between(double minimum, double maximum) const;
    [[nodiscard]] Schema length_between(int shortest, int longest) const;
    [[nodiscard]] Schema matching(std::string_view pattern) const;

    // A document that stands alone: the definitions are under "$defs", when there are any.
    [[nodiscard]] nlohmann::json to_json() const;

    [[nodiscard]] const Content& content() const { return *content_; }

private:
    std::shared_ptr<const Content> content_;
};

using Alternatives = std::vector<Schema>;

Schema string();
Schema boolean();
Schema number();
Schema integer();
Schema int32();
Schema int64();
Schema uint8();
Schema uint16();
Schema uint32();
Schema uint64();

// The schema that no value matches.
Schema nothing();

// One string, or one of several.
Schema constant(std::string_view value, std::string_view description = {});
Schema enumeration(const std::vector<std::string_view>& values);

Schema one_of(const Alternatives& alternatives);
Schema any_of(const Alternatives& alternatives);

Schema list_of(const Schema& item);

// An object with free keys, or with only the keys that match a pattern.
Schema map_of(const Schema& value);
Schema map_of(std::string_view key_pattern, const Schema& value);

// Gives `body` a name under "$defs" and returns the reference to it. A name has one body in the
// whole program, and no definition refers to itself.
Schema define(std::string_view name, const Schema& body, std::string_view description = {});

// Admits null in the shortest form: "null" joins the type where there is one, and the allowed
// values with it, and anything else becomes an alternative beside null.
Schema make_nullable(const Schema& value);

// Admits null as an alternative beside the value, whatever its type. The description and the
// default stay outside, where they speak of the whole field.
Schema nullable(const Schema& value);

}  // namespace norva::schema
