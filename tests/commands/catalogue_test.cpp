// What must hold for every command of the catalogue. Which values the schemas accept is left to an
// independent validator, in the end-to-end tests.
#include "commands/catalogue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace norva {
namespace {

using Json = nlohmann::json;

const std::vector<CommandInfo>& all_commands() {
    static const std::vector<CommandInfo> commands = catalogue::build();
    return commands;
}

std::string domain_of(const std::string& name) {
    return name.substr(0, name.find('.'));
}

std::string referred_name(const Json& reference) {
    const std::string path = reference;
    return path.substr(path.rfind('/') + 1);
}

// Throws when a reference has no definition.
void follow_references(const Json& node, const Json& definitions, std::set<std::string>& reached) {
    if (!node.is_structured()) {
        return;
    }
    for (const auto& [key, value] : node.items()) {
        if (key == "$ref") {
            reached.insert(referred_name(value));
            follow_references(definitions.at(referred_name(value)), definitions, reached);
        } else if (key != "$defs") {
            follow_references(value, definitions, reached);
        }
    }
}

std::vector<Json> objects_of(const Json& root) {
    std::vector<Json> objects;
    for (const Json& reference : root.at("anyOf")) {
        const Json& domain = root.at("$defs").at(referred_name(reference.at("$ref")));
        for (const Json& object : domain.value("oneOf", Json::array())) {
            objects.push_back(object);
        }
    }
    return objects;
}

TEST(Catalogue, ListsEachDomainWholeAndInOrderUnderDistinctToolNames) {
    std::vector<std::pair<std::string, int>> domains;
    std::set<std::string> tool_names;
    for (const CommandInfo& command : all_commands()) {
        if (domains.empty() || domains.back().first != domain_of(command.name)) {
            domains.emplace_back(domain_of(command.name), 0);
        }
        ++domains.back().second;

        std::string tool_name = command.name;
        std::replace(tool_name.begin(), tool_name.end(), '.', '_');
        EXPECT_TRUE(tool_names.insert(tool_name).second) << command.name;
    }

    const decltype(domains) expected = {
        {"project", 25},    {"track", 15},     {"device", 9},  {"preset", 8},
        {"clip", 27},       {"scene", 7},      {"launch", 6},  {"arrangement", 29},
        {"automation", 10}, {"transport", 11}, {"mixer", 7},   {"record", 6},
        {"midi", 2},        {"live", 7},       {"history", 5}, {"view", 4},
    };
    EXPECT_EQ(domains, expected);
}

TEST(Catalogue, MarksAgreeWithTheHelpTexts) {
    const std::regex says_undo("Undo:|undo \\(|undo\\s+puts");
    const std::regex says_destructive("undoable,\\sdestructive");
    const std::regex says_unchanged("[Cc]hanges\\snothing");

    for (const CommandInfo& command : all_commands()) {
        SCOPED_TRACE(command.name);
        const std::string& help = command.description;

        EXPECT_TRUE(help.ends_with('.'));
        EXPECT_EQ(command.destructive, std::regex_search(help, says_destructive));
        EXPECT_EQ(command.undo == UndoKind::Inverse, std::regex_search(help, says_undo));
        EXPECT_EQ(command.kind == CommandKind::Edit,
                  command.undo == UndoKind::Inverse || command.destructive);
        EXPECT_EQ(command.kind == CommandKind::Setting,
                  help.find("A setting of the project") != std::string::npos);

        if (command.kind == CommandKind::Query) {
            EXPECT_TRUE(std::regex_search(help, says_unchanged));
        } else {
            EXPECT_EQ(help.find("A query:"), std::string::npos);
        }
    }
}

TEST(Catalogue, HelpTextsNameOnlyCommandsThatExist) {
    std::set<std::string> known = {"project.json", "arrangement.time_signature_change"};
    std::set<std::string> domains;
    for (const CommandInfo& command : all_commands()) {
        known.insert(command.name);
        domains.insert(domain_of(command.name));
    }
    // A field inside a field, in the help of `preset.restore`.
    known.insert("device.preset");

    const std::regex dotted_name("`([a-z]+\\.[a-z_.]+)`");
    for (const CommandInfo& command : all_commands()) {
        const std::string& help = command.description;
        for (std::sregex_iterator match(help.begin(), help.end(), dotted_name), end; match != end;
             ++match) {
            const std::string name = (*match)[1];
            EXPECT_TRUE(!domains.contains(domain_of(name)) || known.contains(name))
                << command.name << " names " << name;
        }
    }
}

TEST(Catalogue, ToolSchemasAreClosedUntaggedAndCarryJustWhatTheyReach) {
    std::map<std::string, Json> first_seen;

    for (const CommandInfo& command : all_commands()) {
        SCOPED_TRACE(command.name);
        for (const Json& schema : {command.input_schema, command.output_schema}) {
            EXPECT_EQ(schema.at("type"), "object");
            EXPECT_EQ(schema.at("additionalProperties"), false);
            EXPECT_TRUE(schema.at("required").is_array());
            EXPECT_FALSE(schema.at("properties").contains("type"));

            const Json definitions = schema.value("$defs", Json::object());
            std::set<std::string> reached;
            follow_references(schema, definitions, reached);
            EXPECT_EQ(definitions.size(), reached.size());
            EXPECT_EQ(schema.contains("$defs"), !reached.empty());

            for (const auto& [name, body] : definitions.items()) {
                EXPECT_EQ(first_seen.emplace(name, body).first->second, body) << name;
            }
        }
    }
}

TEST(Catalogue, RootsHoldTheSameCommandsWithTheirTagsAndMarks) {
    const std::vector<Json> commands = objects_of(catalogue::command_root_schema());
    const std::vector<Json> outputs = objects_of(catalogue::output_root_schema());
    ASSERT_EQ(commands.size(), all_commands().size());
    ASSERT_EQ(outputs.size(), all_commands().size());

    const std::map<CommandKind, std::string> kinds = {
        {CommandKind::Edit, "edit"},
        {CommandKind::Setting, "setting"},
        {CommandKind::Live, "live"},
        {CommandKind::Query, "query"},
    };
    for (std::size_t index = 0; index < commands.size(); ++index) {
        const CommandInfo& info = all_commands()[index];
        const Json& command = commands[index];
        SCOPED_TRACE(info.name);

        EXPECT_EQ(command.at("properties").at("type").at("const"), info.name);
        EXPECT_EQ(outputs[index].at("properties").at("type").at("const"), info.name);
        EXPECT_EQ(command.at("description"), info.description);
        EXPECT_EQ(command.at("x-kind"), kinds.at(info.kind));
        EXPECT_EQ(command.at("x-undo"), info.undo == UndoKind::Inverse ? "inverse" : "none");
        EXPECT_EQ(command.at("x-destructive"), info.destructive);
    }
}

}  // namespace
}  // namespace norva
