// Commands that render the project offline, to measure how loud it is or to write a WAV file.
// Their ranges are bars counted from 1, both ends included.
#include "commands/common/levels.hpp"
#include "commands/project/topics.hpp"
#include "project/schemas.hpp"

namespace norva::commands {
namespace {

using namespace schema;
using namespace project;

Schema bar_number() {
    return uint32().at_least(1);
}

Schema export_region() {
    const Alternatives regions = {
        constant(
            "song",
            "From the start to the end of the last placement of the arrangement, then the tail."),
        constant("loop", "The loop region, once, then the tail."),
        constant("bars", R"(
            From the start of bar `from_bar` to the end of bar `to_bar` (both counted from 1, the
            second included), then the tail.
        )"),
    };
    return define("ExportRegion", one_of(regions), "Which part of the project is rendered.");
}

Schema export_bit_depth() {
    const Alternatives depths = {
        constant("pcm16", "16-bit integers."),
        constant("pcm24", "24-bit integers."),
        constant("float32", R"(
            32-bit floats. The output protection (#402) holds every format, floats included, under
            −0.3 dBFS, so no format clips; the choice is only size and precision, not headroom.
        )"),
    };
    return define("ExportBitDepth", one_of(depths), "How the samples are written.");
}

Schema measured_mix() {
    const Fields fields = {
        required("peak_db", decibels(), R"(
            The largest sample of either channel over the range, in dBFS, before the output
            protection (so it can read above 0).
        )"),
        required("rms_db", decibels(), R"(
            The root mean square of both channels over the range, in dBFS, before the output
            protection.
        )"),
        required("limiter_reduction_db", number(), R"(
            How deep the output protection attenuated this render at its worst, in dB (0 when it
            never engaged): above a dB or two the mix is too loud, and the file would be held.
        )"),
        required("silenced_frames", uint64(), R"(
            Frames the output protection turned to silence because a sample was not a number: 0
            on a healthy mix.
        )"),
    };
    return define("MeasuredMix", record(fields),
                  "The level of one render of `project.measure_audio`.");
}

Command project_analyze_render() {
    Command command("project.analyze_render", QUERY);
    command.help = R"(
        Measure how loud the song is without playing it nor writing a file: the same
        offline render as `project.export_audio` (the engine that plays the song, run
        faster than real time), but only the levels come back, per track and for the
        master, so an agent without ears learns whether its song sounds, whether it is too
        loud, and whether a track is silent. The range is the whole song by default, or
        bars `from_bar` to `to_bar` (both, counted from 1, the last one included); the
        tail after the range is not measured. Levels are in dBFS (0 is full scale), `null`
        is silence; a peak is the larger of the two channels, an RMS the power mean of
        both, over the whole range (not the loudest short window that `mixer.levels`
        gives). The metronome and the loop are off, the solo and mute state are on. Audio
        clips are measured as they play: the render reads their files from the project's
        folder, and a file that cannot be read leaves its clip silent. Refused, as an export
        is, when there is nothing to render (empty arrangement, a range that starts after
        the end of the arrangement or is out of order), and when the range lasts more than
        10 minutes (a `limit` error). The page runs the render in the background (a few
        seconds for a few minutes of music), one at a time; it answers `unavailable` when
        another analysis runs or the page's engine is not ready. A query: changes nothing
        in the project and never enters the history.
    )";
    command.input = {
        optional("from_bar", bar_number().with_default(nullptr)),
        optional("to_bar", bar_number().with_default(nullptr)),
    };
    command.output = {
        required("start_tick", tick(),
                 "Where the measured range starts, in ticks (960 per quarter note)."),
        required("end_tick", tick(), "Where it ends, in ticks."),
        required("duration_secs", number(), "Seconds of content measured."),
        required("tracks", list_of(track_level()),
                 "The level of each track over the range, in display order."),
        required("master", level(), R"(
            The level of the output over the range, after the master and before the output
            protection: above 0 dBFS it is the protection that holds the sound.
        )"),
        required("silenced_frames", uint64(), R"(
            Frames the output protection turned to silence because a sample was not a
            number (NaN or infinity): 0 on a healthy mix.
        )"),
        required("limiter_reduction_db", number(), R"(
            How deep the output protection attenuated the mix at its worst, in dB (0 when
            it never engaged): above a dB or two, the mix is too loud.
        )"),
    };
    return command;
}

Command project_measure_audio() {
    Command command("project.measure_audio", QUERY);
    command.help = R"(
        Measure how loud bars `from_bar` to `to_bar` are (both counted from 1, the last one
        included), and how much some tracks weigh in them, without playing the song nor
        writing a file: the same offline render as `project.export_audio` (the engine that
        plays the song, run faster than real time; metronome and loop off, solo and mute as
        they are), and only numbers come back. `mix` is the output over the range, after the
        master and before the output protection (so its peak can read above 0 dBFS; the
        exported file would be held there, and `limiter_reduction_db` says by how much): peak
        (the larger channel) and RMS (the power mean of both) in dBFS over the whole range,
        the tail after it not measured, `null` for silence. With `without` (track ids), the
        range is rendered a second time with those tracks muted, on a copy: the project, the
        session (solo, mute buttons) and the history do not change. `without_mix` is that
        render's level and `rms_gap_db` how much the RMS drops when those tracks are muted
        (`mix` minus `without_mix`, in dB; `null` when either is silence): the weight of a
        lead in its section. A muted track still feeds a detection (sidechain) that listens to
        it, as when playing. Audio clips are measured as they play; a file that cannot be read
        leaves its clip silent. Refused when the range is out of order, starts at or after
        the end of the arrangement or the arrangement is empty, when a track of `without` does
        not exist, and when the content rendered lasts more than 10 minutes, both renders
        together (so 5 minutes of range with `without`; a `limit` error). The page runs the
        renders in the background, one at a time, in both modes; it answers `unavailable` when
        another analysis or an export runs or the page's engine is not ready. A query: changes
        nothing in the project and never enters the history.
    )";
    command.input = {
        required("from_bar", bar_number()),
        required("to_bar", bar_number()),
        defaulted("without", list_of(track_id()).with_default(EmptyList{})),
    };
    command.output = {
        required("start_tick", tick(),
                 "Where the measured range starts, in ticks (960 per quarter note)."),
        required("end_tick", tick(), "Where it ends, in ticks."),
        required("duration_secs", number(), "Seconds of content measured (each render)."),
        required("mix", measured_mix(), "The level of the range as it plays."),
        required(
            "without", list_of(track_id()),
            "The tracks muted for `without_mix`, in display order, each once (empty when none)."),
        optional("without_mix", measured_mix(), R"(
            The level of the range with the tracks of `without` muted; `null` when `without`
            is empty.
        )"),
        optional("rms_gap_db", number(), R"(
            `mix.rms_db` minus `without_mix.rms_db`, in dB; `null` when `without` is empty or
            either is silence.
        )"),
    };
    return command;
}

Command project_export_audio() {
    Command command("project.export_audio", LIVE);
    command.help = R"(
        Render the project to an audio file (WAV) and save it, offline: the same engine
        that plays the song, run faster than real time, so the file is the song as it
        sounds, not a recording of the speakers. `region` is `song` (default: from bar 1
        to the end of the last placement of the arrangement, then the tail, so that an
        effect such as the echo rings out; the file ends where the sound falls under
        -90 dBFS, after 30 seconds at most), `loop` (the loop region once, then the same
        tail) or `bars` (from the start of bar `from_bar` to the end of bar `to_bar`, both
        counted from 1, required with it and refused without it, the last one included,
        then the same tail). `bit_depth` is `pcm16`, `pcm24` (default) or `float32`;
        `sample_rate` is 44100, 48000 (default) or 96000. The metronome is never in the
        file; the solo and mute state are. Audio clips are in the file as they play: the
        render reads their files from the project's folder and waits for each read, wherever
        the render runs (see below); a file that cannot be read leaves its clips silent and the
        page names it when the render ends. It is refused when there is nothing to render (empty
        arrangement, no loop region for `loop`, a `bars` range that starts after the end of the
        arrangement or is out of order) or the range lasts more than 30 minutes (a `limit`
        error). The output says what will be rendered. An agent's call is answered
        `unavailable` and renders nothing: the export needs a click in the page, which opens the
        export dialog; the user exports from there. In Web mode the page renders in a Worker of
        its own, and the click also asks where to save the file (a file picker needs a click; a
        browser without one downloads the file at the end). In Zeziv mode, when the helper offers
        the export, holds the project's folder and the job is small enough to send, the helper
        renders it natively with the same engine code and writes `exports/<name>.wav` in that
        folder with no file picker (a file already there is kept, the new one is named
        `<name> (2).wav`, `(3)`, and so on); otherwise (an older helper, no folder held, a job too
        large to send) the page renders as in Web mode. Changes nothing in the project, so it
        never enters the history and has nothing to undo.
    )";
    command.input = {
        optional("region", export_region().with_default(nullptr)),
        optional("bit_depth", export_bit_depth().with_default(nullptr)),
        optional("sample_rate", uint32().between(44100, 96000).with_default(nullptr)),
        optional("from_bar", bar_number().with_default(nullptr)),
        optional("to_bar", bar_number().with_default(nullptr)),
    };
    command.output = {
        required("region", export_region(), "What is rendered: `song`, `loop` or `bars`."),
        required("bit_depth", export_bit_depth(), "The sample format of the file."),
        required("sample_rate", uint32(), "The sample rate of the file, in Hz."),
        required("start_tick", tick(), "Where the render starts, in ticks (960 per quarter note)."),
        required("end_tick", tick(), "Where the content ends, in ticks; the tail follows."),
        required("duration_secs", number(), "Seconds of content, without the tail."),
    };
    return command;
}

}  // namespace

Commands render_commands() {
    return {
        project_analyze_render(),
        project_measure_audio(),
        project_export_audio(),
    };
}

}  // namespace norva::commands
