// The forms that the schema builder writes, where a validator cannot tell them apart but a reader
// of the published text can.
#include "schema/schema.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "schema/record.hpp"
#include "schema/unindent.hpp"

namespace norva::schema {
namespace {

void expect_written(const Schema& schema, const char* expected) {
    // Compared as text, because 6 and 6.0 are equal as values.
    EXPECT_EQ(schema.to_json().dump(), nlohmann::json::parse(expected).dump());
}

TEST(Schema, BoundsAndDefaultsKeepTheirForm) {
    expect_written(uint8().between(1, 127).with_default(100),
                   R"({"type": "integer", "format": "uint8", "minimum": 1, "maximum": 127,
                       "default": 100})");
    expect_written(number().between(-96.0, 6.0).with_default(0.0),
                   R"({"type": "number", "format": "double", "minimum": -96.0, "maximum": 6.0,
                       "default": 0.0})");
    expect_written(string().with_default("auto"), R"({"type": "string", "default": "auto"})");
    expect_written(list_of(boolean()).with_default(EmptyList{}),
                   R"({"type": "array", "items": {"type": "boolean"}, "default": []})");
}

TEST(Schema, NullJoinsAPlainTypeOrStandsBesideTheValue) {
    const Schema name = string().described("A name.").with_default(nullptr);
    const char* joined = R"({"type": ["string", "null"], "description": "A name.",
                             "default": null})";
    const char* beside = R"({"anyOf": [{"type": "string"}, {"type": "null"}],
                             "description": "A name.", "default": null})";

    expect_written(make_nullable(name), joined);
    expect_written(nullable(name), beside);
    expect_written(nullable(make_nullable(make_nullable(name))), joined);
    expect_written(make_nullable(nullable(nullable(name))), beside);
}

TEST(Schema, NullJoinsTheAllowedValuesOfAPlainType) {
    expect_written(make_nullable(enumeration({"on", "off"})),
                   R"({"type": ["string", "null"], "enum": ["on", "off", null]})");
    expect_written(make_nullable(constant("on", "Switched on.")),
                   R"({"type": ["string", "null"], "enum": ["on", null],
                       "description": "Switched on."})");
}

TEST(Schema, ARecordKeepsItsOrderAndCarriesTheDefinitionsItReaches) {
    const Schema inner = define("Inner", boolean(), "Its own text.");
    const Schema outer = define("Outer", list_of(inner));
    const Fields fields = {
        required("z", outer, "The field's text."),
        optional("m", outer),
        required("a", string()),
    };

    expect_written(tagged("kind", "some", fields), R"({
        "type": "object",
        "additionalProperties": false,
        "required": ["kind", "z", "a"],
        "properties": {
            "kind": {"type": "string", "const": "some"},
            "z": {"$ref": "#/$defs/Outer", "description": "The field's text."},
            "m": {"anyOf": [{"$ref": "#/$defs/Outer"}, {"type": "null"}]},
            "a": {"type": "string"}
        },
        "$defs": {
            "Outer": {"type": "array", "items": {"$ref": "#/$defs/Inner"}},
            "Inner": {"type": "boolean", "description": "Its own text."}
        }
    })");
}

TEST(Unindent, ReadsABlockAndLeavesOtherTextAlone) {
    EXPECT_EQ(unindent(R"(
        One line, \
        continued.

        Last  line.
    )"),
              "One line, continued.\n\nLast  line.");
    EXPECT_EQ(unindent("  plain\n  text\n"), "  plain\n  text\n");
}

}  // namespace
}  // namespace norva::schema
