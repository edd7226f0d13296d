// The snapshots with which an undo brings a clip back, the summaries that queries list, and the
// automation point.
#include "commands/common/records.hpp"

#include "project/schemas.hpp"
#include "schema/record.hpp"

namespace norva::commands {

using namespace schema;
using namespace project;

namespace {

// The fields that a MIDI and an audio clip snapshot share, before what the clip holds.
Fields snapshot_of(const Fields& content) {
    Fields fields = {
        required("name", string()),
        optional("color", rgb()),
        optional("slot", scene_id(), "The scene of its launch-grid slot, when it sits in one."),
        optional("launch_quantize", quantize(),
                 "A per-clip launch quantization, when one was set (the MVP never sets one)."),
    };
    fields.insert(fields.end(), content.begin(), content.end());
    return fields;
}

}  // namespace

Schema clip_snapshot() {
    const Fields fields = snapshot_of({
        required("length", tick(), "Length in ticks."),
        optional("looping", tick_loop()),
        required("notes", list_of(note())),
    });
    return define("ClipSnapshot", record(fields),
                  "A MIDI clip as `clip.restore` brings it back (everything but its identifier).");
}

Schema audio_clip_snapshot() {
    const Fields fields = snapshot_of({
        required("media", audio_media(), "The audio file it plays, with its metadata."),
        required("start", uint64(), "First frame of the file the clip plays."),
        required("frames", uint64(), "How many frames it plays."),
        optional("gain_db", number(), "Clip gain in dB; `null` for silence."),
        optional("looping", frame_loop(), "Loop in frames, relative to `start`."),
    });
    return define(
        "AudioClipSnapshot", record(fields),
        "An audio clip as `clip.restore_audio` brings it back (everything but its identifier).");
}

Schema placement_snapshot() {
    const Fields fields = {
        required("id", placement_id()),
        required("start", tick(), "Start in the arrangement, in ticks."),
        required("length", tick(), "Length on the timeline, in ticks."),
        required("offset", tick(),
                 "Where in the clip the placement starts, in ticks, before the clip's length."),
    };
    return define("PlacementSnapshot", record(fields), R"(
        A placement of a MIDI clip, with its identifier, as `clip.restore` brings it back. It
        belongs to the clip restored: a snapshot cannot place another clip.
    )");
}

Schema clip_summary() {
    const Fields fields = {
        required("id", clip_id(), "The clip's identifier."),
        required("name", string(), "The clip's name."),
        optional("color", rgb(), "The clip's colour, `#rrggbb`, or `null`."),
        optional("slot", scene_id(), R"(
            The scene of the launch-grid slot the clip sits in, or `null` when it only lives
            in the arrangement.
        )"),
        required("kind", track_kind(), "`midi` or `audio`, as its track."),
        optional("length", tick(), R"(
            The length in ticks (960 per quarter note) of a MIDI clip; `null` for an audio clip
            (its length depends on the tempo).
        )"),
        optional("note_count", uint32(),
                 "How many notes a MIDI clip holds; `null` for an audio clip."),
        optional("media_missing", boolean(), R"(
            For an audio clip, whether its file was missing from the project's folder when the
            project was opened ("média absent": the clip stays in the project, silent); `null`
            for a MIDI clip.
        )"),
    };
    return define("ClipSummary", record(fields), "A clip in a list.");
}

Schema device_summary() {
    const Fields fields = {
        required("id", device_id(), "The device's identifier."),
        required("role", device_role(), "`instrument` or `effect`."),
        required("enabled", boolean(), "`false` when the device is bypassed."),
        required("source", device_source(),
                 "Where the device comes from: a built-in kind (`norva.osc_synth`) or a module."),
        optional("name", string(),
                 "The device's English name; `null` for a module and for the clip player."),
        optional(
            "sidechain", track_id(),
            "The track its detection listens to (`device.set_sidechain`); `null` for its own."),
    };
    return define("DeviceSummary", record(fields), "A device of a chain.");
}

Schema point() {
    const Fields fields = {
        required("tick", tick(), "Position in ticks, 0 to 2^40."),
        required("value", number(), "The value, in the parameter's unit; rounded to its step."),
        defaulted("shape", shape().with_default("linear"), R"(
            The transition from this point to the next: `linear` (default), `step`, `ease_in`,
            `ease_out` or `smooth`. `linear`
            is a straight line along the parameter's knob (in its unit, or in the logarithm of the
            value for a parameter of logarithmic scale such as a frequency: an even sweep on the
            knob), except for a volume (`gain`) lane, where
            it is a straight line along the travel of the mixer's fader, the same law as the
            lane's axis (-96 dB, silence, at the bottom, 0 dB at 78 % of the travel, +6 dB at the
            top): a fade from 0 dB to -96 dB goes down like a fader pulled at constant speed, and
            half way is -21 dB, neither -6 dB (amplitude) nor -48 dB (dB). `step` holds the value.
            `ease_in` (slow, then fast: a filter that opens into a drop), `ease_out` (fast, then
            slow: a fall that settles) and `smooth` (an S, slow at both ends: a crossfade) follow
            the same line as `linear`, warped in time: at progress `t` of the segment they are
            where the line is at `t²`, `t (2 − t)` and `t² (3 − 2t)`; half way, a quarter, three
            quarters and half of the way.
        )"),
    };
    return define("Point", record(fields),
                  "A point of a lane, as the commands take and return it.");
}

}  // namespace norva::commands
