// The clip domain, and its commands on a clip as a whole: creating, deleting, copying, moving and
// renaming it, and setting a MIDI clip's length, loop and content.
#include "commands/clip/topics.hpp"
#include "commands/common/records.hpp"
#include "commands/domains.hpp"
#include "project/schemas.hpp"

namespace norva::commands {

using namespace schema;
using namespace project;

Schema clip_target() {
    const Alternatives targets = {
        tagged("at", "slot", {required("scene", scene_id())})
            .described("In the launch grid, at the intersection of the track and a scene."),
        tagged("at", "arrangement", {required("start", tick())})
            .described(
                "In the arrangement: a placement of the whole clip from `start` (in ticks)."),
    };
    return define("ClipTarget", one_of(targets), "Where `clip.create` puts the new clip.");
}

namespace {

Command clip_create() {
    Command command("clip.create", UNDOABLE_EDIT);
    command.help = R"(
        Create an empty MIDI clip in a MIDI track, in the launch grid (`{"at": "slot",
        "scene": <scene id>}`: the slot must exist and be free) or in the arrangement
        (`{"at": "arrangement", "start": <tick>}`: also places the whole clip there, and
        is refused when it would overlap another placement of the track). `length` is in
        ticks (960 per quarter note), one bar by default: of the time signature in force at
        `start` for an arrangement clip, of the starting one for a clip of the launch grid.
        `name` is optional (trimmed, at most 200 characters): without one the clip gets the
        next default name of its track, the track's name and the first number no clip of
        the track has with it ("Bass 3"); it is stored and never changes when other clips
        move, are copied or deleted, nor when the track is renamed. Undo:
        `clip.delete`.
    )";
    command.input = {
        required("track", track_id()),
        required("at", clip_target()),
        optional("length", tick()),
        optional("name", string()),
    };
    command.output = {
        required("clip", clip_id(), "The clip created."),
        optional("placement", placement_id(),
                 "Its placement, when it was created in the arrangement."),
    };
    return command;
}

Command clip_delete() {
    Command command("clip.delete", UNDOABLE_EDIT);
    command.help = R"(
        Delete a clip (MIDI or audio) and its placements in the arrangement. Undo:
        `clip.restore` brings back a MIDI clip, its notes and its placements with their
        identifiers; `clip.restore_audio` an audio clip and its placements. The file of an
        audio clip stays in the project's `blobs/` (blobs are removed on request only).
    )";
    command.input = {required("clip", clip_id())};
    command.output = {
        required("placements", uint32(), "How many placements were removed with the clip."),
    };
    return command;
}

Command clip_restore() {
    Command command("clip.restore", UNDOABLE_EDIT);
    command.help = R"(
        Bring back a MIDI clip with its identifier, as `clip.delete` removed it: the
        inverse of a delete. Refused when the track is not a MIDI track, when the clip's
        identifier or a placement's already exists in the project, when the slot is
        taken or its scene is gone, or when the snapshot breaks a rule of the clip
        commands (a note outside the length, a placement outside the timeline). Undo:
        `clip.delete`.
    )";
    command.input = {
        required("track", track_id()),
        required("clip", clip_id()),
        required("snapshot", clip_snapshot()),
        required("placements", list_of(placement_snapshot())),
    };
    return command;
}

Command clip_duplicate() {
    Command command("clip.duplicate", UNDOABLE_EDIT);
    command.help = R"(
        Copy a clip into a new, independent clip with the same name ("Bass 2" stays
        "Bass 2": a copy plays the same part), colour, length, loop and notes (an audio clip:
        the same file, range, gain and loop; its file is not copied); editing one never
        changes the other. The copy always sits in a launch-grid slot: of the source's
        track, or of `track` when given (another track of its kind: a MIDI clip to a MIDI
        track, an audio clip to an audio track). `slot` when given must \
        be free in that track, otherwise the copy takes
        the first free slot (below the source's scene in the same track, from the top in
        another). Refused, with no effect, when the track has no free slot to give. A
        second placement of the same clip is an option of the arrangement commands, not
        of this one. Undo: `clip.delete` of the copy.
    )";
    command.input = {
        required("clip", clip_id()),
        optional("slot", scene_id()),
        optional("track", track_id()),
    };
    command.output = {required("clip", clip_id(), "The new clip.")};
    return command;
}

Command clip_move() {
    Command command("clip.move", UNDOABLE_EDIT);
    command.help = R"(
        Move a clip to another launch-grid slot, of the same track or of `track` (another
        track of its kind: a MIDI clip to a MIDI track, an audio clip to an audio track),
        keeping its identifier, its name and its content. `slot`
        is the scene of the target slot, which must be free; `null` takes the clip out of
        the grid (with no placement, it stays in its track's pool, #473). A clip
        that has placements stays in its track: moving it to another track is refused.
        A move that changes nothing does nothing and leaves no history entry. Leaving
        `slot` out is the same as `null`. The engine frees the clip and takes it again, so
        a clip that is playing stops, and so does the arrangement's playback of its
        placements (they play again from the next note). Undo: move it back.
    )";
    command.input = {
        required("clip", clip_id()),
        optional("track", track_id()),
        optional("slot", scene_id()),
    };
    command.output = {
        required("previous_track", track_id(), "The track of the clip before the command."),
        optional("previous_slot", scene_id(), "Its slot before the command."),
    };
    return command;
}

Command clip_rename() {
    Command command("clip.rename", UNDOABLE_EDIT);
    command.help = R"(
        Rename a clip (MIDI or audio). The name is trimmed, at most 200 characters; an
        empty name gives a MIDI clip the next default name of its track ("Bass 3"; one that
        already has a default name of its track keeps it) and \
        clears an audio clip's. Undo: rename it back.
    )";
    command.input = {
        required("clip", clip_id()),
        required("name", string()),
    };
    command.output = {required("previous", string(), "The name before the command.")};
    return command;
}

Command clip_set_length() {
    Command command("clip.set_length", UNDOABLE_EDIT);
    command.help = R"(
        Set the length of a MIDI clip, in ticks (1 to 2^40). Making it shorter than a
        note's end or the loop's end is refused, unless `trim` is true: then notes that
        start at or after the new end are removed, notes that cross it are shortened
        (two notes that become identical merge into one), and the loop is cut at it
        (removed when nothing is left of it). Refused too when a placement of the clip
        starts inside it past the new length. Every placement of the clip that plays it
        whole (offset 0, length equal to the old length of the clip) takes the new length
        in the same command, so notes added past the old end are heard in the
        arrangement; a growing placement stops at the start of the next placement of its
        track, and a placement that shows only part of the clip, or repeats it, is left
        alone. Undo: set the length back, restoring what `trim` cut and the lengths of the
        placements.
    )";
    command.input = {
        required("clip", clip_id()),
        required("length", tick()),
        defaulted("trim", boolean().with_default(false)),
    };
    command.output = {required("previous", tick(), "The length before the command.")};
    return command;
}

Command clip_set_loop() {
    Command command("clip.set_loop", UNDOABLE_EDIT);
    command.help = R"(
        Set the loop of a MIDI clip: `{"start": <tick>, "end": <tick>}` with
        `0 <= start < end <= length`, or `null` for no loop. Undo: set the previous loop
        back.
    )";
    command.input = {
        required("clip", clip_id()),
        optional("looping", tick_loop()),
    };
    command.output = {optional("previous", tick_loop(), "The loop before the command.")};
    return command;
}

Command clip_set_content() {
    Command command("clip.set_content", UNDOABLE_EDIT);
    command.help = R"(
        Replace the length, the loop and all the notes of a MIDI clip at once: one
        history entry for a whole clip written in one go. The same rules as
        `clip.set_length`, `clip.set_loop` and `clip.notes.add` apply (a note outside
        `[0, length]` is refused), and the placements follow the length in the same way
        as `clip.set_length`. Undo: set the previous content and the previous placement
        lengths back.
    )";
    command.input = {
        required("clip", clip_id()),
        required("length", tick()),
        optional("looping", tick_loop()),
        required("notes", list_of(note())),
    };
    command.output = {required("notes", uint32(), "How many notes the clip has now.")};
    return command;
}

}  // namespace

Commands clip_commands() {
    return join({
        {clip_create(), clip_delete(), clip_restore()},
        audio_clip_commands(),
        audio_import_commands(),
        {clip_duplicate(), clip_move(), clip_rename()},
        {clip_set_length(), clip_set_loop(), clip_set_content()},
        note_edit_commands(),
        clip_query_commands(),
    });
}

}  // namespace norva::commands
