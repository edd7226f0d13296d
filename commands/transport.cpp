// Commands that start, stop and move playback, and that set the tempo, the starting time signature,
// the launch quantization, the loop and the metronome.
#include "commands/common/levels.hpp"
#include "commands/domains.hpp"
#include "project/schemas.hpp"

namespace norva::commands {
namespace {

using namespace schema;
using namespace project;

Command transport_play() {
    Command command("transport.play", LIVE);
    command.help = R"(
        Start playback from the playhead: the marker (the last `transport.seek`, the start
        of the project at first), or where `transport.pause` left it.
        Does nothing while already playing. Played live: not undoable, not saved.
    )";
    return command;
}

Command transport_stop() {
    Command command("transport.stop", LIVE);
    command.help = R"(
        Stop playback and put the playhead back on the marker (the last `transport.seek`, or
        the start of the project at first), so the position shown is the one
        `transport.play` restarts from. Sent again with the playhead already on the marker, it
        goes back to the start of the project (tick 0) and the marker with it. To stay where the
        playhead is, use `transport.pause`. Played live: not undoable, not saved.
    )";
    return command;
}

Command transport_pause() {
    Command command("transport.pause", LIVE);
    command.help = R"(
        Pause playback at `tick`, the playhead position (960 ticks per quarter note), from 0
        to 2^40: playback stops there and `transport.play` resumes from there, while the
        marker (the last `transport.seek`) stays where it was, so `transport.stop` still
        brings the playhead back to it. Played live: not undoable, not saved.
    )";
    command.input = {required("tick", tick())};
    return command;
}

Command transport_seek() {
    Command command("transport.seek", LIVE);
    command.help = R"(
        Move the playhead to `tick` (960 ticks per quarter note), from 0 to 2^40. Played
        live: not undoable, not saved.
    )";
    command.input = {required("tick", tick())};
    return command;
}

Command transport_set_tempo() {
    Command command("transport.set_tempo", UNDOABLE_EDIT);
    command.help = R"(
        Set the project's tempo in BPM, from 20 to 999. A value outside the range
        or not a number is refused, and so is a tempo at which an audio placement
        would end past 2^40 (an audio placement's length is in frames of its file,
        so its end in ticks follows the tempo). Starts stay on their tick. A faster
        tempo lengthens audio placements in ticks; one that would then run into the
        next audio placement of its track is shortened, in whole frames, to end
        where that one starts; the last one put down wins; this is never refused.
        Undo: set the previous tempo back, with the exact lengths of the shortened placements.
    )";
    command.input = {required("bpm", number().between(20.0, 999.0))};
    command.output = {required("previous", number(), "The tempo before the command, in BPM.")};
    return command;
}

Command transport_set_time_signature() {
    Command command("transport.set_time_signature", UNDOABLE_EDIT);
    command.help = R"(
        Set the project's starting time signature (from bar 1 to the first
        `arrangement.time_signature_change`, the whole song when there is none): numerator 1
        to 32, denominator a power of two from 1 to 32 (4 and 4 is common time). Anything else
        is refused, and so is a signature that would leave a time-signature change inside a bar;
        the changes stay at their ticks, and the refusal message names the bar. Undo: set the
        previous signature back.
    )";
    command.input = {
        required("numerator", uint8().between(1, 32)),
        required("denominator", uint8().between(1, 32)),
    };
    command.output = {
        required("previous_numerator", uint8(), "The numerator before the command."),
        required("previous_denominator", uint8(), "The denominator before the command."),
    };
    return command;
}

Command transport_set_launch_quantize() {
    Command command("transport.set_launch_quantize", UNDOABLE_EDIT);
    command.help = R"(
        Set the launch quantization, global to the project: the grid a clip or scene launch
        snaps to. One of `none` (at once), `sixteenth`, `beat`, `bar`, `bars_2`, `bars_4`,
        `bars_8`; a project starts at `bar`. Any other value is refused. Undo: set the
        previous value back.
    )";
    command.input = {required("quantize", quantize())};
    command.output = {required("previous", quantize(), "The quantization before the command.")};
    return command;
}

Command transport_set_loop() {
    Command command("transport.set_loop", UNDOABLE_EDIT);
    command.help = R"(
        Set the loop region `{"start": <tick>, "end": <tick>}` with `0 <= start < end <=
        2^40`, or `null` for none. Setting the region does not turn the loop on (see
        `transport.toggle_loop`), unless `enabled` says so. Clearing the region while the loop
        is on turns the loop off too. `enabled` (optional) turns the loop on or off with the
        region; on without a region is refused. Undo: set the previous region back, and the loop
        switch when the command changed it.
    )";
    command.input = {
        optional("loop_region", tick_loop()),
        optional("enabled", boolean()),
    };
    command.output = {optional("previous", tick_loop(), "The region before the command.")};
    return command;
}

Command transport_toggle_loop() {
    Command command("transport.toggle_loop", SETTING);
    command.help = R"(
        Turn the loop over the loop region on or off. Turning it on without a region is
        refused. A setting of the project: saved with it, listed in the history's activity
        log, but not undoable (undo and redo leave the switch as it is).
    )";
    command.output = {required("enabled", boolean(), "Whether the loop is on after the command.")};
    return command;
}

Command transport_set_metronome() {
    Command command("transport.set_metronome", SETTING);
    command.help = R"(
        Change the metronome: `enabled` (click on or off), `gain_db` (level, -96 to +6,
        `null` for silence) and `count_in_bars` (bars counted in before recording, 0 to 16).
        Every field is optional and a missing one is left as it is; at least one is required. A
        value outside its range is refused. A setting of the project: saved with it, listed in
        the history's activity log, but not undoable.
    )";
    command.input = {
        optional("enabled", boolean().with_default(nullptr)),
        optional("gain_db", optional_gain()),
        optional("count_in_bars", uint8().between(0, 16).with_default(nullptr)),
    };
    command.output = {
        required("previous_enabled", boolean(), "Whether the click was on before the command."),
        required("previous_gain_db", decibels(),
                 "The level before the command, in dB; `null` was silence."),
        required("previous_count_in_bars", uint8(), "The count-in before the command, in bars."),
    };
    return command;
}

Command transport_get() {
    Command command("transport.get", QUERY);
    command.help = R"(
        Read the transport settings saved with the project: the tempo in BPM, the starting
        time signature (`arrangement.time_signature_change.list` reads the changes after it),
        the launch quantization, the loop region (`null` when none) and whether
        the loop is on, and the metronome (on or off, level in dB with `null` for silence,
        count-in bars). Playback state (playing or not, the playhead) is not part of the
        project: it belongs to the engine and is not answered here. A query: changes nothing and
        never enters the history.
    )";
    command.output = {
        required("tempo_bpm", number(), "The tempo in BPM."),
        required("numerator", uint8(), "The starting time signature's numerator."),
        required("denominator", uint8(), "The starting time signature's denominator."),
        required("launch_quantize", quantize(), "The launch quantization."),
        optional("loop_region", tick_loop(), "The loop region in ticks; `null` when none is set."),
        required("loop_enabled", boolean(), "Whether the transport loops over the loop region."),
        required("metronome_enabled", boolean(), "Whether the metronome is on."),
        required("metronome_gain_db", decibels(),
                 "The metronome's level in dB; `null` is silence."),
        required("count_in_bars", uint8(), "Bars counted in before recording."),
    };
    return command;
}

}  // namespace

Commands transport_commands() {
    return {
        transport_play(),
        transport_stop(),
        transport_pause(),
        transport_seek(),
        transport_set_tempo(),
        transport_set_time_signature(),
        transport_set_launch_quantize(),
        transport_set_loop(),
        transport_toggle_loop(),
        transport_set_metronome(),
        transport_get(),
    };
}

}  // namespace norva::commands
