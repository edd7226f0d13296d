// Commands on the scenes of the launch grid: its rows, whose slots hold at most one clip per
// track.
#include "commands/common/paging.hpp"
#include "commands/domains.hpp"
#include "project/schemas.hpp"

namespace norva::commands {
namespace {

using namespace schema;
using namespace project;

Schema scene_snapshot() {
    const Fields fields = {
        required("name", string()),
        required("order", order_key()),
    };
    return define("SceneSnapshot", record(fields),
                  "A scene as `scene.restore` brings it back (everything but its identifier).");
}

Schema scene_placement() {
    const Fields fields = {
        required("id", placement_id()),
        required("placement", placement()),
    };
    return define("ScenePlacement", record(fields),
                  "A placement of a clip of a deleted scene, with its identifier.");
}

Schema scene_clip() {
    const Fields fields = {
        required("track", track_id()),
        required("id", clip_id()),
        required("clip", clip(), "Its `slot` is the restored scene."),
        required("placements", list_of(scene_placement()), "Its placements, by identifier."),
    };
    return define("SceneClip", record(fields), R"(
        A clip of a deleted scene, with its identifier, its track and its placements in the
        arrangement, as `scene.restore` brings it back. MIDI or audio: it is the clip as the
        project holds it.
    )");
}

Schema scene_slot() {
    const Fields fields = {
        required("track", track_id(), "The track whose slot it is."),
        required("clip", clip_id(), "The clip in the slot."),
    };
    return define("SceneSlot", record(fields), "A filled slot of a scene.");
}

Schema scene_info() {
    const Fields fields = {
        required("id", scene_id(), "The scene's identifier."),
        required("name", string(), "The scene's name."),
        required("clips", list_of(scene_slot()),
                 "The clips in this scene's slots, one per track at most, in the tracks' display "
                 "order."),
    };
    return define("SceneInfo", record(fields),
                  "A scene of the launch grid with the clips of its slots.");
}

Command scene_create() {
    Command command("scene.create", UNDOABLE_EDIT);
    command.help = R"(
        Create a scene at the end of the launch grid. `name` is optional (trimmed, at most
        200 characters; empty by default). The new scene's slots are empty. Refused with
        `limit` only at the project's safety limit of scenes. Undo: `scene.delete`.
    )";
    command.input = {optional("name", string())};
    command.output = {required("scene", scene_id(), "The scene created.")};
    return command;
}

Command scene_delete() {
    Command command("scene.delete", UNDOABLE_EDIT);
    command.help = R"(
        Delete a scene with the clips of its launch-grid slots, and their placements in the
        arrangement. Not destructive: undo brings everything back. A clip that is playing
        stops sounding when its notes are released. Undo: `scene.restore` brings the scene
        and its clips back with their identifiers and position.
    )";
    command.input = {required("scene", scene_id())};
    command.output = {required("clips", uint32(), "How many clips were deleted with the scene.")};
    return command;
}

Command scene_restore() {
    Command command("scene.restore", UNDOABLE_EDIT);
    command.help = R"(
        Bring a deleted scene back with its identifier, its name, its position and the
        clips of its slots, as `scene.delete` removed it: the inverse of a delete. Refused
        when the scene's identifier or any identifier inside it is already in use, at the
        safety limit of scenes, when a clip's slot is not this scene or two clips share a
        track, or when the snapshot is not a valid project. Undo: `scene.delete`.
    )";
    command.input = {
        required("scene", scene_id()),
        required("snapshot", scene_snapshot()),
        required("clips", list_of(scene_clip())),
    };
    return command;
}

Command scene_rename() {
    Command command("scene.rename", UNDOABLE_EDIT);
    command.help = R"(
        Rename a scene. The name is trimmed, at most 200 characters; an empty name clears
        it. Undo: rename it back.
    )";
    command.input = {
        required("scene", scene_id()),
        required("name", string()),
    };
    command.output = {required("previous", string(), "The name before the command.")};
    return command;
}

Command scene_move() {
    Command command("scene.move", UNDOABLE_EDIT);
    command.help = R"(
        Move a scene to `index` in the list of scenes, 0 first; an index past the end
        means last. Refused with `invalid` when the scenes around that position share an
        order key (a merge made them equal), since none fits between them. Undo:
        `scene.restore_order` puts the exact previous order key back.
    )";
    command.input = {
        required("scene", scene_id()),
        required("index", uint32()),
    };
    command.output = {
        required("previous_index", uint32(), "The scene's index before the command."),
    };
    return command;
}

Command scene_restore_order() {
    Command command("scene.restore_order", UNDOABLE_EDIT);
    command.help = R"(
        Put a scene back under an exact order key: the inverse of `scene.move`, which takes
        an index. Undo: set the key before this command back.
    )";
    command.input = {
        required("scene", scene_id()),
        required("order", order_key()),
    };
    return command;
}

Command scene_list() {
    Command command("scene.list", QUERY);
    command.help = R"(
        List the scenes of the launch grid in display order (top to bottom), each with its
        name and the clips in its slots (at most one per track: the track and the clip, in
        the tracks' display order; an empty slot is not listed). Paged: `offset` (scenes to
        skip, 0 by default) and `limit` (scenes to return, 1 to 1000, 100 by default; any
        other limit is refused with `invalid`, never clamped); the answer's `page` gives the
        `total`, the `offset` used and the `next_offset` of the next page, `null` after the
        last one. An `offset` past the end gives an empty page. A query: changes nothing and
        never enters the history.
    )";
    command.input = {
        page_offset("Scenes"),
        page_limit("Scenes"),
    };
    command.output = {
        required("scenes", list_of(scene_info()), "The scenes of this page, in display order."),
        required("page", page_info(), "Where this page sits in the list."),
    };
    return command;
}

}  // namespace

Commands scene_commands() {
    return {
        scene_create(), scene_delete(),        scene_restore(), scene_rename(),
        scene_move(),   scene_restore_order(), scene_list(),
    };
}

}  // namespace norva::commands
