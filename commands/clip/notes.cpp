// Commands that edit the notes of a MIDI clip, each batch one history entry. A note has no
// identifier: it is addressed by its whole value.
#include "commands/clip/topics.hpp"
#include "project/schemas.hpp"

namespace norva::commands {
namespace {

using namespace schema;
using namespace project;

Schema note_change() {
    const Fields fields = {
        required("from", note(), "The note as it is in the clip now."),
        required("to", note(), "The note it becomes."),
    };
    return define(
        "NoteChange", record(fields),
        "A note to replace by another: `clip.notes.update` addresses a note by its whole value.");
}

Command clip_notes_add() {
    Command command("clip.notes.add", UNDOABLE_EDIT);
    command.help = R"(
        Add notes to a MIDI clip, in one batch (one history entry, all or nothing).
        A note has `start` and `length` in ticks (the note must lie inside
        `[0, clip length]`, length at least 1), `pitch` 0 to 127, `velocity` 1 to 127,
        and optionally `cents` (fine tuning, -50 to 50), `chance` (0 to 100 percent,
        default 100) and `repeat` (1 to 16, default 1). A note outside the clip is
        refused, never truncated. A note already in the clip changes nothing. Undo:
        remove the notes actually added.
    )";
    command.input = {
        required("clip", clip_id()),
        required("notes", list_of(note())),
    };
    command.output = {required("added", uint32(), "How many notes were new.")};
    return command;
}

Command clip_notes_remove() {
    Command command("clip.notes.remove", UNDOABLE_EDIT);
    command.help = R"(
        Remove notes from a MIDI clip, in one batch (one history entry), each addressed
        by its whole value (start, pitch, length, velocity and the optional fields). A
        note that is not in the clip is ignored; the output counts those removed. Undo:
        add the notes actually removed.
    )";
    command.input = {
        required("clip", clip_id()),
        required("notes", list_of(note())),
    };
    command.output = {required("removed", uint32(), "How many notes were in the clip.")};
    return command;
}

Command clip_notes_update() {
    Command command("clip.notes.update", UNDOABLE_EDIT);
    command.help = R"(
        Change notes of a MIDI clip in one batch (one history entry, all or nothing):
        position, length, pitch, velocity, cents, chance or repeat. Each change gives
        the note as it is now (`from`) and as it becomes (`to`, the same rules as
        `clip.notes.add`). All the `from` notes leave and all the `to` notes arrive at
        once, so a chain or a swap is fine. Refused when a `from` is not in the clip,
        when two changes share a `from` or a `to`, or when a `to` equals a note that
        stays. A change that ends with the same notes changes nothing. Undo: the
        opposite changes.
    )";
    command.input = {
        required("clip", clip_id()),
        required("changes", list_of(note_change())),
    };
    command.output = {required("updated", uint32(), "How many notes changed.")};
    return command;
}

Command clip_notes_quantize() {
    Command command("clip.notes.quantize", UNDOABLE_EDIT);
    command.help = R"(
        Quantize the start of notes of a MIDI clip toward a grid, in one batch (one history
        entry, all or nothing). `grid` is the grid step in ticks (960 per quarter note, at
        least 1); `strength` is 0 to 100 percent: 100 puts a note on the nearest grid line
        (halfway goes to the later line), 50 moves it half of the way, 0 changes nothing.
        `notes` lists the notes to quantize, each by its whole value; leave it out to
        quantize every note of the clip. A listed note that is not in the clip is refused.
        Only the start moves: the length never changes. A note that the move would push past
        the end of the clip stops where it still fits (its end on the clip's end), so it may
        be off the grid. Notes that end up equal merge into one. Undo: the opposite moves
        (the previous content of the clip when notes merged).
    )";
    command.input = {
        required("clip", clip_id()),
        optional("notes", list_of(note())),
        required("grid", tick()),
        required("strength", uint8().between(0, 100)),
    };
    command.output = {required("quantized", uint32(), "How many notes moved.")};
    return command;
}

Command clip_notes_transpose() {
    Command command("clip.notes.transpose", UNDOABLE_EDIT);
    command.help = R"(
        Transpose notes of a MIDI clip by `semitones` (positive up, negative down), in one
        batch (one history entry, all or nothing). Each note is addressed by its whole
        value and must be in the clip. A transposition that would take one note outside
        pitch 0 to 127 is refused for the whole batch, never clamped. Notes that end up
        equal merge into one. 0 semitones changes nothing. Undo: transpose back (the
        previous content of the clip when notes merged).
    )";
    command.input = {
        required("clip", clip_id()),
        required("notes", list_of(note())),
        required("semitones", int32()),
    };
    command.output = {required("transposed", uint32(), "How many notes moved.")};
    return command;
}

Command clip_notes_duplicate() {
    Command command("clip.notes.duplicate", UNDOABLE_EDIT);
    command.help = R"(
        Copy notes of a MIDI clip, shifted in time by `offset` ticks (negative: earlier), in
        one batch (one history entry, all or nothing). Each source note is addressed by its
        whole value and must be in the clip. Without `offset`, the copies follow the whole
        selection: the shift is the span from the start of the bar of the first note to the last
        end, rounded up to whole bars (at least one bar), so a selection of one bar or less is
        copied to the next bar and a selection of two bars two bars later. An `offset` of 0
        is refused, and so is a copy that would lie outside `[0, clip length]` (never
        truncated). A copy equal to a note already in the clip changes nothing. Undo: remove
        the notes actually added.
    )";
    command.input = {
        required("clip", clip_id()),
        required("notes", list_of(note())),
        optional("offset", tick()),
    };
    command.output = {required("added", uint32(), "How many copies were new.")};
    return command;
}

Command clip_notes_repeat() {
    Command command("clip.notes.repeat", UNDOABLE_EDIT);
    command.help = R"(
        Repeat notes of a MIDI clip end to end up to the tick `until` (#710), in one batch
        (one history entry): an arpeggio, a hi-hat or a bass figure of a beat or two filled
        up to the end of a bar. Each source note is addressed by its whole value and must be
        in the clip. The period of the repetition (#770) is the extent of the notes, from the
        `grid` line at or before the first start to the last end, rounded up to a whole
        number of a unit that depends on that extent: the `grid` step (ticks, at least 1) for
        a figure of one beat or less, the beat for one of more than a beat up to half a bar,
        the bar for one of more than half a bar (a unit finer than the grid takes the grid
        step); beat and bar are the project's time signature's. Leave `grid` out for the
        exact span, first start to last end, with no rounding. Copy k of every note starts k
        periods later, for each copy of the figure that starts \
        before `until`. A copied note that would
        start at or after `until` is left out, and one that would end after it is shortened
        to end there. To fill up to the end of bar N, give the tick where bar N ends. The
        copies never pass the end of the clip: when `until` is past it, a copied note that
        would end past the clip's end is shortened to end there and one that would start
        there or later is left out; `at_clip_end` says whether that happened (a copy shortened
        or left out because the clip ends before `until`). Refused when `grid` is
        below 1, when `until` is not after the start of the first copy, when the first copy
        would start at or after the end of the clip, or when the copies would pass the limit
        of notes. A copy equal to a note already in the clip changes nothing. Undo: remove
        the notes actually added.
    )";
    command.input = {
        required("clip", clip_id()),
        required("notes", list_of(note())),
        required("until", tick()),
        optional("grid", tick()),
    };
    command.output = {
        required("added", uint32(), "How many copies were new."),
        required("at_clip_end", boolean(),
                 "True when the clip's end, not `until`, shortened or left out a copy."),
    };
    return command;
}

}  // namespace

Commands note_edit_commands() {
    return {
        clip_notes_add(),       clip_notes_remove(),    clip_notes_update(), clip_notes_quantize(),
        clip_notes_transpose(), clip_notes_duplicate(), clip_notes_repeat(),
    };
}

}  // namespace norva::commands
