// Makes the catalogue and the two root schemas from the declarations of the domains. Keeps no
// state, so any thread may run it.
#include "commands/catalogue.hpp"

#include <array>
#include <string_view>

#include "commands/domains.hpp"
#include "schema/unindent.hpp"

namespace norva::catalogue {
namespace {

using commands::Command;
using commands::Commands;
using schema::Schema;

constexpr std::string_view TAG = "type";
constexpr std::string_view META_SCHEMA = "https://json-schema.org/draft/2020-12/schema";

struct Domain {
    std::string_view name;
    Commands (*declare)();
};

constexpr std::array DOMAINS{
    Domain{"Project", commands::project_commands},
    Domain{"Track", commands::track_commands},
    Domain{"Device", commands::device_commands},
    Domain{"Preset", commands::preset_commands},
    Domain{"Clip", commands::clip_commands},
    // Notes are edited through their clip, by `clip.notes.*`.
    Domain{"Note", [] { return Commands{}; }},
    Domain{"Scene", commands::scene_commands},
    Domain{"Launch", commands::launch_commands},
    Domain{"Arrangement", commands::arrangement_commands},
    Domain{"Automation", commands::automation_commands},
    Domain{"Transport", commands::transport_commands},
    Domain{"Mixer", commands::mixer_commands},
    Domain{"Record", commands::record_commands},
    Domain{"Midi", commands::midi_commands},
    Domain{"Live", commands::live_commands},
    Domain{"History", commands::history_commands},
    Domain{"View", commands::view_commands},
};

std::string_view to_string(CommandKind kind) {
    constexpr std::array NAMES{"edit", "setting", "live", "query"};
    return NAMES.at(static_cast<std::size_t>(kind));
}

std::string_view to_string(UndoKind undo) {
    return undo == UndoKind::Inverse ? "inverse" : "none";
}

// A tool's schema has "properties" and "required" even when they are empty.
nlohmann::json tool_schema(const schema::Fields& fields) {
    nlohmann::json object = schema::record(fields).to_json();
    object.emplace("properties", nlohmann::json::object());
    object.emplace("required", nlohmann::json::array());
    return object;
}

Schema command_object(const Command& command) {
    return schema::tagged(TAG, command.name, command.input)
        .described(command.help)
        .with("x-kind", to_string(command.marks.kind))
        .with("x-undo", to_string(command.marks.undo))
        .with("x-destructive", command.marks.destructive);
}

Schema output_object(const Command& command) {
    return schema::tagged(TAG, command.name, command.output);
}

// One definition per domain, named after the domain and `suffix`, with one object per command.
Schema any_domain(std::string_view suffix, Schema (*object_of)(const Command&),
                  std::string_view domain_description) {
    schema::Alternatives domains;
    for (const Domain& domain : DOMAINS) {
        schema::Alternatives objects;
        for (const Command& command : domain.declare()) {
            objects.push_back(object_of(command));
        }

        const Schema body = objects.empty() ? schema::nothing() : schema::one_of(objects);
        const std::string name = std::string(domain.name).append(suffix);
        domains.push_back(schema::define(name, body, domain_description));
    }
    return schema::any_of(domains).with("$schema", META_SCHEMA);
}

}  // namespace

std::vector<CommandInfo> build() {
    std::vector<CommandInfo> infos;
    for (const Domain& domain : DOMAINS) {
        for (const Command& command : domain.declare()) {
            infos.push_back({
                .name = std::string(command.name),
                .description = schema::unindent(command.help),
                .kind = command.marks.kind,
                .undo = command.marks.undo,
                .destructive = command.marks.destructive,
                .input_schema = tool_schema(command.input),
                .output_schema = tool_schema(command.output),
            });
        }
    }
    return infos;
}

nlohmann::json command_root_schema() {
    return any_domain("Command", command_object, "The commands of this domain, tagged by `type`.")
        .with("title", "Command")
        .to_json();
}

nlohmann::json output_root_schema() {
    return any_domain("Output", output_object,
                      "The outputs of this domain's commands, tagged by the command's `type`.")
        .with("title", "CommandOutput")
        .described(R"(The output of a command, `{"type": "domain.verb", ...}` with the same name.)")
        .to_json();
}

}  // namespace norva::catalogue
