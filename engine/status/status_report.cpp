// Reader side of the status block; any thread.

#include "engine/status/status_report.hpp"

#include <algorithm>
#include <cstring>

namespace norva {

std::size_t StatusReport::meaningful_bytes() const noexcept {
    using namespace status;
    const std::size_t tracks = std::min<std::size_t>(get(TRACK_METERS), MAX_METER_RECORDS - 1);
    const std::size_t bytes =
        4 * (HEADER_WORDS + METER_RECORD_WORDS) + 4 * METER_RECORD_WORDS * tracks +
        4 * CLIP_STATE_WORDS * std::min<std::size_t>(get(CLIP_STATES), 2 * tracks) +
        4 * RECORDED_NOTE_WORDS * std::min<std::size_t>(get(RECORDED_NOTES), MAX_RECORDED_NOTES) +
        4 * LIVE_VALUE_WORDS * std::min<std::size_t>(get(LIVE_VALUES), MAX_LIVE_VALUES) +
        4 * SPECTRUM_RECORD_WORDS * std::min<std::size_t>(get(SPECTRA), MAX_SPECTRA);
    return (std::min(bytes, 4 * size()) + 3) / 4 * 4;
}

std::optional<std::uint32_t> StatusReport::read(std::vector<std::uint8_t>& bytes) const {
    const std::uint32_t before = sequence();
    if (before == 0 || before % 2 != 0) {
        return std::nullopt;
    }
    const std::size_t length = meaningful_bytes();
    bytes.resize(length);
    for (std::size_t word = 0; word < length / 4; ++word) {
        const std::uint32_t value = get(word);
        for (std::size_t byte = 0; byte < 4; ++byte) {
            bytes[4 * word + byte] = static_cast<std::uint8_t>(value >> (8 * byte));
        }
    }
    if (!unchanged_since(before)) {
        return std::nullopt;
    }
    return before;
}

void StatusReport::mark_taken(std::span<const std::uint8_t> report) const noexcept {
    using namespace status;
    if (report.size() < 4 * HEADER_WORDS) {
        return;
    }
    std::uint32_t number = 0;
    std::uint32_t written = 0;
    std::memcpy(&number, report.data() + 4 * TAKE_NUMBER, 4);
    std::memcpy(&written, report.data() + 4 * TAKE_WRITTEN, 4);
    taken_.store((std::uint64_t{number} << 32) | written, std::memory_order_relaxed);
}

std::optional<TakenNotes> StatusReport::taken_notes() const noexcept {
    const std::uint64_t taken = taken_.load(std::memory_order_relaxed);
    if (taken == 0) {
        return std::nullopt;
    }
    return TakenNotes{static_cast<std::uint32_t>(taken >> 32), static_cast<std::uint32_t>(taken)};
}

}  // namespace norva
