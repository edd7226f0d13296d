// Commands that create, order, name and read tracks, and that change a track's instrument. Its
// volume, pan, mute and solo belong to the mixer domain.
#include "commands/common/paging.hpp"
#include "commands/common/records.hpp"
#include "commands/domains.hpp"
#include "project/schemas.hpp"

namespace norva::commands {
namespace {

using namespace schema;
using namespace project;

Schema row_height() {
    return make_nullable(integer().between(28, 176));
}

Schema track_summary() {
    const Fields fields = {
        required("id", track_id(), "The track's identifier."),
        required("name", string(), "The track's name."),
        optional("color", rgb(), "`#rrggbb`, or `null` for the default colour."),
        optional("height", uint16(),
                 "The height of the track's row in the arrangement, in pixels, or `null` for the "
                 "default."),
        required("kind", track_kind(), "`midi` (MIDI clips played by the instrument) or `audio`."),
        required("mixer", mixer(), "Gain in dB (`null` is silence), pan from -1 to 1 and mute."),
        required("solo", boolean(), "Whether the track is soloed (session state)."),
        required("armed", boolean(), "Whether the track is armed for recording (session state)."),
        required("folded", boolean(),
                 "Whether the track is folded to one line in the arrangement (session state)."),
        required("device_count", uint32(), "How many devices its chain holds."),
        required("clip_count", uint32(), "How many clips it holds."),
    };
    return define("TrackSummary", record(fields), "A track in a list.");
}

Command track_create() {
    Command command("track.create", UNDOABLE_EDIT);
    command.help = R"(
        Create a track at the end of the list: `kind` is `midi` or `audio`. A MIDI track
        plays `instrument`, the type id of a built-in instrument (`norva.osc_synth`, the
        default); an audio track plays the clip player and takes no `instrument`. `name`
        is optional (trimmed, at most 200 characters; empty by default) and so is `color`
        (`#rrggbb`; by default the first of the sixteen palette hues no track has yet, stored
        with the track so that it never changes when other tracks move). Refused \
        with `limit` only at the project's safety limit of tracks.
        Undo: `track.delete`.
    )";
    command.input = {
        required("kind", track_kind()),
        optional("instrument", string()),
        optional("name", string()),
        optional("color", rgb()),
    };
    command.output = {
        required("track", track_id(), "The track created."),
        required("device", device_id(),
                 "Its instrument: the chosen one, or the clip player of an audio track."),
    };
    return command;
}

Command track_delete() {
    Command command("track.delete", UNDOABLE_EDIT);
    command.help = R"(
        Delete a track with its devices, clips, placements and automation. The selection,
        the solo, the arming, the monitoring and the fold of the track are cleared (session
        state, not restored by undo: an undone delete brings the track back unarmed). The devices of
        other tracks whose detection listened to it (`device.set_sidechain`) go back to their
        own track, listed in `sidechains`. Undo: `track.restore` brings the whole track back
        with its identifiers and position, and those devices listening to it again.
    )";
    command.input = {required("track", track_id())};
    command.output = {
        required("devices", uint32(), "How many devices were removed with the track."),
        required("clips", uint32(), "How many clips were removed with the track."),
        required(
            "sidechains", list_of(device_id()),
            "The devices of other tracks that listened to it and now listen to their own track."),
    };
    return command;
}

Command track_restore() {
    Command command("track.restore", UNDOABLE_EDIT);
    command.help = R"(
        Bring a deleted track back with its identifier, as `track.delete` removed it: the
        inverse of a delete. `snapshot` is the whole track: its order key, mixer,
        devices (a built-in device lacking parameters its type declares gets them at their
        defaults), clips, placements and automation. Refused when the track's identifier or
        any identifier inside it is already in use, at the safety limit of tracks, or when
        the snapshot is not a valid track of the project. `listeners` are devices of other
        tracks that listen to it again once it is back (what `track.delete` set back to their
        own track; absent: none): each must exist on another track and listen to its own, and
        the project stay valid (no loop, the safety limit of sources), or nothing changes.
        Undo: `track.delete`.
    )";
    command.input = {
        required("track", track_id()),
        required("snapshot", track()),
        defaulted("listeners", list_of(device_id()), "The devices that listen to the track again."),
    };
    return command;
}

Command track_rename() {
    Command command("track.rename", UNDOABLE_EDIT);
    command.help = R"(
        Rename a track. The name is trimmed, at most 200 characters; an empty name clears
        it. Undo: rename it back.
    )";
    command.input = {
        required("track", track_id()),
        required("name", string()),
    };
    command.output = {required("previous", string(), "The name before the command.")};
    return command;
}

Command track_set_color() {
    Command command("track.set_color", UNDOABLE_EDIT);
    command.help = R"(
        Set the colour of a track, `#rrggbb`, or `null` for none (the page then shows the hue of the
        track's position, which moves with the order: prefer a colour). Undo: set the previous
        colour back.
    )";
    command.input = {
        required("track", track_id()),
        required("color", nullable(rgb_text()),
                 "Required: `null` clears the colour, a missing field is an error."),
    };
    command.output = {optional("previous", rgb(), "The colour before the command.")};
    return command;
}

Command track_set_height() {
    Command command("track.set_height", UNDOABLE_EDIT);
    command.help = R"(
        Set the height of a track's row in the arrangement, in pixels from 28 to 176, or `null`
        for the default height (the one of the page's density). The height is kept with the
        project, so a producer finds it again on reopening; it changes nothing to the sound.
        Refused with `invalid` outside 28 to 176 (never clamped). Undo: set the previous height
        back.
    )";
    command.input = {
        required("track", track_id()),
        required("height", row_height(),
                 "Required: `null` is the default height, a missing field is an error."),
    };
    command.output = {
        optional("previous", uint16(), "The height before the command, `null` for the default."),
    };
    return command;
}

Command track_move() {
    Command command("track.move", UNDOABLE_EDIT);
    command.help = R"(
        Move a track to `index` in the list of tracks, 0 first; an index past the end
        means last. Refused with `invalid` when the tracks around that position share an
        order key (a merge made them equal), since none fits between them. Undo: \
        `track.restore_order` puts the exact previous order key back.
    )";
    command.input = {
        required("track", track_id()),
        required("index", uint32()),
    };
    command.output = {
        required("previous_index", uint32(), "The track's index before the command."),
    };
    return command;
}

Command track_restore_order() {
    Command command("track.restore_order", UNDOABLE_EDIT);
    command.help = R"(
        Put a track back under an exact order key: the inverse of `track.move`, which
        takes an index. Refused when the key is not a valid order key (checked on read).
        Undo: set the key before this command back.
    )";
    command.input = {
        required("track", track_id()),
        required("order", order_key()),
    };
    return command;
}

Command track_set_instrument() {
    Command command("track.set_instrument", UNDOABLE_EDIT);
    command.help = R"(
        Replace a MIDI track's instrument by another instrument of the registry: `instrument`
        is the type id of a built-in instrument (`norva.osc_synth`, `norva.drums`). The new
        device starts at its default settings under a new identifier and takes the old
        one's place first in the chain; the effects stay. The old instrument's settings are
        lost unless undone. Choosing the instrument the track already plays changes
        nothing. The automation lanes that target the old instrument go with it (lead's
        decision on #380; the output counts them in `removed_lanes`, so that the interface
        can say so) and come back with it on undo, in the same history entry. Refused on an
        audio track (it plays the clip player) and for a type that is not an instrument.
        Undo: `track.restore_instrument` brings the old instrument back with its
        identifier, settings and lanes.
    )";
    command.input = {
        required("track", track_id()),
        required("instrument", string()),
    };
    command.output = {
        required("device", device_id(), "The track's instrument after the command."),
        required("previous", device_id(), "Its instrument before the command."),
        required("removed_lanes", uint32(),
                 "How many automation lanes of the old instrument were removed with it."),
    };
    return command;
}

Command track_restore_instrument() {
    Command command("track.restore_instrument", UNDOABLE_EDIT);
    command.help = R"(
        Swap a track's instrument for a device taken out earlier: the inverse of
        `track.set_instrument`. `current` is the instrument in the track now, replaced by
        `snapshot` under the identifier `device`. Refused when `device` is already in use,
        when `current` is not the track's instrument, or when the snapshot is not an
        instrument that fits the track (a built-in device must be one of the registry; a
        module device is taken as it is; one lacking parameters its type declares gets them
        at their defaults). The lanes that target `current` are removed with
        it; `lanes` (absent: none) are the lanes that targeted the instrument put back, as
        `track.set_instrument` took them out: each must target the restored instrument and
        a parameter it has, under an identifier not in use. Undo: the same swap the other
        way, which takes `lanes` out again and brings the lanes of `current` back.
    )";
    command.input = {
        required("track", track_id()),
        required("current", device_id()),
        required("device", device_id()),
        required("snapshot", device()),
        defaulted("lanes", map_by_id(automation_lane()),
                  "The automation lanes of the instrument put back, by identifier."),
    };
    return command;
}

Command track_arm() {
    Command command("track.arm", LIVE);
    command.help = R"(
        Arm or disarm a track: live input (`live.input_note_on`, the keyboard and MIDI
        controllers) reaches the armed tracks as well as the selected one, and recording
        captures them. Session state: not undoable, not in the history, not saved with
        the project. Refused with `not_found` for a track that does not exist, except to
        disarm a track deleted since.
    )";
    command.input = {
        required("track", track_id()),
        required("armed", boolean()),
    };
    command.output = {
        required("previous", boolean(), "Whether the track was armed before the command."),
    };
    return command;
}

Command track_set_monitor() {
    Command command("track.set_monitor", LIVE);
    command.help = R"(
        Monitor or stop monitoring a track's live input through its chain. Session
        state: not undoable, not in the history, not saved with the project. A MIDI
        track's instrument sounds what is played whatever this says; it matters for the
        audio input. Refused with `not_found` for a track that does not exist, except to
        stop monitoring a track deleted since.
    )";
    command.input = {
        required("track", track_id()),
        required("monitor", boolean()),
    };
    command.output = {
        required("previous", boolean(), "Whether the track was monitored before the command."),
    };
    return command;
}

Command track_duplicate() {
    Command command("track.duplicate", UNDOABLE_EDIT);
    command.help = R"(
        Duplicate a track right after the source (after any track that shares its order
        key), with new identifiers for the track, its
        devices, clips, placements and automation lanes. The clips are new, independent
        clips with the same content and the same names.
        `name` is optional (trimmed, at most 200
        characters): the copy has the source's name and colour by default
        (recolour it with `track.set_color`). The copy is never muted
        (volume and pan are copied); solo and arming are session state of the source and
        are not copied. Refused with `limit` at
        the safety limit of tracks, notes or automation points. Undo: `track.delete` of
        the copy.
    )";
    command.input = {
        required("track", track_id()),
        optional("name", string()),
    };
    command.output = {required("track", track_id(), "The new track.")};
    return command;
}

Command track_list() {
    Command command("track.list", QUERY);
    command.help = R"(
        List the tracks in display order (the order of the arrangement and the mixer), each
        with its name, colour, kind (`midi` or `audio`), mixer (gain in dB, `null` is
        silence; pan; mute), solo and arming (session state) and how many devices and clips
        it holds. Paged: `offset` (tracks to skip, 0 by default) and `limit` (tracks to
        return, 1 to 1000, 100 by default; any other limit is refused with `invalid`, never
        clamped); the answer's `page` gives the `total`, the `offset` used and the
        `next_offset` of the next page, `null` after the last one. An `offset` past the end
        gives an empty page. A query: changes nothing and never enters the history.
    )";
    command.input = {
        page_offset("Tracks"),
        page_limit("Tracks"),
    };
    command.output = {
        required("tracks", list_of(track_summary()), "The tracks of this page, in display order."),
        required("page", page_info(), "Where this page sits in the list."),
    };
    return command;
}

Command track_get() {
    Command command("track.get", QUERY);
    command.help = R"(
        Read one track: its summary, its whole device chain in order (each device with its
        source, role, bypass state, English name and parameter values; the chain is bounded
        by the project's safety limit), a page of its clips (in the order of their
        identifiers, which is creation order) and how many arrangement placements and
        automation lanes it has (`clip.get` lists a clip's placements, `automation.lane.list`
        the lanes). Paged on the clips: `offset` (clips to skip, 0 by default) and `limit`
        (clips to return, 1 to 1000, 100 by default; any other limit is refused with
        `invalid`, never clamped); the answer's `page` gives the `total`, the `offset` used
        and the `next_offset` of the next page, `null` after the last one. Refused with
        `not_found` for an unknown track. A query: changes nothing and never enters the
        history.
    )";
    command.input = {
        required("track", track_id(), "The track to read."),
        page_offset("Clips"),
        page_limit("Clips"),
    };
    command.output = {
        required("track", track_summary(), "The track's summary."),
        required("devices", list_of(device_summary()), "Its device chain, in order."),
        required("clips", list_of(clip_summary()), "The clips of this page."),
        required("page", page_info(), "Where this page of clips sits in the track's clip list."),
        required("placement_count", uint32(), "How many arrangement placements the track has."),
        required("lane_count", uint32(), "How many automation lanes the track has."),
    };
    return command;
}

}  // namespace

Commands track_commands() {
    return {
        track_create(),
        track_delete(),
        track_restore(),
        track_rename(),
        track_set_color(),
        track_set_height(),
        track_move(),
        track_restore_order(),
        track_set_instrument(),
        track_restore_instrument(),
        track_arm(),
        track_set_monitor(),
        track_duplicate(),
        track_list(),
        track_get(),
    };
}

}  // namespace norva::commands
