// Commands that record MIDI from the armed tracks. A take touches the project only when it is
// committed, as one history entry.
#include "commands/common/records.hpp"
#include "commands/domains.hpp"
#include "project/schemas.hpp"

namespace norva::commands {
namespace {

using namespace schema;
using namespace project;

Schema percent() {
    return uint8().between(0, 100);
}

Schema record_target() {
    const Alternatives targets = {
        tagged("at", "scene", {required("scene", scene_id())}).described(R"(
            The launch grid: the cell of each armed track in this scene. A cell with a clip
            takes the notes on top of its own (overdub); an empty cell gets a new clip.
        )"),
        tagged("at", "arrangement").described(R"(
            The arrangement: each note goes where it was played, into the clip placed there, or
            into a new clip where no clip is placed.
        )"),
    };
    return define("RecordTarget", one_of(targets), "Where a take goes.");
}

Schema take_note() {
    const Fields fields = {
        required(
            "start", tick(),
            "The transport tick where it was played (before the latency shift); may be negative."),
        required("length", tick(), "How long it was held, in ticks, at least 1."),
        required("pitch", uint8().between(0, 127)),
        required("velocity", uint8().between(1, 127)),
    };
    return define("TakeNote", record(fields), "A note of a take, as the engine stamped it.");
}

Schema take_track() {
    const Fields fields = {
        required("track", track_id()),
        required("notes", list_of(take_note())),
        optional("anchor", tick(), R"(
            For a scene target whose cell holds a clip that played during the take: the
            transport tick of the clip's position 0, as the engine reported it. Without it the
            clip's position 0 is the bar of the first note.
        )"),
    };
    return define("TakeTrack", record(fields), "The notes a take recorded on one track.");
}

Schema take_clip() {
    const Fields fields = {
        required("track", track_id()),
        required("clip", clip_id()),
        required("created", boolean(), "Whether the take created the clip."),
        required("notes", uint32(), "How many of the take's notes it received."),
    };
    return define("TakeClip", open_record(fields), "A clip a take wrote into.");
}

Schema restored_clip() {
    const Fields fields = {
        required("snapshot", clip_snapshot()),
        required("placements", list_of(placement_snapshot())),
    };
    return define("RestoredClip", record(fields),
                  "A clip as `record.restore` puts it back: its content and its placements.");
}

Schema clip_restore() {
    const Fields fields = {
        required("track", track_id()),
        required("clip", clip_id()),
        optional("state", restored_clip(),
                 "What the clip becomes; `null` removes it with its placements."),
    };
    return define("ClipRestore", record(fields), "One clip of `record.restore`.");
}

Command record_set_settings() {
    Command command("record.set_settings", LIVE);
    command.help = R"(
        Change the settings of recording; every field is optional and a field left out stays
        as it is. `offset_ms` (-500 to 500): every recorded note is moved this much earlier,
        on top of the output latency the host estimates; a negative value moves it later.
        `replace`: a take removes, in the clip it writes into, the notes that start in the
        range it recorded (from its first note to the end of its last), instead of adding
        to them; adding (overdub) is the default. `quantize_on_input` (`none`, `quarter`,
        `eighth`, `sixteenth`, `thirty-second`, `eighth-triplet` or `sixteenth-triplet`;
        default `none`) and `quantize_strength` (0 to 100 percent, default 100) move the starts
        of the take's own notes toward that grid of the clip when `record.commit_take` writes
        the take; never the notes the clip already had, and never their lengths. The settings
        belong to the machine, so they are session state: saved with the session, never in the
        project, and not undoable. A take uses the settings at the moment it is written, unless
        `record.commit_take` is given its own.
    )";
    command.input = {
        optional("offset_ms", int32()),
        optional("replace", boolean()),
        optional("quantize_on_input", input_grid()),
        optional("quantize_strength", percent()),
    };
    command.output = {
        required("previous_offset_ms", int32(), "The offset before the command."),
        required("previous_replace", boolean(), "Replace mode before the command."),
        required("previous_quantize_on_input", input_grid(), "The input grid before the command."),
        required("previous_quantize_strength", uint8(),
                 "The quantize strength before the command."),
    };
    return command;
}

Command record_start() {
    Command command("record.start", LIVE);
    command.help = R"(
        Start recording the armed MIDI tracks (`track.arm`); refused when none is armed or
        when a take is still waiting to be committed. `target` is
        `{"at": "scene", "scene": <scene id>}` (the launch grid: overdub into the cell's clip,
        or a new clip in an empty cell) or `{"at": "arrangement"}` (the default: each note
        where it is played). From a stopped transport the command plays from the play position,
        after the metronome's count-in bars (heard, not recorded), and with a scene target it
        launches that scene's clip of each armed track first; on a running transport it records
        at once. `latency_ms` is the output latency the host estimates (0 to 1000, default 0).
        The notes come back from the engine already moved `shift_ms` earlier (the latency
        plus the session's offset) on the engine's clock, so that a note heard before a loop
        wrap stays before it; the engine also moves them back by the latency its devices add,
        which it compensates (`latency_ms` of `mixer.levels`), so `latency_ms` is the host's
        output latency only. `record.stop` ends the take, which the host then writes with
        `record.commit_take` with `shift_ms` 0, as one history entry. Not undoable itself.
    )";
    command.input = {
        optional("target", record_target()),
        optional("latency_ms", number()),
    };
    command.output = {
        required("take", uint64(), "The take's number."),
        required("target", record_target()),
        required("tracks", list_of(track_id()), "The tracks that record."),
        required("shift_ms", number(), R"(
            How much earlier the engine places the notes: `latency_ms` plus the session's
            offset (`record.set_settings`), in milliseconds; the engine adds the latency of its
            devices on top (`mixer.levels` `latency_ms`, which this figure leaves out: the
            command does not know it). The notes it reports are already moved: they are
            written with `record.commit_take`'s `shift_ms` 0.
        )"),
        required("count_in", boolean(), "Whether a count-in runs before the take."),
    };
    return command;
}

Command record_stop() {
    Command command("record.stop", LIVE);
    command.help = R"(
        End the capture of the running take; the transport keeps playing. The notes still
        held are cut here. The host writes the take with `record.commit_take` once the
        engine has returned its last notes (within one report, about 33 ms). Does nothing
        when no take is recording. Not undoable itself.
    )";
    command.output = {
        optional("take", uint64(), "The take ended; `null` when none was recording."),
    };
    return command;
}

Command record_discard_take() {
    Command command("record.discard_take", LIVE);
    command.help = R"(
        Drop the current take without writing anything (undo during a take): the capture
        stops if it runs. Does nothing when there is no take. Not undoable: it wrote nothing.
    )";
    command.output = {optional("take", uint64(), "The take dropped, if there was one.")};
    return command;
}

Command record_commit_take() {
    Command command("record.commit_take", UNDOABLE_EDIT);
    command.help = R"(
        Write a take into the project, every track at once, as **one** history entry. Per
        track, `notes` are the notes as played: `start` in transport ticks, `length` in
        ticks. Every start is first moved `shift_ms` earlier at the project's tempo; when the
        transport loops and the start is strictly inside the loop, the move wraps round the
        loop (a note that would go before the loop's start comes from its end). The notes
        the engine reported for a `record.start` take are already moved: they are written
        with `shift_ms` 0, the default; `shift_ms` is for notes not moved yet. With a scene
        target, a cell that holds a clip takes the notes on top of its own (overdub): a note
        lands where the clip played at that moment, counted from `anchor` (the transport tick
        of the clip's position 0) or else from the bar of the first note, round the clip's
        loop; a clip without a loop grows to the bar after the last note. An empty cell gets
        a new clip from the bar of the first note to the bar after the last one (at least one
        bar), looping over its length. With the arrangement target, a note inside a placement
        goes into its clip where the placement shows it; the other notes make one new clip per
        gap between placements, from the bar of its first note to the bar after its last, cut
        at the next placement. The bar of the first note has a sixteenth of tolerance for an
        early downbeat: when the first note starts less than a sixteenth before a bar and every
        note of that sixteenth starts less than 30 ms after it, the clip starts on that bar and
        those notes on its first tick, with their lengths; any other note in that sixteenth (a
        pickup) leaves every note where it was played, the clip starting on the bar before. A
        note that starts at most a sixteenth before tick 0 starts there with its length; one
        that starts earlier starts there, cut, when it ends after it, and is otherwise dropped
        and counted as a note before its clip; a note longer than its clip is cut at the clip's
        end. With `replace` on (`record.set_settings`), a clip that takes notes first loses
        the notes that start in the range the track recorded (its first note to the end of its
        last), counted in `replaced`. With `quantize_on_input` on, the starts of the take's
        notes move toward the grid of their clip by `quantize_strength`; a note stays inside
        its clip, and lengths never change. Undo: `record.restore` puts the clips back as they
        were, replaced notes included. `replace`, `quantize_on_input` and `quantize_strength`
        override the session's settings (`record.set_settings`) for this write only; left out,
        the session's apply.
    )";
    command.input = {
        optional("take", uint64(), R"(
            The take of `record.start` these notes are, when they are one: it is then
            written and the next take may start. Leave it out to write notes of your own.
        )"),
        required("target", record_target()),
        defaulted("shift_ms", number().with_default(0.0)),
        required("tracks", list_of(take_track())),
        optional("replace", boolean(),
                 "Replace mode for this take; leave it out for the session's setting."),
        optional("quantize_on_input", input_grid(),
                 "The input grid for this take; leave it out for the session's setting."),
        optional("quantize_strength", percent(),
                 "The quantize strength (0 to 100) for this take; leave it out for the session's."),
    };
    command.output = {
        required("clips", list_of(take_clip())),
        required(
            "dropped", uint32(),
            "Notes left out: before tick 0, before their clip, or outside a clip without a loop."),
        required("replaced", uint32(), "Notes of the clips removed by replace mode."),
    };
    return command;
}

Command record_restore() {
    Command command("record.restore", UNDOABLE_EDIT);
    command.help = R"(
        Put clips back exactly as given, with their identifiers: `state` is the clip's
        snapshot and its placements, or `null` to remove the clip with its placements. The
        inverse of `record.commit_take`. Refused when a track is not a MIDI track, or when
        the result breaks a rule of the project (a note outside its clip, a slot taken, an
        identifier in use). Undo: the restore of what it changed.
    )";
    command.input = {required("clips", list_of(clip_restore()))};
    return command;
}

}  // namespace

Commands record_commands() {
    return {
        record_set_settings(), record_start(),       record_stop(),
        record_discard_take(), record_commit_take(), record_restore(),
    };
}

}  // namespace norva::commands
