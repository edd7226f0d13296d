// The project domain, and its commands on the project as a whole: its name, its key and its
// summary.
#include "commands/common/records.hpp"
#include "commands/domains.hpp"
#include "commands/project/topics.hpp"
#include "project/schemas.hpp"

namespace norva::commands {
namespace {

using namespace schema;
using namespace project;

Command project_rename() {
    Command command("project.rename", UNDOABLE_EDIT);
    command.help = R"(
        Rename the project. The name is trimmed, not empty, at most 200 characters.
        Undo: rename it back to its previous name.
    )";
    command.input = {required("name", string())};
    command.output = {required("previous", string(), "The name before the command.")};
    return command;
}

Command project_set_scale() {
    Command command("project.set_scale", UNDOABLE_EDIT);
    command.help = R"(
        Set the project's key and scale: `root` is the tonic's pitch class, 0 (C) to 11 (B), and
        `mode` one of `major`, `natural_minor`, `harmonic_minor`, `melodic_minor` (its rising
        form), `dorian`, `phrygian`, `lydian`, `mixolydian`, `locrian`, `major_pentatonic`,
        `minor_pentatonic`, `blues` (the six-note minor blues), or `chromatic` for no scale (the
        default: every tool works on all twelve notes; `root` is then not kept). F minor is
        `{"root": 5, "mode": "natural_minor"}`. The piano roll shows the scale's notes, and
        `project.get` answers the scale and its pitch classes. One scale for the whole project.
        A root outside 0 to 11 is refused; the scale the project already has changes nothing.
        Undo: set the previous scale back.
    )";
    command.input = {
        required("root", uint8().between(0, 11)),
        required("mode", scale_kind()),
    };
    command.output = {
        required("previous_root", uint8(),
                 "The tonic before the command (0 when there was no scale)."),
        required("previous_mode", scale_kind(),
                 "The scale before the command; `chromatic` when there was none."),
    };
    return command;
}

Command project_get() {
    Command command("project.get", QUERY);
    command.help = R"(
        Read the project's summary: its id, name, file format version, tempo in BPM, time
        signature, key and scale (as `project.set_scale` takes them, with the scale's pitch
        classes, 0 = C to 11 = B), master mixer (gain in dB, `null` \
        is silence; pan; mute), how many tracks,
        scenes, clips, placements, automation lanes it holds, the master's effect chain (each \
        device with its id, role, bypass state, source and English name), the selected
        track, and whether there is something to undo or redo. It lists nothing: use
        `track.list`, `scene.list` and `transport.get` for the rest. A query: changes nothing,
        never enters the history and never marks the project as having changes to save.
    )";
    command.output = {
        required("id", project_id(), "The project's stable identity."),
        required("name", string(), "The project's name."),
        required("format", uint32(), "The on-disk format version."),
        required("tempo_bpm", number(), "The tempo in BPM."),
        required("numerator", uint8(), "The time signature's numerator."),
        required("denominator", uint8(), "The time signature's denominator."),
        required("scale_root", uint8(),
                 "The scale's tonic, 0 (C) to 11 (B); 0 when there is no scale."),
        required("scale_mode", scale_kind(), "The scale; `chromatic` when the project has none."),
        required("scale_pitch_classes", list_of(uint8()), R"(
            The pitch classes of the scale (0 = C to 11 = B), rising; all twelve when there is
            no scale.
        )"),
        required("key_change_count", uint32(), R"(
            How many key changes the project holds after its starting key (#953):
            `arrangement.key_change.list` reads them.
        )"),
        required("signature_change_count", uint32(), R"(
            How many time-signature changes the project holds after its starting signature
            (#990): `arrangement.time_signature_change.list` reads them.
        )"),
        required("master", mixer(), "The master's gain (dB, `null` is silence), pan and mute."),
        required("track_count", uint32(), "How many tracks."),
        required("scene_count", uint32(), "How many scenes."),
        required("clip_count", uint32(), "How many clips, all tracks together."),
        required("placement_count", uint32(),
                 "How many arrangement placements, all tracks together."),
        required("lane_count", uint32(), "How many automation lanes, the master's included."),
        required("master_devices", list_of(device_summary()),
                 "The master's effect chain, in order (`device.describe` reads one)."),
        optional("selected_track", track_id(),
                 "The selected track (session state); `null` when none."),
        required("snap", snap_settings(),
                 "How the user's gestures snap in each view (session state, `view.set_snap`)."),
        required("can_undo", boolean(), "Whether `history.undo` has an entry to undo."),
        required("can_redo", boolean(), "Whether `history.redo` has an entry to redo."),
    };
    return command;
}

}  // namespace

Commands project_commands() {
    return join({
        {project_rename(), project_set_scale()},
        storage_commands(),
        render_commands(),
        {project_get()},
    });
}

}  // namespace norva::commands
