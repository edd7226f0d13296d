// The two inverses of the arrangement's edits, and the records with which they write back exactly
// what another command changed.
#include "commands/arrangement/topics.hpp"
#include "commands/common/records.hpp"
#include "project/schemas.hpp"

namespace norva::commands {
namespace {

using namespace schema;
using namespace project;

Schema frame_span() {
    const Fields fields = {
        required("length", uint64(),
                 "How many frames of the clip the placement plays, at least 1."),
        required("offset", uint64(),
                 "The frame of the clip where it starts, before the clip's frame count."),
    };
    return define("FrameSpan", record(fields),
                  "The span of an audio placement, in frames of the clip's file.");
}

Schema placement_record() {
    const Fields fields = {
        required("id", placement_id()),
        required(
            "clip", clip_id(),
            "A clip of the track: a MIDI clip in a MIDI track, an audio clip in an audio track."),
        required("start", tick(), "Start in the arrangement, in ticks."),
        defaulted("length", tick().with_default(0), R"(
            Length on the timeline, in ticks (a MIDI placement; 0 and ignored when `frames` is
            given).
        )"),
        defaulted("offset", tick().with_default(0), R"(
            Where in the clip the placement starts, in ticks, before the clip's length (a MIDI
            placement; 0 and ignored when `frames` is given).
        )"),
        optional("frames", frame_span(), R"(
            An audio placement's span, in frames of its clip's file: given for a placement of
            an audio track and only for those.
        )"),
    };
    return define("PlacementRecord", record(fields),
                  "A placement of a clip as `arrangement.restore` writes it, with its identifier.");
}

Schema clip_record() {
    const Fields fields = {
        required("id", clip_id()),
        required("snapshot", clip_snapshot()),
    };
    return define("ClipRecord", record(fields),
                  "A MIDI clip that `arrangement.restore` brings back, with its identifier.");
}

Schema audio_clip_record() {
    const Fields fields = {
        required("id", clip_id()),
        required("snapshot", audio_clip_snapshot()),
    };
    return define("AudioClipRecord", record(fields),
                  "An audio clip that `arrangement.restore` brings back, with its identifier.");
}

Schema track_edit() {
    const Fields fields = {
        required("track", track_id()),
        required("put", list_of(placement_record()), R"(
            Placements to write exactly as given: created, or replaced when the identifier
            is already a placement of the track.
        )"),
        required("remove", list_of(placement_id()), "Placements of the track to remove."),
        required("clips", list_of(clip_record()),
                 "MIDI clips to bring back (their identifiers must be unused); a MIDI track only."),
        defaulted("audio_clips", list_of(audio_clip_record()), R"(
            Audio clips to bring back (their identifiers must be unused), as
            `clip.restore_audio` takes them; an audio track only.
        )"),
        required("remove_clips", list_of(clip_id()),
                 "Clips of the track to remove (MIDI or audio); no placement may be left on them."),
    };
    return define("TrackEdit", record(fields), "What `arrangement.restore` changes in one track.");
}

Schema lane_points() {
    const Fields fields = {
        required("lane", lane_id(), "A lane of a track or of the master."),
        required("points", list_of(point()),
                 "All the points the lane holds afterwards, at most one per tick."),
    };
    return define(
        "LanePoints", record(fields),
        "The points of one automation lane, written whole by `arrangement.restore_time`.");
}

Schema loop_state() {
    const Fields fields = {
        optional("loop_region", tick_loop(), "The loop region, `null` for none."),
        required("loop_enabled", boolean(), R"(
            Whether the transport loops; only with a region. Written only when the loop has no
            region at that moment (an edit emptied it and turned it off), and off when the region
            is removed; over a region the
            switch stays as the user left it (#1041).
        )"),
    };
    return define("LoopState", record(fields),
                  "The loop settings as `arrangement.restore_time` writes them.");
}

Schema marker_tick() {
    const Fields fields = {
        required("marker", marker_id()),
        required("tick", tick()),
    };
    return define("MarkerTick", record(fields),
                  "A section marker at a tick: what `arrangement.restore_time` puts back.");
}

Schema keys_record() {
    const Fields fields = {
        optional("scale", scale(), "The starting key; `null` for none."),
        required("changes", list_of(key_change()),
                 "All the key changes after it, in timeline order."),
    };
    return define("KeysRecord", record(fields),
                  "The project's keys as `arrangement.restore_time` writes them, whole.");
}

Command arrangement_restore_time() {
    Command command("arrangement.restore_time", UNDOABLE_EDIT);
    command.help = R"(
        The inverse of `arrangement.insert_time` and `arrangement.delete_time`: write the
        placements as `arrangement.restore` does (`edits`, may be empty here), replace the
        points of the named automation lanes by exactly those given (`lanes`, a value kept as
        it is, within the parameter's range), put the loop settings back (`transport`,
        absent: untouched; the loop switch stays as the user left it over a region; it \
        is written only when the loop has no region (the undo of an emptying edit \
        turns it back on) or when the region is removed (off), #1041), the \
        section markers at their ticks (`markers`), the starting key
        and the key changes (`keys`, whole, absent: untouched) and the time signatures
        (`meter`, whole, the starting one first at tick 0, empty: untouched), in one history
        entry and all or nothing. The changes are written as given: whether each starts a bar
        is not checked here, so that a project that holds one inside a bar comes back exactly;
        to edit them, use `arrangement.key_change.*` and `arrangement.time_signature_change.*`.
        Refused when nothing is given, when a lane or a marker is
        unknown or listed twice, when a point, a marker or a change is out of range, when the
        changes are not in order (one per tick, after tick 0), when there are more than 256 of
        a kind, when the loop is on without a region, or for any \
        reason `arrangement.restore` refuses.
        Undo: the restore of what it changed.
    )";
    command.input = {
        required("edits", list_of(track_edit())),
        defaulted("lanes", list_of(lane_points())),
        optional("transport", loop_state()),
        defaulted("markers", list_of(marker_tick()),
                  "The section markers to put back at their ticks (#473)."),
        optional("keys", keys_record(), "The starting key and the key changes to write (#962)."),
        defaulted("meter", list_of(meter_point()),
                  "The time signatures to write, the starting one first (#962)."),
    };
    return command;
}

Command arrangement_restore() {
    Command command("arrangement.restore", UNDOABLE_EDIT);
    command.help = R"(
        Write the placements of one or more tracks exactly as given, without the overlap
        rule: the inverse of every arrangement command, which brings back what it carved,
        with the identifiers. Per track (one entry of `edits` each): `put` creates or replaces
        placements by identifier, `remove` removes placements, `clips` brings back MIDI clips
        (new identifiers, a snapshot as `clip.restore` takes) and `remove_clips` removes
        clips. Refused when a placement is outside the timeline or its offset outside its
        clip, when a placement is left on a removed clip or names an unknown clip, when an
        identifier to create is in use, or when a rule of the clip commands is broken (a note
        outside the length, a limit). In an audio track the placements are audio ones (a
        record with `frames`) and the clips it brings back are audio ones (`audio_clips`, a
        snapshot as `clip.restore_audio` takes); `clips` is refused there, and `audio_clips`
        in a MIDI track. An audio placement must end inside its clip (`offset + length` at
        most the clip's frames), unless the clip has a loop, which plays on, and never overlap
        another placement of the track.
        Undo: the restore of what it changed.
    )";
    command.input = {required("edits", list_of(track_edit()))};
    return command;
}

}  // namespace

Commands arrangement_restore_commands() {
    return {
        arrangement_restore_time(),
        arrangement_restore(),
    };
}

}  // namespace norva::commands
