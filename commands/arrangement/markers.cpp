// Commands on the section markers: named points of the timeline, not to be confused with the
// marker that playback returns to.
#include "commands/arrangement/topics.hpp"
#include "project/schemas.hpp"

namespace norva::commands {
namespace {

using namespace schema;
using namespace project;

Schema marker_info() {
    const Fields fields = {
        required("marker", marker_id()),
        required("tick", tick()),
        required("name", string()),
        optional("color", rgb(), "Its colour, `null` for none."),
    };
    return define("MarkerInfo", record(fields),
                  "A section marker as `arrangement.marker.list` answers it.");
}

Command arrangement_marker_add() {
    Command command("arrangement.marker.add", UNDOABLE_EDIT);
    command.help = R"(
        Add a named section marker (a named point of the arrangement, not the transport's
        cue) at the timeline tick `tick` (960 per quarter note, 0 to
        2^40). `name` is optional (trimmed, at most 200 characters): left out, empty or
        only spaces, the marker is called "Section n", n being the first number that no
        marker has; a blank name means no name here, unlike `arrangement.marker.rename`,
        which refuses it because it has no default to fall back on. `color` is
        optional (`#rrggbb`; left out or `null`, the marker has no colour).
        Refused with `limit` past 1 024 markers. Undo: `arrangement.marker.delete`.
    )";
    command.input = {
        required("tick", tick()),
        optional("name", string().with_default(nullptr)),
        optional("color", rgb().with_default(nullptr)),
    };
    command.output = {required("marker", marker_id(), "The marker added.")};
    return command;
}

Command arrangement_marker_rename() {
    Command command("arrangement.marker.rename", UNDOABLE_EDIT);
    command.help = R"(
        Rename a marker. The name is trimmed, not empty, at most 200 characters. Undo:
        rename it back.
    )";
    command.input = {
        required("marker", marker_id()),
        required("name", string()),
    };
    command.output = {required("previous", string(), "The name before the command.")};
    return command;
}

Command arrangement_marker_set_color() {
    Command command("arrangement.marker.set_color", UNDOABLE_EDIT);
    command.help = R"(
        Set a marker's colour (`#rrggbb`, the same colours as a track's; the ruler shows it) or
        remove it with `null`: `color` is required, `null` meaning "no colour". A marker keeps its
        colour when it is renamed, moved, deleted and restored, \
        and when time is inserted or deleted.
        A colour the marker already has changes nothing: no history entry. Undo: set the previous
        colour back.
    )";
    command.input = {
        required("marker", marker_id()),
        required("color", nullable(rgb_text()),
                 "Required: `null` removes the colour, a missing field is an error."),
    };
    command.output = {
        optional("previous", rgb(), "The colour before the command, `null` for none."),
    };
    return command;
}

Command arrangement_marker_move() {
    Command command("arrangement.marker.move", UNDOABLE_EDIT);
    command.help = R"(
        Move a marker to the timeline tick `tick` (0 to 2^40). Undo: move it back.
    )";
    command.input = {
        required("marker", marker_id()),
        required("tick", tick()),
    };
    command.output = {required("previous", tick(), "The tick before the command.")};
    return command;
}

Command arrangement_marker_delete() {
    Command command("arrangement.marker.delete", UNDOABLE_EDIT);
    command.help = R"(
        Delete a marker. Not destructive: undo \
        (`arrangement.marker.restore`) brings it back with its
        identifier.
    )";
    command.input = {required("marker", marker_id())};
    command.output = {
        required("tick", tick(), "Where it stood."),
        required("name", string(), "Its name."),
        optional("color", rgb(), "Its colour, `null` for none."),
    };
    return command;
}

Command arrangement_marker_restore() {
    Command command("arrangement.marker.restore", UNDOABLE_EDIT);
    command.help = R"(
        Bring back a deleted marker with its identifier: the inverse of `arrangement.marker.delete`.
        Refused when the identifier is already in use in the project, or for a tick or a name
        `arrangement.marker.add` would refuse. `color` is optional: left out, the marker has none.
        Undo: `arrangement.marker.delete`.
    )";
    command.input = {
        required("marker", marker_id()),
        required("tick", tick()),
        required("name", string()),
        optional("color", rgb().with_default(nullptr)),
    };
    return command;
}

Command arrangement_marker_list() {
    Command command("arrangement.marker.list", QUERY);
    command.help = R"(
        List the section markers of the arrangement in timeline order (tick, then
        identifier): each with its identifier, its tick (960 per quarter note), its name and its
        colour (`#rrggbb`, `null` for none: the way to read a marker's colour).
        A query: changes nothing and never enters the history.
    )";
    command.output = {
        required("markers", list_of(marker_info()), "The markers, in timeline order."),
    };
    return command;
}

}  // namespace

Commands marker_commands() {
    return {
        arrangement_marker_add(),  arrangement_marker_rename(), arrangement_marker_set_color(),
        arrangement_marker_move(), arrangement_marker_delete(), arrangement_marker_restore(),
        arrangement_marker_list(),
    };
}

}  // namespace norva::commands
