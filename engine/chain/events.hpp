// The event lists of one render step: the notes for a chain's first note-taking device, and the
// parameter changes for devices and mixer strips. Audio thread; the lists are built once with the
// renderer and reused by every track, so they never grow.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/devices/device_event.hpp"

namespace norva {

// A `ParamEvent`'s slot that addresses the owner's mixer strip rather than a device.
inline constexpr std::uint16_t MIXER_SLOT = 0xFFFF;

// The parameters of a mixer strip, as automation and mixer events name them.
enum class MixerParam : std::uint32_t {
    SetVolume = 0,
    SetPan = 1,
    SetMute = 2,
    RampVolume = 3,
    RampPan = 4,
};

struct ParamEvent {
    // The chain position of the target device, or `MIXER_SLOT`.
    std::uint16_t slot = 0;
    // The offset in the block or in the piece being rendered.
    std::uint32_t frame = 0;
    // The device's parameter id, or a `MixerParam`.
    std::uint32_t param = 0;
    float value = 0.0F;

    [[nodiscard]] constexpr bool is_mixer() const noexcept { return slot == MIXER_SLOT; }
};

// Chain positions below this have a dropped bit, so that their lanes can send again.
inline constexpr std::size_t DROPPED_SLOT_BITS = 1024;

// Parameter changes in frame order. Automation lanes have a quota of their own, so that the other
// producers always find some room.
class ParamList {
public:
    static constexpr std::size_t BLOCK_CAPACITY = 31'024;
    static constexpr std::size_t BLOCK_LANE_LIMIT = 30'000;

    ParamList() = default;
    ParamList(std::size_t capacity, std::size_t lane_limit)
        : storage_(capacity), lane_limit_(lane_limit) {}

    // A lane's value, while the lane quota and the list have room.
    bool push_lane(ParamEvent event) noexcept {
        if (lane_count_ >= lane_limit_ || size_ >= storage_.size()) {
            return false;
        }
        append(event);
        ++lane_count_;
        return true;
    }

    // Any other change. One that finds no room marks its slot as dropped.
    bool push_other(ParamEvent event) noexcept {
        const std::size_t others = size_ - lane_count_;
        const std::size_t room = storage_.size() > lane_limit_ ? storage_.size() - lane_limit_ : 0;
        if (others >= room || size_ >= storage_.size()) {
            mark_dropped(event.slot);
            return false;
        }
        append(event);
        return true;
    }

    void mark_dropped(std::uint16_t slot) noexcept {
        if (slot < DROPPED_SLOT_BITS) {
            dropped_.set(slot);
            any_dropped_ = true;
        }
    }

    void clear() noexcept {
        size_ = 0;
        lane_count_ = 0;
    }

    // Every track's pieces clear the list: the bits are cleared only when one was set.
    void clear_dropped() noexcept {
        if (any_dropped_) {
            dropped_.reset();
            any_dropped_ = false;
        }
    }

    [[nodiscard]] std::span<const ParamEvent> events() const noexcept {
        return {storage_.data(), size_};
    }
    [[nodiscard]] std::uint32_t last_frame() const noexcept {
        return size_ == 0 ? 0 : storage_[size_ - 1].frame;
    }
    [[nodiscard]] bool full() const noexcept { return size_ >= storage_.size(); }
    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    [[nodiscard]] std::size_t capacity() const noexcept { return storage_.size(); }
    [[nodiscard]] const std::bitset<DROPPED_SLOT_BITS>& dropped() const noexcept {
        return dropped_;
    }

private:
    void append(ParamEvent event) noexcept {
        if (event.frame < last_frame()) {
            event.frame = last_frame();
        }
        storage_[size_++] = event;
    }

    std::vector<ParamEvent> storage_;
    std::size_t size_ = 0;
    std::size_t lane_limit_ = 0;
    std::size_t lane_count_ = 0;
    std::bitset<DROPPED_SLOT_BITS> dropped_;
    bool any_dropped_ = false;
};

// A note waiting to be released at the start of the track's next block.
struct PendingRelease {
    std::uint8_t pitch = 0;
    std::uint32_t voice = 0;
};

// What arrives from live playing for one track in this step, in arrival order.
struct LiveNote {
    // In the order of `LiveEvent::Kind`.
    enum class Kind : std::uint8_t { NoteOn, NoteOff, AllNotesOff, LiveNotesOff };
    Kind kind = Kind::NoteOn;
    std::uint8_t pitch = 0;
    std::uint8_t velocity = 0;
};

// Whether a track renders its own step or rings out after removal.
enum class TrackRenderMode : std::uint8_t { Normal, Removed };

struct BlockEvents {
    static constexpr std::size_t NOTE_CAPACITY = 5123;

    BlockEvents()
        // The buffer keeps one place for its closing event.
        : notes(NOTE_CAPACITY + 1),
          params(ParamList::BLOCK_CAPACITY, ParamList::BLOCK_LANE_LIMIT) {}

    void clear() noexcept {
        notes.clear();
        params.clear();
        params.clear_dropped();
    }

    // The events that open a track's step: owed releases (or one all-notes-off in their place),
    // the live notes for the track, and the block's release of everything.
    void open_step(std::span<const PendingRelease> releases, bool all_notes_off,
                   std::span<const LiveNote> live, TrackRenderMode mode) noexcept;

    EventBuffer notes;
    ParamList params;
};

}  // namespace norva
