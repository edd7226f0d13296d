// The gains that the mixer, the metronome and audio clips take, and the levels that the meters and
// the offline renders answer with.
#include "commands/common/levels.hpp"

#include "project/schemas.hpp"
#include "schema/record.hpp"

namespace norva::commands {

using namespace schema;
using namespace project;

namespace {

constexpr double LOWEST_GAIN_DB = -96.0;
constexpr double HIGHEST_GAIN_DB = 6.0;

Schema gain() {
    return decibels().between(LOWEST_GAIN_DB, HIGHEST_GAIN_DB);
}

}  // namespace

Schema decibels() {
    return make_nullable(number());
}

Schema required_gain() {
    return gain().described("Required: `null` is silence, a missing field is an error.");
}

Schema optional_gain() {
    return gain().described("The level in dB; `null` is silence; missing leaves it as it is.");
}

Schema level() {
    const Fields fields = {
        required("peak_db", decibels(), "The largest sample of either channel, in dBFS."),
        required("rms_db", decibels(), "The root mean square of both channels, in dBFS."),
    };
    return define("Level", record(fields), "A level in dBFS; `null` is silence.");
}

Schema track_level() {
    const Schema dbfs = decibels().described(
        "A level in dBFS (0 is full scale, above 0 is over); `null` is silence.");
    const Fields fields = {
        required("track", track_id()),
        required("name", string()),
        required("peak_db", dbfs),
        required("rms_db", dbfs),
    };
    return define("TrackLevel", record(fields), "The level of a track.");
}

}  // namespace norva::commands
