// Audio thread: device chain edits. A device that leaves a sounding chain stays on its owner's
// tail list until it has faded out, a device that takes its place continues its delayed sound and
// events, and delayed parameter events follow the device they target.

#include <algorithm>
#include <array>
#include <bitset>

#include "engine/render/renderer.hpp"

namespace norva {
namespace {

constexpr std::uint16_t LAST_SLOT_KEY = 0xFFFF;

void set_all_notes_off(Track* track) noexcept {
    if (track != nullptr) {
        track->all_notes_off = true;
    }
}

// Moves the entries that match to the end of the list, keeping their order and everyone else's.
template <class Matches>
void move_to_end(TailList& tails, Matches&& matches) noexcept {
    std::array<std::unique_ptr<ChainSlot>, MAX_TAILS> moved{};
    std::size_t moved_count = 0;
    std::size_t kept = 0;
    for (std::size_t index = 0; index < tails.count; ++index) {
        if (tails.slots[index] != nullptr && matches(*tails.slots[index])) {
            moved[moved_count++] = std::move(tails.slots[index]);
        } else {
            tails.slots[kept++] = std::move(tails.slots[index]);
        }
    }
    for (std::size_t index = 0; index < moved_count; ++index) {
        tails.slots[kept++] = std::move(moved[index]);
    }
}

// Whether a removed device that still sounds at `position` holds its delay in the track.
bool holds_delay_at(const TailList& tails, SlotIndex position) noexcept {
    bool holds = false;
    for (std::size_t index = 0; index < tails.count; ++index) {
        const ChainSlot* tail = tails.slots[index].get();
        holds = holds || (tail != nullptr && tail->slot_key == position && tail->level > 0.0F &&
                          holds_track_delay(*tail));
    }
    return holds;
}

// The removed devices at a moved device's old place that hold no delay in the track go with it,
// to the end of the list.
void follow_moved_device(TailList& tails, SlotIndex from, SlotIndex to) noexcept {
    if (from >= to) {
        move_to_end(tails, [&](ChainSlot& tail) {
            if (tail.slot_key != from || holds_track_delay(tail)) {
                return false;
            }
            tail.slot_key = to;
            return true;
        });
        for (std::size_t index = 0; index < tails.count; ++index) {
            ChainSlot* tail = tails.slots[index].get();
            if (tail != nullptr && tail->slot_key == to &&
                tail->state == TailState::RemovedCompensated) {
                tail->state = TailState::Moved;
            }
        }
        return;
    }
    for (std::size_t index = 0; index < tails.count; ++index) {
        ChainSlot* tail = tails.slots[index].get();
        if (tail != nullptr && tail->slot_key == to && !holds_track_delay(*tail) &&
            tail->slot_key != LAST_SLOT_KEY) {
            tail->slot_key = static_cast<SlotIndex>(to + 1);
        }
    }
    move_to_end(tails, [&](ChainSlot& tail) {
        if (tail.slot_key != from || holds_track_delay(tail) || tail.state == TailState::Removed) {
            return false;
        }
        tail.slot_key = to;
        return true;
    });
}

}  // namespace

TailList* Renderer::find_tails(TrackIndex owner) noexcept {
    if (owner == MASTER_TRACK) {
        return &graph_.master_tails();
    }
    Track* track = find_track(owner);
    return track != nullptr ? &track->tails : nullptr;
}

bool Renderer::owner_is_live(TrackIndex owner) noexcept {
    MixerStrip* strip = find_strip(owner);
    if (strip == nullptr) {
        return false;
    }
    const float mute = strip->mute_ramp().current();
    if (mute * strip->left_ramp().current() != 0.0F ||
        mute * strip->right_ramp().current() != 0.0F) {
        return true;
    }
    if (owner == MASTER_TRACK && graph_.master_delay_holds_sound()) {
        return true;
    }
    const auto delayed_sound = [](const std::unique_ptr<ChainSlot>& slot) {
        return slot != nullptr && slot->compensation != nullptr &&
               slot->compensation->second.holds_sound();
    };
    const Chain* chain = find_chain(owner);
    const TailList* tails = find_tails(owner);
    return std::any_of(chain->begin(), chain->end(), delayed_sound) ||
           std::any_of(tails->slots.begin(), tails->slots.begin() + tails->count, delayed_sound);
}

std::unique_ptr<ChainSlot> Renderer::retire_slot(TrackIndex owner, SlotIndex index,
                                                 std::unique_ptr<ChainSlot> device, bool live,
                                                 bool fresh, bool inserted) noexcept {
    CompensationState* compensation = device->compensation.get();
    bool may_sound = device->level > 0.0F;
    if (compensation != nullptr) {
        may_sound = may_sound || compensation->first.delay() != 0 || compensation->first.fading();
        compensation->tail_level = device->level;
        compensation->pending_tail = owner != MASTER_TRACK && fresh;
        compensation->taken_over = false;
    }
    TailList* tails = find_tails(owner);
    if (!live || !may_sound || device->role() == DeviceRole::MidiEffect || tails == nullptr ||
        tails->count >= MAX_TAILS) {
        return device;
    }
    if (compensation != nullptr) {
        device->level = 1.0F;
    }
    device->enabled = false;
    device->slot_key = index;
    device->state = inserted                  ? TailState::Inserted
                    : compensation != nullptr ? TailState::RemovedCompensated
                                              : TailState::Removed;
    tails->slots[tails->count++] = std::move(device);
    return nullptr;
}

void Renderer::cancel_slot_events(TrackIndex owner, SlotIndex index,
                                  std::optional<std::uint32_t> param) noexcept {
    Chain* chain = find_chain(owner);
    if (chain == nullptr) {
        return;
    }
    const auto cancel = [&](auto& ring) {
        for (std::uint64_t age = 0; age < ring.count; ++age) {
            DelayedEvent& event = ring.at(age);
            if (event.slot == index && (!param || event.param == *param)) {
                event.cancelled = true;
            }
        }
    };
    for (std::size_t position = 0; position < index && position < chain->size(); ++position) {
        ChainSlot* slot = (*chain)[position].get();
        if (slot != nullptr && slot->compensation != nullptr) {
            cancel(slot->compensation->events);
        }
    }
    if (owner == MASTER_TRACK) {
        cancel(graph_.master_events());
    }
}

void Renderer::rearm_slot_lanes(TrackIndex owner, SlotIndex index) noexcept {
    OwnerLanes(song_->lanes, first_lane(owner)).for_each([&](Lane& lane) {
        if (lane.owner == owner && lane.target.kind == LaneTargetKind::DeviceParam &&
            lane.target.slot == index) {
            lane.sent = false;
        }
    });
}

void Renderer::hand_over_events(TrackIndex owner, SlotIndex index, ChainSlot* removed) noexcept {
    Chain* chain = find_chain(owner);
    // The slots that took a change at once, so that their lanes send their values again.
    std::bitset<MAX_DEVICES_PER_TRACK> rearm;
    if (chain != nullptr && removed != nullptr && removed->compensation != nullptr) {
        // The next compensated device from here on takes the events meant for those after it.
        ChainSlot* heir = nullptr;
        std::size_t heir_index = 0;
        for (std::size_t position = index; position < chain->size(); ++position) {
            if ((*chain)[position] != nullptr && (*chain)[position]->compensation != nullptr) {
                heir = (*chain)[position].get();
                heir_index = position;
                break;
            }
        }
        const auto apply_now = [&](const DelayedEvent& event) {
            if (event.slot < chain->size() && (*chain)[event.slot] != nullptr) {
                (*chain)[event.slot]->processor->set_param(event.param, event.value);
            }
        };
        auto& ring = removed->compensation->events;
        for (std::uint64_t age = 0; age < ring.count; ++age) {
            const DelayedEvent event = ring.at(age);
            if (event.cancelled) {
                continue;
            }
            if (heir == nullptr || event.slot <= heir_index) {
                apply_now(event);
                continue;
            }
            auto& target = heir->compensation->events;
            const std::uint64_t waited =
                event.due_frame > ring.clock ? 0 : ring.clock - event.due_frame;
            std::uint64_t due = target.clock > waited ? target.clock - waited : 0;
            if (target.count > 0) {
                due = std::max(due, target.at(target.count - 1).due_frame);
            }
            if (!target.full()) {
                target.push({due, event.param, event.value, event.slot, false});
                continue;
            }
            if (!target.merge_into_newest(event.slot, event.param, event.value)) {
                apply_now(event);
                if (event.slot < rearm.size()) {
                    rearm.set(event.slot);
                }
            }
        }
        ring.count = 0;
        ring.head = 0;
    }
    cancel_slot_events(owner, index, std::nullopt);
    for (std::size_t slot = 0; slot < rearm.size() && rearm.any(); ++slot) {
        if (rearm.test(slot)) {
            rearm.reset(slot);
            rearm_slot_lanes(owner, static_cast<SlotIndex>(slot));
        }
    }
}

void Renderer::apply(rt::InsertDevice& insert) noexcept {
    graph_changed_ = true;
    const bool live = owner_is_live(insert.owner);
    Chain* chain = find_chain(insert.owner);
    if (chain == nullptr || insert.slot == nullptr || insert.slot->processor == nullptr) {
        retire({retired::Devices{std::move(insert.growth), std::move(insert.slot)}});
        return;
    }
    Track* track = find_track(insert.owner);
    adopt_growth(*chain, insert.growth);
    const SlotIndex index = insert.index;
    const DeviceRole role = insert.slot->role();
    const bool placed = index < chain->size();
    std::unique_ptr<ChainSlot> previous;
    std::unique_ptr<ChainSlot> back;
    if (placed) {
        previous = std::exchange((*chain)[index], std::move(insert.slot));
    } else {
        back = std::move(insert.slot);
    }

    // A note-taking device, or one that replaces one, starts from silence.
    if (!(role == DeviceRole::Effect &&
          (previous == nullptr || previous->role() == DeviceRole::Effect))) {
        set_all_notes_off(track);
    }
    if (placed) {
        ChainSlot& slot = *(*chain)[index];
        slot.level = live && role != DeviceRole::MidiEffect ? 0.0F : 1.0F;

        bool fresh = true;
        if (previous != nullptr && previous->compensation != nullptr &&
            slot.compensation != nullptr) {
            CompensationState& from = *previous->compensation;
            CompensationState& to = *slot.compensation;
            if (from.first.mask() == to.first.mask() && from.second.mask() == to.second.mask()) {
                to.first = from.first;
                to.second = from.second;
                from.second.empty();
                std::swap(from.events, to.events);
                fresh = false;
            }
        }
        hand_over_events(insert.owner, index, previous.get());
        if (previous != nullptr) {
            back = retire_slot(insert.owner, index, std::move(previous), live, fresh, true);
        }
    }
    rearm_slot_lanes(insert.owner, index);
    if (insert.growth || back != nullptr) {
        retire({retired::Devices{std::move(insert.growth), std::move(back)}});
    }
}

void Renderer::apply(const rt::RemoveDevice& remove) noexcept {
    graph_changed_ = true;
    const bool live = owner_is_live(remove.owner);
    Chain* chain = find_chain(remove.owner);
    if (chain == nullptr || remove.index >= chain->size()) {
        return;
    }
    std::unique_ptr<ChainSlot> removed = std::move((*chain)[remove.index]);
    if (removed != nullptr && removed->role() != DeviceRole::Effect) {
        set_all_notes_off(find_track(remove.owner));
    }
    hand_over_events(remove.owner, remove.index, removed.get());
    if (removed != nullptr) {
        if (auto back =
                retire_slot(remove.owner, remove.index, std::move(removed), live, true, false)) {
            retire({retired::Devices{std::nullopt, std::move(back)}});
        }
    }
}

void Renderer::retarget_slot_events(TrackIndex owner, SlotIndex from, SlotIndex to) noexcept {
    const auto retarget = [&](auto& ring) {
        for (std::uint64_t age = 0; age < ring.count; ++age) {
            DelayedEvent& event = ring.at(age);
            if (event.slot == from) {
                event.slot = to;
            }
        }
    };
    for (auto& slot : *find_chain(owner)) {
        if (slot != nullptr && slot->compensation != nullptr) {
            retarget(slot->compensation->events);
        }
    }
    if (owner == MASTER_TRACK) {
        retarget(graph_.master_events());
    }
}

void Renderer::apply(rt::MoveDevice& move) noexcept {
    graph_changed_ = true;
    const TrackIndex owner = move.owner;
    const SlotIndex from = move.from;
    const SlotIndex to = move.to;
    TailList* tails = find_tails(owner);
    const bool keep_tail = owner != MASTER_TRACK && move.replacement != nullptr &&
                           tails != nullptr && holds_delay_at(*tails, to);
    const bool live = owner_is_live(owner);
    Chain* chain = find_chain(owner);
    std::unique_ptr<ChainSlot> back = std::move(move.replacement);
    if (chain == nullptr) {
        retire({retired::Devices{std::move(move.growth), std::move(back)}});
        return;
    }
    adopt_growth(*chain, move.growth);
    const bool movable = from < chain->size() && to < chain->size() && (*chain)[from] != nullptr &&
                         (*chain)[to] == nullptr;
    if (movable && back != nullptr && keep_tail) {
        // The replacement continues at the new place; the device rings out where it was.
        back->level = live && back->role() != DeviceRole::MidiEffect ? 0.0F : 1.0F;
        std::unique_ptr<ChainSlot> device = std::move((*chain)[from]);
        (*chain)[to] = std::move(back);
        hand_over_events(owner, from, device.get());
        back = retire_slot(owner, from, std::move(device), live, true, false);
        rearm_slot_lanes(owner, to);
    } else if (movable) {
        (*chain)[to] = std::move((*chain)[from]);
        if (tails != nullptr) {
            follow_moved_device(*tails, from, to);
        }
        retarget_slot_events(owner, from, to);
    }
    if (move.growth || back != nullptr) {
        retire({retired::Devices{std::move(move.growth), std::move(back)}});
    }
}

void Renderer::apply(const rt::SetDeviceBypass& bypass) noexcept {
    const bool live = owner_is_live(bypass.owner);
    Chain* chain = find_chain(bypass.owner);
    if (chain == nullptr) {
        return;
    }
    if (bypass.index < chain->size() && (*chain)[bypass.index] != nullptr &&
        (*chain)[bypass.index]->enabled != bypass.enabled) {
        ChainSlot& slot = *(*chain)[bypass.index];
        const DeviceRole role = slot.role();
        slot.enabled = bypass.enabled;
        if (!live || role == DeviceRole::MidiEffect) {
            slot.level = bypass.enabled ? 1.0F : 0.0F;
            if (role != DeviceRole::Instrument) {
                slot.processor->reset();
            }
        } else if (bypass.enabled && slot.level <= 0.0F && role != DeviceRole::Instrument) {
            // The render fades the device in or out; one that comes back from silence starts clean.
            slot.processor->reset();
        }
        if (role != DeviceRole::Effect) {
            set_all_notes_off(find_track(bypass.owner));
        }
    }
    rearm_slot_lanes(bypass.owner, bypass.index);
}

}  // namespace norva
