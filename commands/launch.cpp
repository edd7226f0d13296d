// Commands that play the launch grid live: clips and scenes start and stop at the next boundary of
// the launch quantization.
#include "commands/domains.hpp"
#include "project/schemas.hpp"

namespace norva::commands {
namespace {

using namespace schema;
using namespace project;

Command launch_clip() {
    Command command("launch.clip", LIVE);
    command.help = R"(
        Launch a clip of the launch grid, MIDI or audio, at the next boundary of the launch
        quantization; it replaces the clip its track plays. The clip must sit in a slot of
        the grid (a clip of the arrangement only cannot be launched). An audio clip plays
        from its first frame at the boundary, at its gain, looped when it has a loop, else
        once to its last frame. If the transport is stopped, it starts playing from its
        position, so the clip starts at the first boundary. Played live: not undoable, not
        saved.
    )";
    command.input = {required("clip", clip_id())};
    return command;
}

Command launch_scene() {
    Command command("launch.scene", LIVE);
    command.help = R"(
        Launch every clip of a scene at the same boundary: each track plays the clip of its
        slot in the scene, and a track whose slot is empty stops. An empty scene stops every
        track that plays. If the transport is stopped, it starts playing from its position.
        Played live: not undoable, not saved.
    )";
    command.input = {required("scene", scene_id())};
    return command;
}

Command launch_stop_track() {
    Command command("launch.stop_track", LIVE);
    command.help = R"(
        Stop the clip a track plays, or cancel the launch it waits for, at the next boundary
        of the launch quantization. Does not start the transport. Played live: not undoable,
        not saved.
    )";
    command.input = {required("track", track_id())};
    return command;
}

Command launch_stop_all() {
    Command command("launch.stop_all", LIVE);
    command.help = R"(
        Stop every track that plays a clip or waits for a launch, at the next boundary of
        the launch quantization; it replaces the launches waiting. Does not start the
        transport, and does not stop it. Played live: not undoable, not saved.
    )";
    return command;
}

Command launch_back_to_arrangement() {
    Command command("launch.back_to_arrangement", LIVE);
    command.help = R"(
        Give every track back to its arrangement: a clip launched from the grid (or a stop
        given from it) takes a track until this command. The notes of the grid's clips end
        at once, launches still waiting for their boundary are dropped, and each track plays
        its arrangement again from the playhead (a note already started on the timeline is
        not restarted: it stays silent until its end). Does nothing to a track that follows
        its arrangement. Played live: not undoable, not saved.
    )";
    return command;
}

Command launch_back_track_to_arrangement() {
    Command command("launch.back_track_to_arrangement", LIVE);
    command.help = R"(
        Give one track back to its arrangement: what `launch.back_to_arrangement` does, for
        the track alone; the other tracks are left as they are. Does nothing to a track that
        follows its arrangement. Played live: not undoable, not saved.
    )";
    command.input = {required("track", track_id())};
    return command;
}

}  // namespace

Commands launch_commands() {
    return {
        launch_clip(),
        launch_scene(),
        launch_stop_track(),
        launch_stop_all(),
        launch_back_to_arrangement(),
        launch_back_track_to_arrangement(),
    };
}

}  // namespace norva::commands
