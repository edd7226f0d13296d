// Audio thread: the passes over an owner's lanes.
#include "engine/render/automation_lanes.hpp"

#include <bit>
#include <cmath>

#include "base/saturating.hpp"
#include "engine/song/song_state.hpp"

namespace norva {

namespace {

std::optional<LogRange> range_of(const Lane& lane) noexcept {
    if (!lane.logarithmic) {
        return std::nullopt;
    }
    return LogRange{lane.minimum, lane.maximum};
}

bool is_mixer_lane(const Lane& lane) noexcept {
    return lane.target.kind != LaneTargetKind::DeviceParam;
}

bool ramping(const Lane& lane, std::uint64_t cursor) noexcept {
    if (cursor == 0 || cursor >= lane.points.size()) {
        return false;
    }
    const WirePoint& prev = lane.points[cursor - 1];
    const WirePoint& next = lane.points[cursor];
    return prev.shape != static_cast<std::uint8_t>(CurveShape::Step) && !(prev.value == next.value);
}

ParamEvent set_event(const Lane& lane, float value, std::uint32_t frame) noexcept {
    switch (lane.target.kind) {
        case LaneTargetKind::Volume:
            return {MIXER_SLOT, frame, static_cast<std::uint32_t>(MixerParam::SetVolume), value};
        case LaneTargetKind::Pan:
            return {MIXER_SLOT, frame, static_cast<std::uint32_t>(MixerParam::SetPan), value};
        case LaneTargetKind::DeviceParam:
        default:
            return {lane.target.slot, frame, lane.target.param, value};
    }
}

bool same_bits(float a, float b) noexcept {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

}  // namespace

std::uint64_t OwnerLanes::next_split(const Segment& segment, std::uint64_t grid_base,
                                     std::uint64_t from, std::uint64_t to) const noexcept {
    const std::uint64_t least = from + 1;
    std::uint64_t limit = to;
    for_each([&](Lane& lane) {
        lane.cursor = seek_points(lane.points, lane.cursor, segment, from);
        if (lane.cursor < lane.points.size()) {
            const auto next = saturating_cast<std::uint64_t>(
                std::floor(exact_frame(segment, lane.points[lane.cursor].tick)));
            limit = std::min(limit, next > least ? next : least);
        }
        if (ramping(lane, lane.cursor)) {
            limit = std::min(limit, from - (grid_base + from) % RAMP_GRID + RAMP_GRID);
        }
    });
    return limit > from ? std::min(limit, std::max(least, to)) : least;
}

void OwnerLanes::emit_values(const Segment& segment, std::uint64_t grid_base, std::uint64_t frame,
                             ParamList& events) const noexcept {
    for_each([&](Lane& lane) {
        const std::uint64_t cursor = seek_points(lane.points, lane.cursor, segment, frame);
        lane.cursor = cursor;
        // A manual change wins over the lane until the playhead passes the lane's next point.
        if (lane.state == LaneState::OverrideRequested) {
            lane.state = LaneState::Overridden;
            lane.override_until = cursor;
            return;
        }
        if (lane.state == LaneState::Overridden) {
            if (cursor <= lane.override_until) {
                return;
            }
            lane.sent = false;
            lane.state = LaneState::Following;
        }
        const std::optional<float> value = lane_value_at(
            lane.target.kind, range_of(lane), lane.points, cursor, segment, grid_base, frame);
        if (!value) {
            return;
        }
        if (!is_mixer_lane(lane) && lane.sent) {
            const bool on_grid = (grid_base + frame) % RAMP_GRID == 0;
            bool due = false;
            if (cursor > 0) {
                const double at_point =
                    std::floor(exact_frame(segment, lane.points[cursor - 1].tick));
                due = (on_grid || at_point == static_cast<double>(frame)) &&
                      !same_bits(*value, lane.last_sent);
            } else {
                due = on_grid && *value != lane.last_sent;
            }
            if (!due) {
                return;
            }
        }
        if (events.push_lane(set_event(lane, *value, events.last_frame()))) {
            lane.sent = true;
            lane.last_sent = *value;
        }
    });
}

void OwnerLanes::emit_ramps(const Segment& segment, std::uint64_t grid_base, std::uint64_t from,
                            std::uint64_t to, ParamList& events) const noexcept {
    if (to <= from + 1) {
        return;
    }
    for_each([&](Lane& lane) {
        if (lane.state != LaneState::Following || !is_mixer_lane(lane) ||
            !ramping(lane, lane.cursor)) {
            return;
        }
        const std::optional<float> value = lane_value_at(
            lane.target.kind, range_of(lane), lane.points, lane.cursor, segment, grid_base, to - 1);
        if (!value) {
            return;
        }
        const auto param = lane.target.kind == LaneTargetKind::Volume ? MixerParam::RampVolume
                                                                      : MixerParam::RampPan;
        const auto frame = static_cast<std::uint32_t>(to - 1 - from);
        events.push_lane({MIXER_SLOT, frame, static_cast<std::uint32_t>(param), *value});
    });
}

void OwnerLanes::apply_at(double tick, bool force, ParamList& events) const noexcept {
    // One tick mapped far apart from the next, so that frame 0 holds exactly the tick.
    const Segment mapping{.anchor_tick = std::isfinite(tick) ? tick : 0.0,
                          .samples_per_tick = 1'000'000.0};
    for_each([&](Lane& lane) {
        if (force) {
            lane.state = LaneState::Following;
            lane.sent = false;
        } else if (lane.state != LaneState::Following || lane.sent) {
            return;
        }
        lane.cursor = seek_points(lane.points, lane.cursor, mapping, 0);
        const std::optional<float> value = lane_value_at(lane.target.kind, range_of(lane),
                                                         lane.points, lane.cursor, mapping, 0, 0);
        if (value && events.push_lane(set_event(lane, *value, events.last_frame()))) {
            lane.sent = true;
            lane.last_sent = *value;
        }
    });
}

void OwnerLanes::rearm_dropped(const std::bitset<DROPPED_SLOT_BITS>& dropped) const noexcept {
    if (dropped.none()) {
        return;
    }
    for_each([&](Lane& lane) {
        if (!is_mixer_lane(lane) && lane.target.slot < DROPPED_SLOT_BITS &&
            dropped.test(lane.target.slot)) {
            lane.sent = false;
        }
    });
}

void OwnerLanes::rearm_all() const noexcept {
    for_each([](Lane& lane) {
        lane.state = LaneState::Following;
        lane.sent = false;
    });
}

void sync_lanes(const OwnerLanes& lanes, AutomationFollow& follow,
                const Segment& segment) noexcept {
    follow.parked.reset();
    if (follow.synced_end_tick != segment.start_tick) {
        lanes.rearm_all();
    }
    follow.synced_end_tick = segment.end_tick;
}

void park_lanes(const OwnerLanes& lanes, AutomationFollow& follow, double tick,
                std::uint64_t locate_count, ParamList& events) noexcept {
    follow.synced_end_tick.reset();
    const bool force =
        !(follow.parked && follow.parked->tick == tick && follow.parked->locate == locate_count);
    follow.parked = AutomationFollow::Parked{tick, locate_count};
    lanes.apply_at(tick, force, events);
}

void link_lanes(SongState& song, LaneList& master) noexcept {
    master = {};
    for (auto& track : song.tracks) {
        if (track != nullptr) {
            track->first_lane = NO_LANE;
            track->lane_count = 0;
        }
    }

    const std::size_t pages = song.lanes.page_count();
    for (std::size_t page = 0; page < pages; ++page) {
        const auto page_id = static_cast<LaneIndex>(page * PAGE_ENTRIES);
        if (!song.lanes.has_page(page_id)) {
            continue;
        }
        for (std::uint32_t entry = 0; entry < PAGE_ENTRIES; ++entry) {
            const LaneIndex id = page_id + entry;
            Lane* lane = song.lanes.find(id);
            if (lane == nullptr) {
                continue;
            }
            lane->next = NO_LANE;
            lane->logarithmic = false;

            LaneIndex* head = nullptr;
            std::uint32_t* count = nullptr;
            const Chain* chain = nullptr;
            if (lane->owner == MASTER_TRACK) {
                head = &master.first;
                count = &master.count;
                chain = &song.master_chain;
            } else if (lane->owner < song.tracks.size() && song.tracks[lane->owner] != nullptr) {
                Track& track = *song.tracks[lane->owner];
                head = &track.first_lane;
                count = &track.lane_count;
                chain = &track.chain;
            }
            if (head == nullptr || *count >= OwnerLanes::MAX_OWNER_LANES) {
                continue;
            }

            if (lane->target.kind == LaneTargetKind::DeviceParam &&
                lane->target.slot < chain->size() && (*chain)[lane->target.slot] != nullptr) {
                const ChainSlot& slot = *(*chain)[lane->target.slot];
                const ParamDescriptor* param =
                    slot.processor->descriptor().find_param(lane->target.param);
                if (param != nullptr && param->logarithmic && 0.0 < param->min &&
                    param->min < param->max) {
                    lane->logarithmic = true;
                    lane->minimum = static_cast<float>(param->min);
                    lane->maximum = static_cast<float>(param->max);
                }
            }
            lane->next = *head;
            *head = id;
            ++*count;
        }
    }
}

}  // namespace norva
