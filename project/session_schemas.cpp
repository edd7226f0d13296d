// Schemas of the session's grids: how gestures snap and how a take is quantized. The session is
// kept beside the project and never enters its history.
#include "project/schemas.hpp"
#include "schema/record.hpp"

namespace norva::project {

using namespace schema;

Schema snap_setting() {
    const Alternatives settings = {
        enumeration({"half-bar", "beat", "half-beat", "quarter-beat"}),
        constant("off", "No snapping."),
        constant("auto",
                 "The finest line the ruler shows at this zoom: finer as the view zooms in."),
        constant("bar", "A bar of the time signature in force, like the settings below."),
        constant("eighth-triplet", "A quarter note in three (the piano roll only)."),
        constant("sixteenth-triplet", "A quarter note in six (the piano roll only)."),
    };
    return define("SnapSetting", one_of(settings),
                  "How a gesture on a timeline snaps, in the arrangement or the piano roll.");
}

Schema snap_settings() {
    const Fields fields = {
        defaulted(
            "arrangement", snap_setting().with_default("auto"),
            "The arrangement's: clips, automation points, markers, the loop. Never a triplet."),
        defaulted("piano_roll", snap_setting().with_default("auto"),
                  "The piano roll's: notes and the clip's loop."),
    };
    return define("SnapSettings", record(fields),
                  "The snapping of the two views that draw in time, each its own.");
}

Schema input_grid() {
    const Alternatives grids = {
        enumeration({"quarter", "eighth", "sixteenth", "thirty-second", "eighth-triplet",
                     "sixteenth-triplet"}),
        constant("none", "The notes stay as played."),
    };
    return define("InputGrid", one_of(grids), R"(
        The grids a take can be quantized to on input: the ones of the piano roll's quantize
        field (`clip.notes.quantize`), plus none.
    )");
}

}  // namespace norva::project
