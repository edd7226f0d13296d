// The events that a device receives, and the buffer into which a MIDI effect writes its own.
// A buffer is built on the control side and filled on the audio thread.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace norva {

struct DeviceEvent {
    enum class Kind : std::uint8_t { NoteOn, NoteOff, AllNotesOff, ParamChange };

    Kind kind = Kind::NoteOn;
    std::uint8_t pitch = 0;
    // Travel with the event unchanged; no built-in device reads them.
    std::array<std::uint8_t, 2> carried{};
    // The offset within the block. The events of a block are sorted by it.
    std::uint32_t frame = 0;
    // The note id, by which a note-off finds its note, or the parameter id.
    std::uint32_t id = 0;
    // The velocity of a note-on, from 0 to 1, or the new value of the parameter.
    float value = 0.0F;
    // In cents.
    float detune = 0.0F;

    static constexpr DeviceEvent note_on(std::uint32_t frame, std::uint32_t id, std::uint8_t pitch,
                                         float velocity, float detune = 0.0F) noexcept {
        return {Kind::NoteOn, pitch, {}, frame, id, velocity, detune};
    }

    static constexpr DeviceEvent note_off(std::uint32_t frame, std::uint32_t id,
                                          std::uint8_t pitch) noexcept {
        return {Kind::NoteOff, pitch, {}, frame, id};
    }

    static constexpr DeviceEvent all_notes_off(std::uint32_t frame) noexcept {
        return {Kind::AllNotesOff, 0, {}, frame};
    }

    static constexpr DeviceEvent param_change(std::uint32_t frame, std::uint32_t id,
                                              float value) noexcept {
        return {Kind::ParamChange, 0, {}, frame, id, value};
    }

    bool operator==(const DeviceEvent&) const = default;
};

// A list of events in frame order that never grows. Its last place is kept for `close`.
class EventBuffer {
public:
    EventBuffer() = default;
    explicit EventBuffer(std::size_t capacity) : storage_(capacity) {}

    // Appends the event, no earlier than the one before it. Without room it is dropped and counted.
    bool push(DeviceEvent event) noexcept {
        if (size_ + 1 >= storage_.size()) {
            if (dropped_ < std::numeric_limits<std::uint32_t>::max()) {
                ++dropped_;
            }
            return false;
        }

        event.frame = std::max(event.frame, last_frame());
        storage_[size_++] = event;
        return true;
    }

    // Ends a list that dropped events with an all-notes-off, since a note-off may be among them.
    void close() noexcept {
        if (dropped_ > 0 && size_ < storage_.size()) {
            storage_[size_] = DeviceEvent::all_notes_off(last_frame());
            ++size_;
        }
    }

    void clear() noexcept {
        size_ = 0;
        dropped_ = 0;
    }

    // Keeps the order of the events that stay.
    template <class Predicate>
    void remove_if(Predicate predicate) noexcept {
        const auto kept = std::remove_if(storage_.begin(), storage_.begin() + size_, predicate);
        size_ = static_cast<std::size_t>(kept - storage_.begin());
    }

    [[nodiscard]] std::span<const DeviceEvent> events() const noexcept {
        return {storage_.data(), size_};
    }

    [[nodiscard]] std::uint32_t last_frame() const noexcept {
        return size_ == 0 ? 0 : storage_[size_ - 1].frame;
    }

    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    [[nodiscard]] std::size_t capacity() const noexcept { return storage_.size(); }
    [[nodiscard]] std::uint32_t dropped() const noexcept { return dropped_; }

private:
    std::vector<DeviceEvent> storage_;
    std::size_t size_ = 0;
    std::uint32_t dropped_ = 0;
};

}  // namespace norva
