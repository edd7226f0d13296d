// Commands that make an audio clip of an imported file and set what it plays. Ranges and loops are
// in frames of the file, so they do not follow the tempo.
#include "commands/clip/topics.hpp"
#include "commands/common/levels.hpp"
#include "commands/common/records.hpp"
#include "project/schemas.hpp"

namespace norva::commands {
namespace {

using namespace schema;
using namespace project;

Schema audio_placement_snapshot() {
    const Fields fields = {
        required("id", placement_id()),
        required("start", tick(), "Start in the arrangement, in ticks."),
        required("length", uint64(), "Length played, in frames of the file."),
        required("offset", uint64(), "Where in the clip the placement starts, in frames."),
    };
    return define("AudioPlacementSnapshot", record(fields), R"(
        A placement of an audio clip, with its identifier, as `clip.restore_audio` brings it
        back: it starts at a tick of the arrangement and plays `length` frames of the clip from
        `offset`.
    )");
}

Command clip_import_audio() {
    Command command("clip.import_audio", UNDOABLE_EDIT);
    command.help = R"(
        Make an audio clip in an audio track from an imported audio file (AU-1). `media` is
        the SHA-256 of the file (64 lower-case hexadecimal characters, the name of its blob):
        either a file the page has just imported (the page reads the file the user chose,
        stores its bytes in the project's `blobs/` and stages its metadata before running
        this command), or a file an audio clip of the project already uses (`clip.get` shows
        its `media.hash`), so another clip of the same file needs no new import. The clip
        plays the whole file, at 0 dB, without a loop. `at` is optional: without it (or
        `null`) the clip sits in the track's pool (no launch-grid slot, no placement); with
        `{"at": "slot", "scene": <scene id>}` it sits in that launch-grid slot (the scene must
        exist and the slot be free in the track); with `{"at": "arrangement", "start": <tick>}`
        it is also placed whole in the arrangement from that tick (its end is computed from
        the file's duration at the project's tempo), refused when that placement would
        overlap another placement of the track or end past 2^40. `name` is optional (trimmed,
        at most 200 characters): without one the clip takes the file's name without its
        extension. Refused when the track is not an audio track or the media is unknown.
        Undo: `clip.delete` of the clip (and of its placement); the file stays in the
        project's `blobs/` (blobs are removed on request only).
    )";
    command.input = {
        required("track", track_id()),
        required("media", hash()),
        optional("name", string()),
        optional("at", clip_target().with_default(nullptr)),
    };
    command.output = {
        required("clip", clip_id(), "The clip created."),
        optional("placement", placement_id(),
                 "Its placement, when it was imported into the arrangement."),
    };
    return command;
}

Command clip_audio_set_range() {
    Command command("clip.audio.set_range", UNDOABLE_EDIT);
    command.help = R"(
        Set the range of the file an audio clip plays: the frames `[start, start + frames)`
        of its file (frames of the file, at its own sample rate). Refused when the range is
        empty or leaves the file, when the clip's loop would end past the new length (clear
        or move the loop first with `clip.audio.set_loop`: nothing is cut silently), and when
        a placement of the clip starts inside it at or past the new length. Every placement
        that plays the clip whole (offset 0, length equal to its old length in frames) takes
        the new length in the same command; a growing placement stops at the start of the
        next placement of its track; a placement that plays only part of the clip is left
        alone, and the command is refused when that would leave one ending past the new
        length (this command keeps an audio placement inside its clip, a looped clip's too,
        whose placement may play on past it after #996) or overlapping another placement of
        the track: move or resize it first. Refused for a MIDI clip. Undo: set
        the range back, with the lengths of the placements.
    )";
    command.input = {
        required("clip", clip_id()),
        required("start", uint64(), "First frame of the file played."),
        required("frames", uint64(), "How many frames are played, at least 1."),
    };
    command.output = {
        required("previous_start", uint64(), "The first frame before the command."),
        required("previous_frames", uint64(), "The length in frames before the command."),
    };
    return command;
}

Command clip_audio_set_gain() {
    Command command("clip.audio.set_gain", UNDOABLE_EDIT);
    command.help = R"(
        Set an audio clip's gain in dB, from -96 to +6; `null` is silence. A value outside
        the range or not a number is refused, and so is a MIDI clip. Undo: set the previous
        gain back.
    )";
    command.input = {
        required("clip", clip_id()),
        required("gain_db", required_gain()),
    };
    command.output = {
        required("previous", decibels(), "The gain before the command, in dB; `null` was silence."),
    };
    return command;
}

Command clip_audio_set_loop() {
    Command command("clip.audio.set_loop", UNDOABLE_EDIT);
    command.help = R"(
        Set an audio clip's loop: `{"start": <frame>, "end": <frame>}` in frames from the
        clip's start (not from the file's), with `0 <= start < end <= frames` (the clip's
        length in frames), or `null` for no loop. Refused for a MIDI clip (`clip.set_loop`
        sets its loop in ticks), and refused when clearing the loop of a clip that has a
        placement ending past the clip (one the loop plays on, #996): resize it first. One that
        ends a few frames past the clip, on the same tick, is cut at the clip's last frame
        instead. Undo: set the previous loop back, and the lengths of the placements cut.
    )";
    command.input = {
        required("clip", clip_id()),
        optional("looping", frame_loop()),
    };
    command.output = {optional("previous", frame_loop(), "The loop before the command.")};
    return command;
}

Command clip_restore_audio() {
    Command command("clip.restore_audio", UNDOABLE_EDIT);
    command.help = R"(
        Bring back an audio clip with its identifier, as `clip.delete` removed it: the
        inverse of deleting an audio clip. Its placements give their length and offset in
        frames of the file. Refused when the track is not an audio track, when the clip's
        identifier or a placement's already exists in the project, when the slot is taken
        or its scene is gone, or when the snapshot breaks a rule of the project (a range
        outside the file, a loop outside the range, a gain that is not a number, a
        placement ending past a clip without a loop: `offset + length` at most the clip's frames, or
        overlapping another placement of the track or of the snapshot). Undo:
        `clip.delete`.
    )";
    command.input = {
        required("track", track_id()),
        required("clip", clip_id()),
        required("snapshot", audio_clip_snapshot()),
        required("placements", list_of(audio_placement_snapshot())),
    };
    return command;
}

}  // namespace

Commands audio_clip_commands() {
    return {
        clip_import_audio(),   clip_audio_set_range(), clip_audio_set_gain(),
        clip_audio_set_loop(), clip_restore_audio(),
    };
}

}  // namespace norva::commands
