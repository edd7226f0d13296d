// Commands on the key changes and time-signature changes of the timeline. The starting key and
// signature belong to the project and transport domains.
#include "commands/arrangement/topics.hpp"
#include "project/schemas.hpp"

namespace norva::commands {
namespace {

using namespace schema;
using namespace project;

Schema key_change_info() {
    const Fields fields = {
        required("tick", tick(), "Where it stands, in ticks."),
        required("bar", uint32(), "The bar it starts, 1 being the first."),
        required("root", uint8(), "The tonic, 0 (C) to 11 (B); 0 for no scale."),
        required("mode", scale_kind(), "The scale; `chromatic` for none."),
        required("pitch_classes", list_of(uint8()),
                 "The pitch classes of the scale (0 = C to 11 = B), rising; all twelve for none."),
    };
    return define("KeyChangeInfo", record(fields),
                  "A key change as `arrangement.key_change.list` answers it.");
}

Schema signature_change_info() {
    const Fields fields = {
        required("tick", tick(), "Where it stands, in ticks."),
        required("bar", uint32(),
                 "The bar it starts, 1 being the first, counted by the signatures in force."),
        required("numerator", uint8(), "Beats per bar from there."),
        required("denominator", uint8(),
                 "The note value of one beat from there (4 = quarter note)."),
    };
    return define(
        "SignatureChangeInfo", record(fields),
        "A time-signature change as `arrangement.time_signature_change.list` answers it.");
}

Command arrangement_key_change_set() {
    Command command("arrangement.key_change.set", UNDOABLE_EDIT);
    command.help = R"(
        Put a key change on the timeline: from the bar that starts at `tick`, the project is in
        the key `root` (0 = C to 11 = B) and `mode` (`major`, `natural_minor`, `harmonic_minor`,
        `melodic_minor`, `dorian`, `phrygian`, `lydian`, `mixolydian`, `locrian`,
        `major_pentatonic`, `minor_pentatonic`, `blues`, or `chromatic` for no scale), until
        the next key change. The key before the first change is the starting one that
        `project.set_scale` sets. `tick` must be the start of a bar after the first: a multiple
        of the bar's length (3840 ticks in 4/4, 960 per quarter note), at least one bar, at most
        2^40; tick 0 is refused (use `project.set_scale`). A change already at that tick is
        replaced, also one that a time edit or a signature edit left inside a bar. The piano
        roll names and shades the notes of a clip from the key in force where its placement
        starts, and the MIDI effects that follow the project's scale (Stack, Lattice, Scatter)
        use the key in force at the played position: the playhead's, for a note played live
        or a clip launched while the transport is stopped. `arrangement.insert_time` and
        `arrangement.delete_time` move and remove the changes with the time. Refused with
        `limit` past 256 changes. Setting the values that the change at that tick already has
        changes nothing. Undo: put the previous change back, or remove this one.
    )";
    command.input = {
        required("tick", tick()),
        required("root", uint8()),
        required("mode", scale_kind()),
    };
    command.output = {
        required("replaced", boolean(),
                 "Whether a key change already stood at `tick` (and was replaced)."),
        required("previous_root", uint8(), "The tonic of the replaced change (0 when none)."),
        required("previous_mode", scale_kind(),
                 "The scale of the replaced change; `chromatic` when none."),
    };
    return command;
}

Command arrangement_key_change_move() {
    Command command("arrangement.key_change.move", UNDOABLE_EDIT);
    command.help = R"(
        Move a key change from the bar that starts at `from_tick` to the one that starts at
        `to_tick` (same rules as `arrangement.key_change.set`). Refused when none stands at
        `from_tick` (`not_found`) or when one stands at `to_tick` (remove it first), so that
        the undo is a plain move back. Undo: move it back.
    )";
    command.input = {
        required("from_tick", tick()),
        required("to_tick", tick()),
    };
    return command;
}

Command arrangement_key_change_remove() {
    Command command("arrangement.key_change.remove", UNDOABLE_EDIT);
    command.help = R"(
        Remove the key change at the bar that starts at `tick`: the key before it applies again
        from there. Refused when none stands at `tick` (`not_found`). Not destructive: undo
        puts it back.
    )";
    command.input = {required("tick", tick())};
    command.output = {
        required("root", uint8(), "The tonic of the removed change."),
        required("mode", scale_kind(), "Its scale; `chromatic` for none."),
    };
    return command;
}

Command arrangement_key_change_list() {
    Command command("arrangement.key_change.list", QUERY);
    command.help = R"(
        List the key changes in timeline order: each with its tick, its bar (1 is the first),
        its key and the scale's pitch classes (0 = C to 11 = B). The starting key is not in
        the list (`project.get`). A query: changes nothing and never enters the history.
    )";
    command.output = {
        required("key_changes", list_of(key_change_info()), "The key changes, in timeline order."),
    };
    return command;
}

Command arrangement_time_signature_change_set() {
    Command command("arrangement.time_signature_change.set", UNDOABLE_EDIT);
    command.help = R"(
        Put a time-signature change on the timeline: from the bar that starts at `tick`, the
        project counts `numerator` beats (1 to 32) of `denominator` (a power of two, 1 to 32;
        the beat is that note value) per bar, until the next change. The signature before the
        first change is the starting one that `transport.set_time_signature` sets. A tick keeps
        its duration and the tempo does not change: only the count of bars and beats does
        (4/4 to 6/8 keeps the eighth note). `tick` must be the start of a bar after the first
        (a bar line of the signatures in force: in 4/4 a multiple of 3840 ticks, 960 per
        quarter note, counted from the last change before it), at most 2^40; tick 0 is refused
        (use `transport.set_time_signature`). A change already at that tick is replaced. Refused
        when it would leave a later time-signature change inside a bar (the message names the
        bar): move or remove that one first. Key changes stay at their ticks; they may then
        stand inside a bar, and still apply from there. A change inside an arrangement placement
        does not cut it. From the change on, the bar and beat numbers, the metronome's beats and
        accents, the launch quantization (`beat` and the bars counted from the change, which
        is always a boundary; `sixteenth` stays a sixteenth note from tick 0), a recording's
        count-in and the bar-counted commands (`arrangement.key_change.*`, an arrangement clip's
        default length, the export of bars, a recording's new clips) follow it; a clip of the
        launch grid has no place in the song and counts in the starting signature, and so do the
        devices' synced divisions. `arrangement.insert_time` and `arrangement.delete_time` move
        and remove the changes with the time. Refused with `limit` past 256 changes. Setting
        the signature that the change at that tick already has changes nothing. Undo: put the
        previous change back, or remove this one.
    )";
    command.input = {
        required("tick", tick()),
        required("numerator", uint8().between(1, 32)),
        required("denominator", uint8().between(1, 32)),
    };
    command.output = {
        required("replaced", boolean(),
                 "Whether a change already stood at `tick` (and was replaced)."),
        required("previous_numerator", uint8(), R"(
            The numerator in force at `tick` before the command (the replaced change's, or
            the signature before it).
        )"),
        required("previous_denominator", uint8(),
                 "The denominator in force at `tick` before the command."),
    };
    return command;
}

Command arrangement_time_signature_change_move() {
    Command command("arrangement.time_signature_change.move", UNDOABLE_EDIT);
    command.help = R"(
        Move a time-signature change from the bar that starts at `from_tick` to the one that
        starts at `to_tick` (a bar line of the signatures in force without the moved change;
        same rules as `arrangement.time_signature_change.set`). Refused when none stands at
        `from_tick` (`not_found`), when one stands at `to_tick` (remove it first), or when the
        move would leave a later time-signature change inside a bar (the message names the
        bar). Undo: move it back.
    )";
    command.input = {
        required("from_tick", tick()),
        required("to_tick", tick()),
    };
    return command;
}

Command arrangement_time_signature_change_remove() {
    Command command("arrangement.time_signature_change.remove", UNDOABLE_EDIT);
    command.help = R"(
        Remove the time-signature change at the bar that starts at `tick`: the signature
        before it applies again from there. Refused when none stands at `tick` (`not_found`)
        or when the removal would leave a later time-signature change inside a bar (the
        message names the bar). Not destructive: undo puts it back.
    )";
    command.input = {required("tick", tick())};
    command.output = {
        required("numerator", uint8(), "The numerator of the removed change."),
        required("denominator", uint8(), "Its denominator."),
    };
    return command;
}

Command arrangement_time_signature_change_list() {
    Command command("arrangement.time_signature_change.list", QUERY);
    command.help = R"(
        List the time-signature changes in timeline order: each with its tick, its bar (1 is
        the first, counted by the signatures in force), its numerator and denominator. The
        starting signature is not in the list (`transport.get`). A query: changes nothing and
        never enters the history.
    )";
    command.output = {
        required("time_signature_changes", list_of(signature_change_info()),
                 "The time-signature changes, in timeline order."),
    };
    return command;
}

}  // namespace

Commands key_and_signature_commands() {
    return {
        arrangement_key_change_set(),
        arrangement_key_change_move(),
        arrangement_key_change_remove(),
        arrangement_key_change_list(),
        arrangement_time_signature_change_set(),
        arrangement_time_signature_change_move(),
        arrangement_time_signature_change_remove(),
        arrangement_time_signature_change_list(),
    };
}

}  // namespace norva::commands
