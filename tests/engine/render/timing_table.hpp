// The conditions that the engine's timing tests sweep: tempos at which a beat falls between two
// frames, the engine rates, and block sizes that do not divide a beat. A case's expected frames
// come from arithmetic on these numbers, never from the engine.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

namespace norva::timing_test {

struct TimingCase {
    double bpm;
    std::uint32_t sample_rate;
    std::size_t block_frames;
};

inline std::ostream& operator<<(std::ostream& out, const TimingCase& timing) {
    return out << timing.bpm << " BPM, " << timing.sample_rate << " Hz, blocks of "
               << timing.block_frames;
}

// 120 BPM lands every beat on a frame; the others do not at any of the rates.
constexpr std::array kTempos{120.0, 133.33, 140.0, 174.0};
constexpr std::array<std::uint32_t, 3> kSampleRates{44'100, 48'000, 96'000};
constexpr std::array<std::size_t, 3> kBlockFrames{128, 333, 1'021};

// Every tempo at every rate, the block size turning with the case so that each size meets each
// tempo and each rate.
inline std::vector<TimingCase> timing_cases() {
    std::vector<TimingCase> cases;
    std::size_t turn = 0;
    for (const double bpm : kTempos) {
        for (const std::uint32_t rate : kSampleRates) {
            cases.push_back({bpm, rate, kBlockFrames[turn++ % kBlockFrames.size()]});
        }
    }
    return cases;
}

}  // namespace norva::timing_test
