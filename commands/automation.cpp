// Commands on automation lanes and their points. A lane belongs to a track or to the master and
// makes one parameter follow a curve over the timeline.
#include "commands/common/paging.hpp"
#include "commands/common/records.hpp"
#include "commands/domains.hpp"
#include "project/schemas.hpp"

namespace norva::commands {
namespace {

using namespace schema;
using namespace project;

Schema lane_summary() {
    const Fields fields = {
        required("id", lane_id(), "The lane's identifier."),
        optional("track", track_id(),
                 "The track that owns the lane; `null` for a lane of the master."),
        required("target", automation_target(), "The parameter the lane automates."),
        required("point_count", uint32(), "How many points the lane holds."),
    };
    return define("LaneSummary", record(fields),
                  "An automation lane without its points (`automation.lane.points` pages them).");
}

Field owner_track() {
    return optional("track", track_id(), "The track that owns the lane; absent for the master.");
}

Field owner_master() {
    return defaulted("master", boolean(), "`true` for a lane of the master instead of a track's.");
}

Command automation_lane_create() {
    Command command("automation.lane.create", UNDOABLE_EDIT);
    command.help = R"(
        Create an empty automation lane on a parameter of a track or of the master.
        The owner is named with `track` (a track's identifier) or with
        `master: true` (the master), exactly one of the two. `target` is
        `{"device": {"device": <device id>, "param": <parameter key>}}` for a parameter of one
        of the owner's devices (the keys are in the device descriptors of the schema bundle;
        the device must be in the owner's chain: a track's, or the master's effects), or
        `{"mixer": {"param": "gain"}}` / `{"mixer": {"param": "pan"}}` for the owner's volume or
        pan; there is no mute lane. Refused with `not_found` for an unknown track, for a device
        that is not in the owner's chain (another track's, or the master's for a track's lane)
        or a parameter the device lacks. It is refused with `invalid` when both or neither of
        `track` and `master` are given, or when the owner already has a lane on that parameter,
        and with `limit` at the safety limit of lanes. A new lane has no point yet and has no
        effect on the sound until points are added with `automation.points.add`: create the
        lane, then add its points. Once it has points, it holds the first point's value from the
        start of the timeline until that point, and the engine applies its value at the playhead
        when the transport stops and at every seek, so a lane with a single point at bar 9
        already sets its parameter from bar 1. A lane belongs to the track, not to its clips.
        Undo: `automation.lane.delete`.
    )";
    command.input = {
        owner_track(),
        owner_master(),
        required("target", automation_target()),
    };
    command.output = {required("lane", lane_id(), "The lane created.")};
    return command;
}

Command automation_lane_delete() {
    Command command("automation.lane.delete", UNDOABLE_EDIT);
    command.help = R"(
        Delete an automation lane with all its points. Undo: `automation.lane.restore`
        brings it back with its identifier and points.
    )";
    command.input = {required("lane", lane_id())};
    command.output = {
        optional("track", track_id(),
                 "The track the lane was in; `null` when it was a lane of the master."),
    };
    return command;
}

Command automation_lane_restore() {
    Command command("automation.lane.restore", UNDOABLE_EDIT);
    command.help = R"(
        Bring a deleted lane back under its identifier, as `automation.lane.delete` took it
        out: the inverse of a delete. `track` or `master: true` names the owner, as for
        `automation.lane.create`. `snapshot` is the whole lane: its target and points. Refused
        when the identifier is already in use, when both or neither of `track` and `master` are
        given, when the track does not exist, when the target is not valid for the owner, at the
        safety limit of lanes, or when a point is not valid. Undo: `automation.lane.delete`.
    )";
    command.input = {
        owner_track(),
        owner_master(),
        required("lane", lane_id()),
        required("snapshot", automation_lane()),
    };
    return command;
}

Command automation_points_add() {
    Command command("automation.points.add", UNDOABLE_EDIT);
    command.help = R"(
        Add points to a lane, in one batch (one history entry, all or nothing). Each point is
        `{tick, value, shape}`: `tick` 0 to 2^40; `value` in the parameter's unit, rounded to
        its step; a device parameter's value is clamped to its range, while a gain outside
        -96..+6 dB or a pan outside -1..1 is refused. `shape` is `linear` (default), `step`,
        `ease_in` (slow then fast), `ease_out` (fast then slow) or `smooth` (an S): the
        transition from the point to the next. A linear segment of a volume lane is a straight
        line along the fader's travel (not in amplitude nor in dB), of a device parameter a
        straight line along its knob (in the logarithm of the value on a logarithmic one), of
        a pan a straight line; the three curves warp that same line in time. A lane has at
        most one point per tick: a tick that already holds a different point, or that appears
        twice in the batch, is refused (use `automation.points.update` to change a point); a
        point equal to the one already there changes nothing. Refused with `limit` past the
        safety limit of points per lane or in the project. Before its first point a lane holds
        the first point's value (from tick 0, bar 1), so the first point sets the value of
        everything before it: to keep a parameter at its current value until a change, add a
        point at tick 0 with that value. Points are at absolute ticks of the timeline; they do
        not follow clips. Undo: `automation.points.remove` of the points actually added.
    )";
    command.input = {
        required("lane", lane_id()),
        required("points", list_of(point())),
    };
    command.output = {required("added", uint32(), "How many points were new.")};
    return command;
}

Command automation_points_remove() {
    Command command("automation.points.remove", UNDOABLE_EDIT);
    command.help = R"(
        Remove the points at these ticks from a lane, in one batch (one history entry). A
        tick that holds no point is ignored; the output counts the points removed. Undo:
        `automation.points.restore` puts the points actually removed back, exactly as they were.
    )";
    command.input = {
        required("lane", lane_id()),
        required("ticks", list_of(tick())),
    };
    command.output = {required("removed", uint32(), "How many points were in the lane.")};
    return command;
}

Command automation_points_update() {
    Command command("automation.points.update", UNDOABLE_EDIT);
    command.help = R"(
        Change the value or the shape of points of a lane, in one batch (one history entry,
        all or nothing). Each point names the tick of an existing point and gives its new
        `value` (the same rules as `automation.points.add`) and `shape` (`linear`, `step`,
        `ease_in`, `ease_out` or `smooth`). To change only the shape, give the value the
        point has, as `automation.lane.points` reads it. The position does not change (remove
        and add to move a point). Refused with `not_found` when a tick holds no point, and
        with `invalid` when a tick appears twice. A point that ends equal changes nothing. Undo:
        `automation.points.restore` puts the previous points back, exactly as they were.
    )";
    command.input = {
        required("lane", lane_id()),
        required("points", list_of(point())),
    };
    command.output = {required("updated", uint32(), "How many points changed.")};
    return command;
}

Command automation_lane_clear() {
    Command command("automation.lane.clear", UNDOABLE_EDIT);
    command.help = R"(
        Remove all the points of a lane and keep the lane. Undo: `automation.points.restore`
        puts the points back, exactly as they were.
    )";
    command.input = {required("lane", lane_id())};
    command.output = {required("removed", uint32(), "How many points were in the lane.")};
    return command;
}

Command automation_points_restore() {
    Command command("automation.points.restore", UNDOABLE_EDIT);
    command.help = R"(
        Put points back in a lane exactly as given, and take the points at `remove` out: the
        inverse of `automation.points.remove`, `automation.points.update` and
        `automation.lane.clear`, one history entry, all or nothing. Unlike
        `automation.points.add`, a value is kept as it is (not rounded to the step), so that an
        undo gives back the very points that were there. A point at a tick that already holds
        one replaces it. A tick in range and a finite value within the parameter's range (a
        device parameter's, -96 to +6 dB for a gain, -1 to 1 for a pan) are still required,
        and so are the safety limits of points. Refused when a tick is in both lists or twice
        in one. Undo: `automation.points.restore` with the points it replaced and the ticks it
        added.
    )";
    command.input = {
        required("lane", lane_id()),
        required("points", list_of(point())),
        defaulted("remove", list_of(tick()), "The ticks whose points are taken out; absent: none."),
    };
    return command;
}

Command automation_lane_list() {
    Command command("automation.lane.list", QUERY);
    command.help = R"(
        List automation lanes, without their points (`automation.lane.points` reads them):
        each with its identifier, its owner track (`null` for the master's), its target
        (a device parameter or the owner's `gain` or `pan`) and how many points it holds.
        `track` names one track's lanes and `master: true` the master's; both together are
        refused with `invalid`. With neither, every lane of the project comes: the master's
        first, then each track's in display order, a track's lanes in the order of their
        identifiers. Refused with `not_found` for an unknown track. Paged: `offset` is the
        number of lanes to skip, 0 by default, and `limit` the number to return, 1 to 1000,
        100 by default; any other limit is refused with `invalid`, never clamped. The answer's
        `page` gives the `total`, the `offset` used and the `next_offset` of the next page,
        `null` after the last one. A query: changes nothing and never enters the history.
    )";
    command.input = {
        optional("track", track_id(), "Only this track's lanes."),
        defaulted("master", boolean(), "`true` for only the master's lanes."),
        page_offset("Lanes"),
        page_limit("Lanes"),
    };
    command.output = {
        required("lanes", list_of(lane_summary()), "The lanes of this page."),
        required("page", page_info(), "Where this page sits in the list."),
    };
    return command;
}

Command automation_lane_points() {
    Command command("automation.lane.points", QUERY);
    command.help = R"(
        Read the points of one automation lane in tick order, a page at a time: each point
        has its `tick` (0 to 2^40, 960 per quarter note), its `value` in the parameter's unit
        (dB for a gain lane) and its `shape` (`linear`, `step`, `ease_in`, `ease_out` or
        `smooth`, the transition to the next point). The answer also gives the lane's
        summary (owner, target, point count). Paged: `offset` is the number of points to
        skip, 0 by default, and `limit` the number to return, 1 to 1000, 100 by default;
        any other limit is refused with `invalid`, never clamped. The answer's `page` gives the
        `total`, the `offset` used and the `next_offset` of the next page, `null` after the
        last one. An `offset` past the end gives an empty page. Refused with `not_found` for an
        unknown lane. A query: changes nothing and never enters the history.
    )";
    command.input = {
        required("lane", lane_id(), "The lane whose points are read."),
        page_offset("Points"),
        page_limit("Points"),
    };
    command.output = {
        required("lane", lane_summary(), "The lane's summary."),
        required("points", list_of(point()), "The points of this page, in tick order."),
        required("page", page_info(), "Where this page sits in the lane's point list."),
    };
    return command;
}

}  // namespace

Commands automation_commands() {
    return {
        automation_lane_create(), automation_lane_delete(),    automation_lane_restore(),
        automation_points_add(),  automation_points_remove(),  automation_points_update(),
        automation_lane_clear(),  automation_points_restore(), automation_lane_list(),
        automation_lane_points(),
    };
}

}  // namespace norva::commands
