// Schemas of keys and scales. The project holds no scale when it is chromatic, while commands name
// that case like any other scale.
#include <string_view>
#include <vector>

#include "project/schemas.hpp"
#include "schema/record.hpp"

namespace norva::project {

using namespace schema;

namespace {

std::vector<std::string_view> mode_names() {
    return {"major",   "natural_minor",    "harmonic_minor",   "melodic_minor",
            "dorian",  "phrygian",         "lydian",           "mixolydian",
            "locrian", "major_pentatonic", "minor_pentatonic", "blues"};
}

Schema scale_mode() {
    return define("ScaleMode", enumeration(mode_names()), R"(
        The scales a project can be in (lead's decision on #695). Major is the Ionian mode and
        natural minor the Aeolian one: they are not listed twice.
    )");
}

}  // namespace

Schema scale() {
    const Fields fields = {
        required("root", uint8().between(0, 11), "The tonic's pitch class, 0 (C) to 11 (B)."),
        required("mode", scale_mode(), "The scale built on the tonic."),
    };
    return define("Scale", record(fields), R"(
        A key and a scale: `root` is the pitch class of the tonic (0 = C, 1 = C sharp, … 11 = B),
        `mode` the scale built on it.
    )");
}

Schema scale_kind() {
    std::vector<std::string_view> names = mode_names();
    names.insert(names.begin(), "chromatic");
    return define("ScaleKind", enumeration(names), R"(
        What a command names as the scale (`project.set_scale`, `project.get`): one of the
        scales, or `chromatic` for none (every note of the twelve; the project then holds no
        scale).
    )");
}

Schema key_change() {
    const Fields fields = {
        required(
            "tick", tick(),
            "Where it stands on the timeline, in ticks: after 0, at most [`limits::MAX_TICK`]."),
        optional("scale", scale(), "The key and scale from there; `null` for none."),
    };
    return define("KeyChange", record(fields), R"(
        A key change (#953): from `tick` on (a bar start), the project is in `scale`, `None` being
        no scale (chromatic) like a project without one.
    )");
}

}  // namespace norva::project
