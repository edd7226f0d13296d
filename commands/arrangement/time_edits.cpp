// Commands that insert or delete a stretch of time in every track at once, with everything that
// stands on the timeline following.
#include "commands/arrangement/topics.hpp"
#include "project/schemas.hpp"

namespace norva::commands {
namespace {

using namespace schema;
using namespace project;

Command arrangement_insert_time() {
    Command command("arrangement.insert_time", UNDOABLE_EDIT);
    command.help = R"(
        Insert `length` ticks of empty time at the timeline tick `at`, in every track and in
        the master, in one history entry (bar-level editing: a bar is 3840 ticks in 4/4).
        A placement that starts at or after `at` moves `length` ticks later; one that
        straddles `at` is split there, the right part (a new placement of the same clip,
        so linked) moving later and resuming the clip where the left part stops, round the
        clip. The points of every automation lane at or after `at` move too (a ramp that
        straddles `at` stretches), and so do the section markers at or after `at` and the
        loop region's boundaries after `at` (a loop that contains `at` grows). The key
        changes and the time-signature changes at or after `at` move too: the inserted time
        is in the key and the signature in force just before `at`, so `length` is a whole
        number of bars of that signature when a time-signature change lies at or after
        `at`. The starting key and signature, the tempo, the playhead and the launch grid
        do not move. Refused with `invalid` when `at` is not in [0, 2^40], `length` is less
        than 1 or the cut would pass 2^40, when a placement, a point or a change would pass
        2^40, or when a time-signature change that starts a bar would no longer start one (the
        message names its bar; a key change may stand inside a bar), and with \
        `limit` when the splits pass the placement limits.
        An audio placement moves and splits like the others, in whole frames; a part where not
        even one frame fits goes. It changes nothing, and makes no history entry, when nothing
        lies at or after `at`. Undo: `arrangement.restore_time`.
    )";
    command.input = {
        required("at", tick()),
        required("length", tick()),
    };
    command.output = {
        required("split", uint32(), "How many placements were split at `at`."),
        required("shifted", uint32(),
                 "How many placements moved (the right parts of the splits included)."),
        required("points_shifted", uint32(), "How many automation points moved."),
        required("loop_changed", boolean(), "Whether the loop region changed."),
    };
    return command;
}

Command arrangement_delete_time() {
    Command command("arrangement.delete_time", UNDOABLE_EDIT);
    command.help = R"(
        Delete the time `[from, to)` ticks from every track and from the master,
        and close the gap, in one history entry. Placements are cut at both edges: what lies
        inside is removed (a placement that straddles the whole range is split in two, the
        right part a new placement resuming the clip where the range ends); what starts at or
        after `to` moves `to - from` ticks earlier; a clip that loses its last placement stays
        in its track's pool. The points of every automation lane inside the range are removed
        and the later ones move back, so the last point before the cut links straight to the
        first one after it; a `step` point keeps holding its value up to the cut, then the
        next value applies: the lane is not smoothed. The section markers after the range move
        back; one inside it goes to `from`. The loop region follows: a boundary inside the
        range falls to `from`; a loop left empty is cleared and switched off. The key changes
        and the time-signature changes after the range move back, and what follows the range
        keeps its key and its signature: the last change of the range (one exactly at `to`
        first) goes to `from`, where it becomes the starting key or signature when `from` is
        0 and is dropped when it would restate the value already in force; the other changes
        of the range are removed. The tempo, the playhead and the launch grid do not move.
        Refused with `invalid` when `from` is not in [0, 2^40], `to` is not after `from` or
        passes 2^40, or when a time-signature change that starts a bar, at the cut or after it,
        would no longer start one (the message names its bar; a key change may stand inside a
        bar), and with `limit` when the cuts pass the placement limits. An audio placement is
        cut and moves like the others, in whole frames. It changes nothing, and makes no history
        entry, when nothing lies at or after `from`. Undo: `arrangement.restore_time`.
    )";
    command.input = {
        required("from", tick()),
        required("to", tick()),
    };
    command.output = {
        required("removed", uint32(), "How many placements were removed."),
        required("cut", uint32(),
                 "How many placements were shortened, trimmed at the front or split."),
        required("shifted", uint32(), "How many placements moved earlier."),
        required("points_removed", uint32(), "How many automation points were removed."),
        required("points_shifted", uint32(), "How many automation points moved earlier."),
        required("loop_changed", boolean(), "Whether the loop region changed."),
    };
    return command;
}

}  // namespace

Commands time_edit_commands() {
    return {
        arrangement_insert_time(),
        arrangement_delete_time(),
    };
}

}  // namespace norva::commands
