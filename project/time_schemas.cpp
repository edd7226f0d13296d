// Schemas of musical time: ticks, the launch grid, loops and time signatures. Most ranges are told
// in words only, because the page enforces them.
#include "project/schemas.hpp"
#include "schema/record.hpp"

namespace norva::project {

using namespace schema;

namespace {

Schema time_signature() {
    const Fields fields = {
        required("numerator", uint8(), "Beats per bar."),
        required("denominator", uint8(), "The note value of one beat."),
    };
    return define("TimeSignature", open_record(fields), R"(
        A time signature `numerator / denominator`: the numerator in `1..=32`, the denominator
        a power of two in `1..=32`. The beat is the denominator's note value (3/8 has an
        eighth-note beat of 480 ticks).
    )");
}

}  // namespace

Schema tick() {
    return define("Tick", int64(), R"(
        A musical position or duration, in ticks ([`PPQ`] per quarter note).

        Arithmetic saturates instead of overflowing. The inner value is public so that the
        project and the UI read it as a plain integer.
    )");
}

Schema quantize() {
    const Alternatives grids = {
        constant("none", "No quantization: a launch happens at once."),
        constant("sixteenth", "A sixteenth note (240 ticks)."),
        constant("beat", "One beat of the time signature."),
        constant("bar", "One bar."),
        constant("bars_2", "Two bars."),
        constant("bars_4", "Four bars."),
        constant("bars_8", "Eight bars."),
    };
    return define("Quantize", one_of(grids),
                  "The launch quantization: the grid a launch snaps to.");
}

Schema tick_loop() {
    const Fields fields = {
        required("start", tick()),
        required("end", tick()),
    };
    return define("TickLoop", open_record(fields),
                  "A MIDI clip's loop `[start, end)` in ticks, within `[0, length]`.");
}

Schema frame_loop() {
    const Fields fields = {
        required("start", uint64()),
        required("end", uint64()),
    };
    return define("FrameLoop", open_record(fields), R"(
        An audio clip's loop `[start, end)` in source frames, relative to the clip's start,
        within `[0, frames]`.
    )");
}

Schema meter_point() {
    const Fields fields = {
        required("tick", tick()),
        required("signature", time_signature()),
    };
    return define("MeterPoint", record(fields),
                  "A time signature from a tick on: one point of the meter map (#990).");
}

}  // namespace norva::project
