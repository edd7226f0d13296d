// Schemas of clips, of what they hold and of their placements in the arrangement. All are open:
// the page may keep more in them than the helper knows of.
#include "project/schemas.hpp"
#include "schema/record.hpp"

namespace norva::project {

using namespace schema;

namespace {

Schema span() {
    return define("Span", open_record({}), R"(
        What a placement plays of its clip, a length and an offset: in ticks for a MIDI clip, in
        frames of the file for an audio clip.
    )");
}

}  // namespace

Schema note() {
    const Fields fields = {
        required("start", tick(), "Start in ticks, from the start of the clip."),
        required("pitch", uint8().between(0, 127), "The MIDI key (60 = middle C)."),
        required("length", tick(), "Length in ticks, at least 1."),
        required("velocity", uint8().between(1, 127)),
        defaulted("cents", integer().between(-50, 50).with_default(0), "Fine tuning, in cents."),
        defaulted("chance", uint8().between(0, 100).with_default(100),
                  "How likely the note is to play, in percent."),
        defaulted("repeat", uint8().between(1, 16).with_default(1),
                  "How many times the note is struck."),
    };
    return define("Note", open_record(fields), "One note of a MIDI clip.");
}

Schema audio_media() {
    const Fields fields = {
        required("hash", hash()),
        required("sample_rate", uint32()),
        required("channels", uint16()),
        required("frames", uint64(), "Length of the whole file in frames."),
        required("name", string(), "The file's original name."),
    };
    return define("AudioMedia", open_record(fields), "An audio file, referenced by its blob.");
}

Schema clip() {
    const Fields fields = {
        defaulted("name", string()),
        optional("color", rgb()),
        optional("slot", scene_id(), "The scene of its launch-grid slot, when it sits in one."),
        optional("launch_quantize", quantize(), "Its own launch quantization, when it has one."),
        defaulted("content", open_record({}), "What it holds: MIDI notes, or a range of a file."),
    };
    return define("Clip", open_record(fields), "A clip, MIDI or audio, as the project holds it.");
}

Schema placement() {
    const Fields fields = {
        required("clip", clip_id()),
        required("start", tick()),
        required("span", span()),
    };
    return define("Placement", open_record(fields), "A clip set in the arrangement.");
}

}  // namespace norva::project
