// The click that sounds on every beat while the transport plays with the metronome on, and
// through a count-in, which starts playback some bars before the asked position when recording.
// Audio thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/chain/delay_line.hpp"
#include "engine/time/meter_map.hpp"
#include "engine/time/transport.hpp"

namespace norva {

// What a count-in start reads of the song.
struct CountInRequest {
    bool play = false;
    bool recording = false;
    std::uint8_t bars = 0;
    bool transport_playing = false;
    std::optional<Tick> locate;
    LoopRegion loop;
};

// Where playback starts for a count-in before `request.locate`, or none when no count-in runs:
// the same number of bars earlier, at the same offset in the bar when it fits there.
[[nodiscard]] std::optional<Tick> count_in_start(const CountInRequest& request,
                                                 const MeterMap& meters) noexcept;

struct ClickSettings {
    bool on = false;
    float gain = 0.0F;  // Linear.
    // The end of a running count-in, which turns the click on by itself.
    std::optional<Tick> count_in_end;
};

class Metronome {
public:
    Metronome(double sample_rate, std::size_t max_block_frames);

    // Renders the clicks of a step of `frames` frames, delays them by `delay` samples and adds them
    // to the output. Runs after the master chain, so the master's devices and mixer leave the
    // click alone.
    void render(std::span<const Segment> segments, const ClickSettings& settings,
                const MeterMap& meters, std::uint32_t delay, std::uint32_t ramp,
                std::span<float> left, std::span<float> right) noexcept;

    // Clicks at a new rate from here on; a click that sounds is cut.
    void change_rate(double sample_rate) noexcept;

    // Forgets the delayed clicks.
    void empty_delay() noexcept { delay_line_.empty(); }

private:
    void render_click(std::size_t from, std::size_t to) noexcept;
    void start_click(bool downbeat, float gain) noexcept;

    double rate_;
    double step_ = 0.0;
    double amplitude_ = 0.0;
    std::uint32_t length_ = 1;
    std::uint32_t phase_;
    std::vector<float> left_;
    std::vector<float> right_;
    DelayLine delay_line_;
};

}  // namespace norva
