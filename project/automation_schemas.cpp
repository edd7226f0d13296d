// Schemas of an automation lane as the project holds it: a target and points keyed by tick. The
// commands that edit points take them as a list instead.
#include <string_view>

#include "project/schemas.hpp"
#include "schema/record.hpp"

namespace norva::project {

using namespace schema;

namespace {

// JSON keys are text, so a tick that keys a point is written in decimal.
constexpr std::string_view TICK_KEY_PATTERN = R"(^-?\d+$)";

Schema mixer_param() {
    return define("MixerParam", enumeration({"gain", "pan"}), "An automatable mixer parameter.");
}

Schema automation_point() {
    const Fields fields = {
        required("value", number()),
        required("shape", shape()),
    };
    return define("AutomationPoint", open_record(fields),
                  "A value at a tick and the shape of the transition to the next point.");
}

}  // namespace

Schema shape() {
    const Schema shapes = enumeration({"linear", "step", "ease_in", "ease_out", "smooth"});
    return define("Shape", shapes,
                  "The shape of the transition from a point to the next one (#881).");
}

Schema automation_target() {
    const Schema of_device = record({required("device", device_id()), required("param", string())});
    const Schema of_mixer = record({required("param", mixer_param())});
    const Alternatives targets = {
        record({required("device", of_device)})
            .described("A parameter of a device of the same track."),
        record({required("mixer", of_mixer)}).described("A parameter of the track's mixer."),
    };
    return define("AutomationTarget", one_of(targets), "What a lane automates.");
}

Schema automation_lane() {
    const Fields fields = {
        required("target", automation_target()),
        required("points", map_of(TICK_KEY_PATTERN, automation_point()),
                 "Points by tick: at most one point per tick."),
    };
    return define("AutomationLane", record(fields),
                  "A parameter's curve over time, in a track's arrangement.");
}

}  // namespace norva::project
