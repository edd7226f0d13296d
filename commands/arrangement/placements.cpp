// Commands that put clips on the timeline and that move, resize, split, copy and delete their
// placements. `arrangement.restore` undoes every one of them.
#include "commands/arrangement/topics.hpp"
#include "project/schemas.hpp"

namespace norva::commands {
namespace {

using namespace schema;
using namespace project;

Schema if_occupied() {
    const Alternatives choices = {
        constant("replace",
                 "The placements put down win: what they cover is carved (a drag, the default)."),
        constant(
            "refuse",
            "Nothing is carved: the command is refused when a placement would land on another."),
        constant("skip", R"(
            `arrangement.move_to_track` only (the others refuse it): the \
            move goes on to the next track, in the direction
            of the move, where every placement fits; refused when none does. Nothing is carved.
        )"),
    };
    return define("IfOccupied", one_of(choices), R"(
        What an arrangement command that puts placements down does when they land on others
        (#805): `arrangement.place`, `place_from_slot`, `move`, `move_to_track`, `duplicate` and
        `repeat`.
    )");
}

Schema edge() {
    const Alternatives edges = {
        constant("start", R"(
            The left edge: the end stays where it is, the placement shows the clip from
            further on (or earlier).
        )"),
        constant("end", "The right edge: the start and the offset stay."),
    };
    return define("Edge", one_of(edges),
                  "The edge of a placement that `arrangement.resize` moves.");
}

Schema track_move() {
    const Fields fields = {
        required("placement", placement_id()),
        required("track", track_id(),
                 "The track the placement ends in, of its kind (MIDI or audio); its own track "
                 "leaves it where it is."),
    };
    return define("TrackMove", record(fields),
                  "One placement and the MIDI track it moves to (`arrangement.move_to_track`).");
}

Field overwritten() {
    return required("overwritten", uint32(), "How many other placements were carved.");
}

Command arrangement_place() {
    Command command("arrangement.place", UNDOABLE_EDIT);
    command.help = R"(
        Put a clip of the track in the arrangement, as a new placement of the same clip
        (a linked clip: editing the clip changes every placement of it); a clip of the
        track's pool, with no placement and no slot, comes back this way (#473). A clip that
        sits in the launch grid is refused (founder's decision 11): copying or linking it is
        `arrangement.place_from_slot`. `start` is in ticks; `offset` (default 0, before the
        clip's length) is where in the clip the placement starts; `length` (default: what
        is left of the clip after `offset`) is its length on the timeline, which may exceed
        the clip: the clip repeats, its loop when it has one, the whole clip when it has
        none. The new placement wins on overlap: the other placements of the track that it
        covers are removed, shortened, trimmed at the front or split, and `overwritten` in
        the output counts them. An audio clip of an audio track is placed whole, from its
        first frame, its end computed from its frames at the project's tempo, so `length` and
        `offset` are refused (`arrangement.resize` shortens it); it wins on overlap the same
        way, the placements it covers cut in whole frames. For either kind of clip, a span
        outside `[0, 2^40]` ticks is refused. With `if_occupied: refuse` (default `replace`)
        the command is refused, and nothing changes, when the placement would land on another;
        `skip` is refused. With `copy` true (default false) the placement plays an independent
        copy of the clip (an audio clip: the same file, range, gain and loop) instead of the
        clip itself: a new clip of the same track, not in the launch grid, named like the source
        with the first free number after it ("Hook 2"), placed once at `start` for the clip's
        own length, whatever the lengths of the source's placements; `clip` in the output names
        it. One history entry. Undo: `arrangement.restore`, which removes the placement and the
        copy.
    )";
    command.input = {
        required("clip", clip_id()),
        required("start", tick()),
        optional("length", tick()),
        optional("offset", tick()),
        defaulted("if_occupied", if_occupied()),
        defaulted("copy", boolean().with_default(false)),
    };
    command.output = {
        required("placement", placement_id(), "The new placement."),
        overwritten(),
        optional("clip", clip_id(), "The clip made by `copy: true`."),
    };
    return command;
}

Command arrangement_move() {
    Command command("arrangement.move", UNDOABLE_EDIT);
    command.help = R"(
        Move placements in time, all by the same number of ticks (`by`, negative moves
        them earlier), in one command: a drag of a selection is one history entry. Each
        placement stays in its own track and keeps its length and offset (an audio
        one its frames, so its length in ticks at the project's tempo). The moved
        placements win on overlap (the placements of the track that they cover are
        carved, `overwritten` counts them); they may move onto each other's old place.
        Refused when one would start before tick 0 or end past 2^40, or when the list is
        empty, names a placement twice or an unknown one. A move by 0 changes nothing. With
        `if_occupied: refuse` (default `replace`) it is also refused, and nothing changes, when
        a moved placement would land on one that does not move; `skip` is refused, since a move
        in time has no other place to go. Undo: `arrangement.restore`.
    )";
    command.input = {
        required("placements", list_of(placement_id())),
        required("by", tick()),
        defaulted("if_occupied", if_occupied()),
    };
    command.output = {overwritten()};
    return command;
}

Command arrangement_move_to_track() {
    Command command("arrangement.move_to_track", UNDOABLE_EDIT);
    command.help = R"(
        Move placements to other tracks of their kind (a MIDI placement to a MIDI track, an
        audio one to an audio track), in one command and one history entry, and
        optionally in time too (`by` ticks, default 0, negative is earlier). `moves` pairs
        each placement with the track it ends in (its own track keeps it there): a selection
        of several tracks can move one track down together, each clip to its own target. The
        clip of a moved placement goes with it: the target track gets a copy of the clip,
        one copy per source clip and target track, so placements that were linked and move
        together stay linked; the copy has the same name, colour, length, loop and notes, or
        for an audio clip the same file, range, gain and loop, and is not in the launch grid.
        A source clip left with no placement and no grid slot is removed from its track; a
        clip in the grid, or one still placed elsewhere, stays. The moved placements get new
        identifiers in another track (`placements` in the output, in the order of `moves`) and
        keep their length and offset; they win on overlap in the target (the placements they
        cover are carved, `overwritten` counts them). Refused when `moves` is empty, names a
        placement twice or an unknown one, names an unknown track or one of the other kind,
        when one would start before tick 0 or end past 2^40, or on a limit. `if_occupied`
        (default `replace`) says what a placement that lands on another does: `refuse` refuses
        the whole command and carves nothing; `skip` moves on to the next track in the same
        direction where every placement fits (the tracks of another kind are passed over) and
        refuses when none does; `skip` needs the same shift of tracks for every move, and the
        moves give the first shift to try. Nothing moves, and no history entry is made, when
        every placement stays in its track and `by` is 0. Undo: `arrangement.restore`, which
        puts the placements and the removed clips back with their identifiers and removes the
        copies.
    )";
    command.input = {
        required("moves", list_of(track_move())),
        optional("by", tick()),
        defaulted("if_occupied", if_occupied()),
    };
    command.output = {
        required("placements", list_of(placement_id()),
                 "The placements after the move, in the order of `moves`."),
        overwritten(),
    };
    return command;
}

Command arrangement_resize() {
    Command command("arrangement.resize", UNDOABLE_EDIT);
    command.help = R"(
        Move one edge of a placement to the timeline tick `to`. `edge: end` changes the
        length; the end must stay after the start. `edge: start` moves the start with the
        end fixed, and the offset follows so the content does not slide: shortening from
        the left cuts the beginning of the clip (through the clip's loop); growing to the
        left shows earlier content and is refused beyond the clip's start (offset 0). An
        audio placement is resized in whole frames and stays inside its clip: its end stops
        at the clip's last frame and its start at the clip's first (offset 0) instead of
        being refused, unless the clip has a loop (`clip.audio.set_loop`); then the end goes
        where it is asked and the placement plays on round the loop, the start of the clip
        once and then the loop, as the launch grid plays it. Its end is kept when its start
        moves (at most a tick earlier, the frames being whole). The resized placement wins
        on overlap (the others it now covers are carved, `overwritten` counts them); with
        `if_occupied: refuse` (default `replace`) the command is refused, and nothing changes,
        when it would carve another; `skip` is refused. Moving the edge where it is changes
        nothing, except that an empty clip that is not as long as its placement is brought to
        it. A MIDI clip with no note and no loop, in no launch slot and played by this placement
        alone takes the new length with the placement when the end moves (the placement and
        the clip change together); a clip with notes or several placements is left alone: the
        placement loops or cuts its content. Undo: `arrangement.restore`; for a clip that
        followed, a resize that gives the placement and the clip their lengths back.
    )";
    command.input = {
        required("placement", placement_id()),
        required("edge", edge()),
        required("to", tick()),
        defaulted("if_occupied", if_occupied()),
    };
    command.output = {overwritten()};
    return command;
}

Command arrangement_split() {
    Command command("arrangement.split", UNDOABLE_EDIT);
    command.help = R"(
        Split a placement in two at the timeline tick `at`, strictly inside it: the left
        part keeps the identifier, the right part is a new placement (the same clip, so
        linked) that plays on from where the left one stops (round the clip's loop, or round
        the whole clip when it has none). An audio placement is split in whole frames (the
        frames that play before `at` on the left); refused when a part would hold not even
        one frame. Undo: `arrangement.restore`.
    )";
    command.input = {
        required("placement", placement_id()),
        required("at", tick()),
    };
    command.output = {required("placement", placement_id(), "The right part.")};
    return command;
}

Command arrangement_delete() {
    Command command("arrangement.delete", UNDOABLE_EDIT);
    command.help = R"(
        Delete placements, in one command, MIDI or audio ones. Their clips stay in their
        tracks, even one that loses its last placement and sits in no grid slot: it stays in
        the track's pool (an audio clip keeps its file; `arrangement.place` puts a clip back,
        MIDI or audio; `clip.delete` deletes a clip). Refused when the
        list is empty, names a placement twice or an unknown one. Undo:
        `arrangement.restore`.
    )";
    command.input = {required("placements", list_of(placement_id()))};
    command.output = {required("deleted", uint32(), "How many placements were deleted.")};
    return command;
}

Command arrangement_duplicate() {
    Command command("arrangement.duplicate", UNDOABLE_EDIT);
    command.help = R"(
        Copy placements, in one command. The copies start `by` ticks after the originals
        (default: right after the selection, one selection length later; negative copies
        earlier). By default each copy is independent: a new clip, a copy of the source (same
        name, colour, length, loop and notes, or for an audio clip the same file, range, gain
        and loop: the file is not copied), not in the launch grid, one per distinct source
        clip, so placements that were linked stay linked among the copies and editing a copy
        never changes the original (founder's decision 11). With `linked` true the copies are
        new placements of the same clips. The copies win on overlap (`overwritten` counts the
        placements they carved). Refused when the list is empty, names a placement twice or
        an unknown one, or when a copy would leave the timeline. With `if_occupied: refuse`
        (default `replace`) it is also refused, and nothing changes, when a copy would land
        on a placement; `skip` is refused, since a copy has no other place to go. Undo:
        `arrangement.restore`, which removes the copies and the clips created.
    )";
    command.input = {
        required("placements", list_of(placement_id())),
        defaulted("linked", boolean().with_default(false)),
        optional("by", tick()),
        defaulted("if_occupied", if_occupied()),
    };
    command.output = {
        required("placements", list_of(placement_id()),
                 "The new placements, in the order of the list."),
        required("clips", list_of(clip_id()), "The clips created (none when `linked`)."),
        overwritten(),
    };
    return command;
}

Command arrangement_repeat() {
    Command command("arrangement.repeat", UNDOABLE_EDIT);
    command.help = R"(
        Repeat one placement end to end up to the timeline tick `until` (#555): linked
        copies, new placements of the same clip, each as long as the placement and with
        its offset, the first starting where the placement ends, the next where the last
        ends; the one that would pass `until` is shortened to stop exactly there (an audio
        one at the last whole frame before it). To fill up to the end of bar N, give the tick
        where bar N ends. The copies win on overlap (`overwritten` counts the placements they
        carved). Refused when the placement is unknown, when `until` is not after the end of the
        placement or passes 2^40, or when the copies would pass the limit of placements. With
        `if_occupied: refuse` (default `replace`) it is also refused, and nothing changes, when
        the copies would land on another placement; `skip` is refused. One history entry. Undo:
        `arrangement.restore`, which removes the copies and brings back what they carved.
    )";
    command.input = {
        required("placement", placement_id()),
        required("until", tick()),
        defaulted("if_occupied", if_occupied()),
    };
    command.output = {
        required("placements", list_of(placement_id()), "The new placements, in time order."),
        overwritten(),
    };
    return command;
}

Command arrangement_place_from_slot() {
    Command command("arrangement.place_from_slot", UNDOABLE_EDIT);
    command.help = R"(
        Put a clip of the launch grid in the arrangement, on its own track, as a
        placement at the timeline tick `start` that plays the whole clip once (offset 0,
        the clip's length; an audio clip's frames from its first). By default the placement
        plays an independent copy: a new clip, a copy of the grid clip (same name, colour,
        length, loop and notes, or the same file, range, gain and loop), not in the launch grid,
        so editing one never changes the other (founder's decision 11). With `linked` true the
        placement references the grid clip itself: editing the clip in the grid changes what the
        arrangement plays. The placement wins on overlap (`overwritten` counts the placements
        it carved). Refused for a clip that is not in the launch grid (use `arrangement.place`
        or `arrangement.duplicate`), or when the clip would leave the timeline. With
        `if_occupied: refuse` (default `replace`) it is also refused, and nothing changes, when
        the placement would land on another; `skip` is refused. Undo: `arrangement.restore`,
        which removes the placement and the copy.
    )";
    command.input = {
        required("clip", clip_id()),
        required("start", tick()),
        defaulted("linked", boolean().with_default(false)),
        defaulted("if_occupied", if_occupied()),
    };
    command.output = {
        required("placement", placement_id(), "The new placement."),
        optional("clip", clip_id(), "The independent copy created (none when `linked`)."),
        overwritten(),
    };
    return command;
}

Command arrangement_place_scene() {
    Command command("arrangement.place_scene", UNDOABLE_EDIT);
    command.help = R"(
        `arrangement.place_from_slot` for a whole scene of the launch grid, in one command
        and one history entry: it places a section. Every clip of the scene (MIDI and audio) is
        placed on its own track from the same tick `start`, as a copy (the default) or linked
        to the grid clip. Every clip is extended to one common length: `length` ticks when
        given, else the length of the longest clip of the scene (each clip counted whole; an
        audio clip by its frames at the project's tempo). A MIDI clip becomes one placement of
        that length, as a placement lengthened with `arrangement.resize`: its content plays
        again round its loop and stops at the end, so a clip whose length does not divide the
        common length is cut there. An audio clip with a loop (`clip.audio.set_loop`) is one
        placement of that length too, as the launch grid plays it: its start once, then its
        loop, to the end of the section. An audio clip without a loop, which a resize never
        extends past its last frame, is placed again end to end (new placements of the same
        clip, as `arrangement.repeat` does), the last one cut at the end. The unlinked variant
        uses one independent copy per clip for all its placements. Empty slots place nothing.
        Refused when the scene has no clip, when `length` is below 1 or when the section
        would leave the timeline or pass a limit of placements. The output's `length` is the
        common length used. The placements win on overlap. With `if_occupied: refuse` (default
        `replace`) the command is refused, and nothing changes, when any placement would land on
        another; `skip` is refused. Undo: `arrangement.restore`, once for the whole section.
    )";
    command.input = {
        required("scene", scene_id()),
        required("start", tick()),
        defaulted("linked", boolean().with_default(false)),
        defaulted("if_occupied", if_occupied()),
        optional("length", tick()),
    };
    command.output = {
        required("placements", list_of(placement_id()), R"(
            The new placements, in the order of the tracks, then of time: one per clip, more
            for an audio clip repeated.
        )"),
        required("clips", list_of(clip_id()),
                 "The independent copies created (none when `linked`)."),
        overwritten(),
        required("length", tick(), "The common length of the section, in ticks."),
    };
    return command;
}

}  // namespace

Commands placement_commands() {
    return {
        arrangement_place(),       arrangement_move(),   arrangement_move_to_track(),
        arrangement_resize(),      arrangement_split(),  arrangement_delete(),
        arrangement_duplicate(),   arrangement_repeat(), arrangement_place_from_slot(),
        arrangement_place_scene(),
    };
}

}  // namespace norva::commands
