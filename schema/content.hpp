// What a `Schema` holds. Only the builder's own files include this, since it brings in the JSON
// library.
#pragma once

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "schema/schema.hpp"

namespace norva::schema {

struct Schema::Content {
    // Gives the body of `part`, to be placed inside this one, and takes over its definitions.
    const nlohmann::json& adopt(const Schema& part) {
        const Content& other = part.content();
        definitions.insert(other.definitions.begin(), other.definitions.end());
        return other.body;
    }

    nlohmann::json body = nlohmann::json::object();
    std::map<std::string, std::shared_ptr<const nlohmann::json>> definitions;
};

}  // namespace norva::schema
