// The queries of the clip domain. A clip is read without its notes, which can be many and come a
// page at a time.
#include "commands/clip/topics.hpp"
#include "commands/common/paging.hpp"
#include "commands/common/records.hpp"
#include "project/schemas.hpp"

namespace norva::commands {
namespace {

using namespace schema;
using namespace project;

Schema clip_content_info() {
    const Fields midi = {
        required("length", tick(), "Length in ticks."),
        optional("looping", tick_loop(),
                 "The loop `[start, end)` in ticks inside the clip, if one is set."),
        required("note_count", uint32(), "How many notes it holds."),
    };
    const Fields audio = {
        required("media", audio_media(), "The audio file the clip plays."),
        required("start", uint64(), "First frame of the file played."),
        required("frames", uint64(), "Frames played."),
        optional("gain_db", number(), "Clip gain in dB; `null` is silence."),
        optional("looping", frame_loop(),
                 "The loop `[start, end)` in frames of the file, if one is set."),
    };
    const Alternatives kinds = {
        tagged("kind", "midi", midi).described("A MIDI clip: musical time."),
        tagged("kind", "audio", audio).described("An audio clip: a range of a file."),
    };
    return define("ClipContentInfo", one_of(kinds),
                  "What a clip holds, apart from the notes (`clip.notes.list`).");
}

Schema placement_info() {
    const Fields fields = {
        required("id", placement_id(), "The placement's identifier."),
        required("placement", placement(), "The placement: clip, start and span."),
    };
    return define("PlacementInfo", record(fields), "A clip set in a track's arrangement.");
}

Command clip_get() {
    Command command("clip.get", QUERY);
    command.help = R"(
        Read one clip, MIDI or audio, without its notes (`clip.notes.list` pages them): the
        track that holds it, its summary (name, colour, launch-grid slot, kind, length and
        note count of a MIDI clip), its own launch quantization when it has one, its content
        (a MIDI clip's length in ticks, loop and note count; an audio clip's media, range of
        frames, gain in dB with `null` for silence, and loop) and a page of its placements
        in the track's arrangement, in the order of their identifiers. Paged on the
        placements: `offset` (placements to skip, 0 by default) and `limit` (placements to
        return, 1 to 1000, 100 by default; any other limit is refused with `invalid`, never
        clamped); the answer's `page` gives the `total`, the `offset` used and the
        `next_offset` of the next page, `null` after the last one. Refused with `not_found`
        for an unknown clip. A query: changes nothing and never enters the history.
    )";
    command.input = {
        required("clip", clip_id(), "The clip to read."),
        page_offset("Placements"),
        page_limit("Placements"),
    };
    command.output = {
        required("track", track_id(), "The track that holds the clip."),
        required("summary", clip_summary(), "The clip's summary."),
        optional("launch_quantize", quantize(),
                 "Its own launch quantization; `null` follows the project's."),
        required("content", clip_content_info(), "What the clip holds, without the notes."),
        required("placements", list_of(placement_info()),
                 "The placements of this page, in the order of their identifiers."),
        required("page", page_info(), "Where this page sits in the clip's placement list."),
    };
    return command;
}

Command clip_notes_list() {
    Command command("clip.notes.list", QUERY);
    command.help = R"(
        List the notes of a MIDI clip in time order (start, then pitch, then length, then
        the other fields of the note): each note has `start` and `length` in ticks (960 per
        quarter note, from the start of the clip), `pitch` (MIDI key 0 to 127) and
        `velocity` (1 to 127), and its `cents`, `chance` and `repeat` when they are not the
        default. A note is addressed in the edit commands by this whole value. Paged: `offset`
        (notes to skip, 0 by default) and `limit` (notes to return, 1 to 1000, 100 by
        default; any other limit is refused with `invalid`, never clamped); the answer's
        `page` gives the `total`, the `offset` used and the `next_offset` of the next page,
        `null` after the last one. An `offset` past the end gives an empty page. Refused with
        `not_found` for an unknown clip and with `invalid` for an audio clip, which has no
        notes. A query: changes nothing and never enters the history.
    )";
    command.input = {
        required("clip", clip_id(), "The MIDI clip whose notes are listed."),
        page_offset("Notes"),
        page_limit("Notes"),
    };
    command.output = {
        required("notes", list_of(note()), "The notes of this page, in time order."),
        required("page", page_info(), "Where this page sits in the clip's note list."),
    };
    return command;
}

}  // namespace

Commands clip_query_commands() {
    return {
        clip_get(),
        clip_notes_list(),
    };
}

}  // namespace norva::commands
