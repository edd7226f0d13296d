// Sidechains: which tracks render first because a device listens to them, the slots that hold their
// output of the current step, and what a listening device hears. Audio thread only; the bank is
// built once with the renderer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/devices/device.hpp"
#include "engine/msg/limits.hpp"

namespace norva {

struct SongState;

class SidechainBank {
public:
    static constexpr std::size_t SLOTS = 32;
    static constexpr std::uint8_t NO_SLOT = 255;

    explicit SidechainBank(std::size_t stride = 2048);

    // Whether the order must be rebuilt before the next step; graph edits set it.
    void mark_changed() noexcept { changed_ = true; }
    [[nodiscard]] bool changed() const noexcept { return changed_; }

    // Sources first, each after the sources it listens to, at most 32; tracks that only removed
    // devices listen to get what room is left.
    void rebuild_order(const SongState& song) noexcept;

    // The tracks that render before all others, in order.
    [[nodiscard]] std::span<const TrackIndex> order() const noexcept {
        return {order_.data(), order_count_};
    }

    [[nodiscard]] std::optional<std::uint8_t> slot_of(TrackIndex track) const noexcept;

    // After a source track rendered in step `stamp`: its output, or none when it was silent.
    void capture(TrackIndex track, std::uint64_t stamp, std::span<const float> left,
                 std::span<const float> right, bool sounded) noexcept;

    // What a device keyed from `source` hears over `frames` from `offset` in step `stamp`:
    // the source's audio of this step, or silence of the same length.
    [[nodiscard]] SidechainInput read(TrackIndex source, std::uint64_t stamp, std::size_t offset,
                                      std::size_t frames) const noexcept;
    [[nodiscard]] SidechainInput silence(std::size_t frames) const noexcept;

private:
    static constexpr std::uint8_t LISTENED = 1;
    static constexpr std::uint8_t ON_STACK = 2;
    static constexpr std::uint8_t FINISHED = 4;
    static constexpr std::uint8_t LISTENED_BY_TAIL = 8;

    struct StackEntry {
        TrackIndex track = 0;
        std::uint32_t next_device = 0;
    };

    void append(TrackIndex track) noexcept;

    std::size_t stride_;
    std::vector<float> left_;
    std::vector<float> right_;
    std::vector<float> silence_;
    std::array<bool, SLOTS> silent_{};
    std::array<std::uint64_t, SLOTS> stamps_{};
    std::vector<std::uint8_t> slot_of_track_;
    std::vector<std::uint8_t> visit_;
    std::vector<StackEntry> stack_;
    std::array<TrackIndex, SLOTS> order_{};
    std::size_t order_count_ = 0;
    bool changed_ = true;
};

// What the chains of one step are told about sidechains.
struct SidechainView {
    enum class State : std::uint8_t { Silence, Readable, None };

    State state = State::None;
    const SidechainBank* bank = nullptr;
    std::uint64_t stamp = 0;
    // Frames of the step before the piece being rendered.
    std::size_t offset = 0;

    // The input of a device for a piece of `frames`, or none when it takes no sidechain.
    [[nodiscard]] std::optional<SidechainInput> resolve(const DeviceProcessor& device,
                                                        std::size_t frames) const noexcept;
};

}  // namespace norva
