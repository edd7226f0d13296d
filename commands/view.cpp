// Commands on how the page shows the project and how gestures act on it. They never change the
// project itself.
#include "commands/domains.hpp"
#include "project/schemas.hpp"

namespace norva::commands {
namespace {

using namespace schema;
using namespace project;

Schema snap_view() {
    const Alternatives views = {
        constant("arrangement", "Clips, automation points, section markers and the loop."),
        constant("piano_roll", "Notes and the clip's loop."),
    };
    return define("SnapView", one_of(views), "A view that snaps what is drawn or moved in it.");
}

Schema theme() {
    const Alternatives themes = {
        constant(
            "system",
            "Follows the system's light or dark setting, also when it changes during the session."),
        constant("dark", "The dark theme, the default."),
        constant("light", "The light theme."),
    };
    return define("Theme", one_of(themes), "The theme of the interface the user chose.");
}

Command view_select_track() {
    Command command("view.select_track", LIVE);
    command.help = R"(
        Select a track, where live MIDI and the keyboard go; `null` deselects. Session
        state: not undoable, not saved with the project. Refused with `not_found` when the
        track does not exist.
    )";
    command.input = {
        required("track", nullable(id()),
                 "Required: `null` deselects, a missing field is an error."),
    };
    command.output = {optional("previous", track_id(), "The track selected before the command.")};
    return command;
}

Command view_fold_track() {
    Command command("view.fold_track", LIVE);
    command.help = R"(
        Fold a track to one line in the arrangement (name, colour, mute, solo), its automation
        lanes out of sight, or unfold it, which gives back its height and the lanes as they
        were shown; `track: null` is every track. Session state: not undoable, not in the
        history, not saved with the project but found again on reopening. Folding changes
        nothing to the sound nor to the track's height (`track.set_height`). The output lists
        the tracks whose state changed, none when they already were so. `track.list` says which
        tracks are folded. Refused with `not_found` for a track that does not exist; deleting a
        track clears its fold.
    )";
    command.input = {
        required("track", nullable(id()),
                 "Required: `null` is every track, a missing field is an error."),
        required("folded", boolean(), "Folded, or unfolded."),
    };
    command.output = {
        required("changed", list_of(track_id()),
                 "The tracks folded or unfolded by the command, in track order."),
    };
    return command;
}

Command view_set_snap() {
    Command command("view.set_snap", LIVE);
    command.help = R"(
        Set how the user's gestures snap in the arrangement or in the piano roll (each has its
        own): `off`, `auto` (the default: the finest line of the ruler, finer as the view zooms
        in), or a fixed division of the time signature in force (`bar`, `half-bar`, `beat`,
        `half-beat`, `quarter-beat`); the piano roll also has `eighth-triplet` and
        `sixteenth-triplet`, refused with `invalid` in the arrangement. The setting moves
        nothing and rounds no position that a command gives: it is the grid of the pointer and
        of the keys. Session state: not undoable, not in the history, not saved with the project
        but found again on reopening; `project.get` reads it. Works before audio starts, once
        the page has a project.
    )";
    command.input = {
        required("view", snap_view()),
        required("snap", snap_setting()),
    };
    command.output = {
        required("previous", snap_setting(), "The view's setting before the command."),
    };
    return command;
}

Command view_set_theme() {
    Command command("view.set_theme", LIVE);
    command.help = R"(
        Set the theme of the interface: `dark` (the default), `light`, or `system`, which
        follows the system's light or dark setting, also when it changes later. The user's
        preference, kept by the browser for every project: it changes nothing in the
        project or its session, is not undoable and works before audio starts.
    )";
    command.input = {required("theme", theme())};
    return command;
}

}  // namespace

Commands view_commands() {
    return {
        view_select_track(),
        view_fold_track(),
        view_set_snap(),
        view_set_theme(),
    };
}

}  // namespace norva::commands
