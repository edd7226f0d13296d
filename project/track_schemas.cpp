// Schemas of a track as the project holds it, which `track.restore` carries whole, and of the
// colour and mixer that other records share with it.
#include "project/schemas.hpp"
#include "schema/record.hpp"

namespace norva::project {

using namespace schema;

namespace {

Schema output() {
    return define(
        "Output", enumeration({"master"}),
        "Where a track's signal goes. Only the master in the MVP; groups and returns later.");
}

}  // namespace

Schema rgb_text() {
    return string().matching("^#[0-9a-fA-F]{6}$");
}

Schema rgb() {
    return define("Rgb", rgb_text(), "A colour, written #rrggbb.");
}

Schema track_kind() {
    const Alternatives kinds = {
        constant("midi", "MIDI clips, played by the track's instrument."),
        constant("audio", "Audio clips, played by the clip player ([`CLIP_PLAYER`])."),
    };
    return define("TrackKind", one_of(kinds), "What a track's clips hold.");
}

Schema mixer() {
    const Fields fields = {
        optional("gain_db", number(), "Gain in dB; `-inf` (silence) is written `null`."),
        required("pan", number(), "Pan from -1 (left) to 1 (right)."),
        required("mute", boolean()),
    };
    return define("Mixer", record(fields), "The gain, pan and mute of a track or of the master.");
}

Schema track() {
    const Fields fields = {
        required("name", string()),
        optional("color", rgb()),
        optional("height", uint16(), R"(
            The height of the track's row in the arrangement, in pixels, from
            [`MIN_TRACK_HEIGHT`] to [`MAX_TRACK_HEIGHT`] (#490). `None` is the page's default
            height (its density's). A presentation choice that belongs to the project, so that a
            producer finds it again on reopening: never read by the engine. Not written when `None`.
        )"),
        required("order", order_key()),
        required("kind", track_kind()),
        required("mixer", mixer()),
        required("output", output()),
        required("devices", map_by_id(device()), R"(
            The chain: at most one instrument, first, then effects, ordered by
            [`Device::order`].
        )"),
        required("clips", map_by_id(clip())),
        required("placements", map_by_id(placement()), "This track's arrangement."),
        required("automation", map_by_id(automation_lane())),
    };
    return define("Track", record(fields),
                  "A track: its chain of devices, its clips, its arrangement and its automation.");
}

}  // namespace norva::project
