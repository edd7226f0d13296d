// The keywords behind each schema of the builder. JSON objects keep their keys sorted, so the
// order in which keywords are set never shows in a published schema.
#include "schema/schema.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "schema/content.hpp"
#include "schema/unindent.hpp"

namespace norva::schema {
namespace {

using Json = nlohmann::json;

struct LiteralToJson {
    Json operator()(EmptyList) const { return Json::array(); }
    Json operator()(const auto& value) const { return value; }
};

Schema of_type(std::string_view type) {
    return Schema(Schema::Content{}).with("type", type);
}

Schema unsigned_integer(std::string_view format) {
    return integer().with("format", format).at_least(0);
}

Schema combine(std::string_view keyword, const Alternatives& alternatives) {
    Schema::Content combined;
    for (const Schema& alternative : alternatives) {
        combined.body[keyword].push_back(combined.adopt(alternative));
    }
    return Schema(std::move(combined));
}

bool has_null_type(const Json& body) {
    const Json type = body.value("type", Json());
    return type == "null" || (type.is_array() && std::count(type.begin(), type.end(), "null") > 0);
}

bool admits_null(const Json& body) {
    const Json alternatives = body.value("anyOf", Json::array());
    return has_null_type(body) ||
           std::any_of(alternatives.begin(), alternatives.end(), has_null_type);
}

}  // namespace

Schema::Schema(Content content) : content_(std::make_shared<const Content>(std::move(content))) {}

Schema Schema::with(std::string_view keyword, const Literal& value) const {
    Content changed = content();
    changed.body[keyword] = std::visit(LiteralToJson{}, value);
    return Schema(std::move(changed));
}

Schema Schema::with_default(const Literal& value) const {
    return with("default", value);
}

Schema Schema::described(std::string_view text) const {
    return text.empty() ? *this : with("description", unindent(text));
}

Schema Schema::at_least(int minimum) const {
    return with("minimum", minimum);
}

Schema Schema::between(int minimum, int maximum) const {
    return at_least(minimum).with("maximum", maximum);
}

Schema Schema::between(double minimum, double maximum) const {
    return with("minimum", minimum).with("maximum", maximum);
}

Schema Schema::length_between(int shortest, int longest) const {
    return with("minLength", shortest).with("maxLength", longest);
}

Schema Schema::matching(std::string_view pattern) const {
    return with("pattern", pattern);
}

Json Schema::to_json() const {
    Json document = content().body;
    for (const auto& [name, body] : content().definitions) {
        document["$defs"][name] = *body;
    }
    return document;
}

Schema string() {
    return of_type("string");
}

Schema boolean() {
    return of_type("boolean");
}

Schema number() {
    return of_type("number").with("format", "double");
}

Schema integer() {
    return of_type("integer");
}

Schema int32() {
    return integer().with("format", "int32");
}

Schema int64() {
    return integer().with("format", "int64");
}

Schema uint8() {
    return unsigned_integer("uint8").with("maximum", 255);
}

Schema uint16() {
    return unsigned_integer("uint16").with("maximum", 65535);
}

Schema uint32() {
    return unsigned_integer("uint32");
}

Schema uint64() {
    return unsigned_integer("uint64");
}

Schema nothing() {
    Schema::Content negation;
    negation.body["not"] = Json::object();
    return Schema(std::move(negation));
}

Schema constant(std::string_view value, std::string_view description) {
    return string().with("const", value).described(description);
}

Schema enumeration(const std::vector<std::string_view>& values) {
    Schema::Content choice = string().content();
    choice.body["enum"] = values;
    return Schema(std::move(choice));
}

Schema one_of(const Alternatives& alternatives) {
    return combine("oneOf", alternatives);
}

Schema any_of(const Alternatives& alternatives) {
    return combine("anyOf", alternatives);
}

Schema list_of(const Schema& item) {
    Schema::Content list = of_type("array").content();
    list.body["items"] = list.adopt(item);
    return Schema(std::move(list));
}

Schema map_of(const Schema& value) {
    Schema::Content map = of_type("object").content();
    map.body["additionalProperties"] = map.adopt(value);
    return Schema(std::move(map));
}

Schema map_of(std::string_view key_pattern, const Schema& value) {
    Schema::Content map = of_type("object").with("additionalProperties", false).content();
    map.body["patternProperties"][key_pattern] = map.adopt(value);
    return Schema(std::move(map));
}

Schema define(std::string_view name, const Schema& body, std::string_view description) {
    Schema::Content reference;
    auto definition = std::make_shared<const Json>(reference.adopt(body.described(description)));
    reference.definitions.emplace(name, std::move(definition));
    reference.body["$ref"] = "#/$defs/" + std::string(name);
    return Schema(std::move(reference));
}

Schema make_nullable(const Schema& value) {
    const Json& body = value.content().body;

    if (!body.contains("type") || admits_null(body)) {
        return nullable(value);
    }

    Schema::Content widened = value.content();
    widened.body["type"] = Json::array({body["type"], "null"});
    // A list of allowed values would still refuse null, whatever the type says.
    if (body.contains("const")) {
        widened.body["enum"] = Json::array({body["const"], nullptr});
        widened.body.erase("const");
    } else if (body.contains("enum")) {
        widened.body["enum"].push_back(nullptr);
    }
    return Schema(std::move(widened));
}

Schema nullable(const Schema& value) {
    if (admits_null(value.content().body)) {
        return value;
    }

    Schema::Content outer = any_of({value, of_type("null")}).content();
    Json& inner = outer.body["anyOf"].front();
    for (const char* keyword : {"title", "description", "default", "examples", "deprecated"}) {
        if (inner.contains(keyword)) {
            outer.body[keyword] = inner[keyword];
            inner.erase(keyword);
        }
    }
    return Schema(std::move(outer));
}

}  // namespace norva::schema
