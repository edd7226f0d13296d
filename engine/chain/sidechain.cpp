// Audio thread, but for the constructor: the processing order and the sidechain slots.
#include "engine/chain/sidechain.hpp"

#include <algorithm>

#include "engine/song/song_state.hpp"

namespace norva {

namespace {

// The device at position j of a track's chain, then of its tail list.
const ChainSlot* device_at(const Track& track, std::size_t j) noexcept {
    const std::size_t chain = track.chain.size();
    if (j < chain) {
        return track.chain[j].get();
    }
    j -= chain;
    return j < track.tails.count && j < track.tails.slots.size() ? track.tails.slots[j].get()
                                                                 : nullptr;
}

std::size_t device_positions(const Track& track) noexcept {
    return track.chain.size() + std::min(track.tails.count, track.tails.slots.size());
}

}  // namespace

SidechainBank::SidechainBank(std::size_t stride)
    : stride_(stride),
      left_(SLOTS * stride, 0.0F),
      right_(SLOTS * stride, 0.0F),
      silence_(stride, 0.0F),
      slot_of_track_(MAX_TRACKS, NO_SLOT),
      visit_(MAX_TRACKS, 0),
      stack_(MAX_TRACKS) {
    silent_.fill(true);
}

std::optional<std::uint8_t> SidechainBank::slot_of(TrackIndex track) const noexcept {
    if (track >= slot_of_track_.size() || slot_of_track_[track] >= SLOTS) {
        return std::nullopt;
    }
    return slot_of_track_[track];
}

void SidechainBank::append(TrackIndex track) noexcept {
    if (order_count_ >= SLOTS) {
        return;
    }
    slot_of_track_[track] = static_cast<std::uint8_t>(order_count_);
    order_[order_count_++] = track;
}

void SidechainBank::rebuild_order(const SongState& song) noexcept {
    changed_ = false;
    for (std::size_t i = 0; i < order_count_; ++i) {
        if (order_[i] < slot_of_track_.size()) {
            slot_of_track_[order_[i]] = NO_SLOT;
        }
    }
    order_count_ = 0;

    const std::size_t tracks = std::min(song.tracks.size(), MAX_TRACKS);
    std::fill_n(visit_.begin(), tracks, 0);
    const auto exists = [&](std::size_t index) {
        return index < tracks && song.tracks[index] != nullptr;
    };
    // A source other than the listening track itself, and one that exists.
    const auto source_of = [&](const ChainSlot* slot,
                               std::size_t listener) -> std::optional<TrackIndex> {
        if (slot == nullptr || slot->processor == nullptr) {
            return std::nullopt;
        }
        const std::optional<std::uint32_t> source = slot->processor->sidechain();
        if (!source || *source == listener || !exists(*source)) {
            return std::nullopt;
        }
        return *source;
    };

    std::size_t listened = 0;
    for (std::size_t t = 0; t < tracks; ++t) {
        if (!exists(t)) {
            continue;
        }
        const Track& track = *song.tracks[t];
        for (std::size_t j = 0; j < device_positions(track); ++j) {
            if (const auto source = source_of(device_at(track, j), t)) {
                const std::uint8_t flag = j < track.chain.size() ? LISTENED : LISTENED_BY_TAIL;
                if (flag == LISTENED && (visit_[*source] & LISTENED) == 0) {
                    ++listened;
                }
                visit_[*source] |= flag;
            }
        }
    }
    std::size_t spare = listened > SLOTS ? 0 : SLOTS - listened;

    // Depth first, so that every source is appended after the sources it listens to. A source
    // already on the stack closes a cycle and is passed over: that listener hears silence.
    for (std::size_t root = 0; root < tracks; ++root) {
        if (!exists(root) || (visit_[root] & FINISHED) != 0) {
            continue;
        }
        std::size_t depth = 0;
        stack_[depth++] = {static_cast<TrackIndex>(root), 0};
        visit_[root] |= ON_STACK;
        while (depth > 0) {
            StackEntry& top = stack_[depth - 1];
            const Track& track = *song.tracks[top.track];
            std::optional<TrackIndex> found;
            for (std::size_t j = top.next_device; j < device_positions(track); ++j) {
                const auto source = source_of(device_at(track, j), top.track);
                if (source && (visit_[*source] & (ON_STACK | FINISHED)) == 0) {
                    top.next_device = static_cast<std::uint32_t>(j + 1);
                    found = source;
                    break;
                }
            }
            if (found && depth < stack_.size()) {
                stack_[depth++] = {*found, 0};
                visit_[*found] |= ON_STACK;
                continue;
            }
            const TrackIndex done = top.track;
            --depth;
            visit_[done] = static_cast<std::uint8_t>((visit_[done] & ~ON_STACK) | FINISHED);
            if ((visit_[done] & LISTENED) != 0) {
                append(done);
            } else if ((visit_[done] & LISTENED_BY_TAIL) != 0 && spare > 0) {
                --spare;
                append(done);
            }
        }
    }
}

void SidechainBank::capture(TrackIndex track, std::uint64_t stamp, std::span<const float> left,
                            std::span<const float> right, bool sounded) noexcept {
    const std::optional<std::uint8_t> slot = slot_of(track);
    if (!slot) {
        return;
    }
    stamps_[*slot] = stamp;
    silent_[*slot] = true;
    if (!sounded) {
        return;
    }
    const std::size_t frames = std::min({left.size(), right.size(), stride_});
    std::copy_n(left.begin(), frames, left_.begin() + *slot * stride_);
    std::copy_n(right.begin(), frames, right_.begin() + *slot * stride_);
    silent_[*slot] = false;
}

SidechainInput SidechainBank::silence(std::size_t frames) const noexcept {
    const std::size_t m = std::min(frames, stride_);
    return {std::span<const float>(silence_).first(m), std::span<const float>(silence_).first(m)};
}

SidechainInput SidechainBank::read(TrackIndex source, std::uint64_t stamp, std::size_t offset,
                                   std::size_t frames) const noexcept {
    const std::size_t m = std::min(frames, stride_);
    const std::optional<std::uint8_t> slot = slot_of(source);
    // Audio of an earlier step, or of a silent source, is never heard.
    if (!slot || stamps_[*slot] != stamp || offset + m > stride_ || silent_[*slot]) {
        return silence(frames);
    }
    const std::size_t from = *slot * stride_ + offset;
    return {std::span<const float>(left_).subspan(from, m),
            std::span<const float>(right_).subspan(from, m)};
}

std::optional<SidechainInput> SidechainView::resolve(const DeviceProcessor& device,
                                                     std::size_t frames) const noexcept {
    const std::optional<std::uint32_t> source = device.sidechain();
    if (!source || state == State::None || bank == nullptr) {
        return std::nullopt;
    }
    if (state == State::Silence) {
        return bank->silence(frames);
    }
    return bank->read(*source, stamp, offset, frames);
}

}  // namespace norva
