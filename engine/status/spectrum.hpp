// Spectra of the devices that show one. The audio thread copies their latest output into the
// `ScopeBlock`; the control side, whenever it holds the engine, turns each new snapshot into 96
// logarithmic band levels and publishes them in the `SpectrumBlock` for the next status report.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "engine/msg/codec_error.hpp"
#include "engine/status/sequenced_block.hpp"

namespace norva {

namespace scope {

inline constexpr std::size_t MAX_RECORDS = 4;
inline constexpr std::size_t MAX_SAMPLES = 8192;
// Owner, chain slot, sample rate, sample count.
inline constexpr std::size_t RECORD_HEADER_WORDS = 4;
inline constexpr std::size_t RECORD_WORDS = RECORD_HEADER_WORDS + MAX_SAMPLES;
inline constexpr std::size_t BLOCK_WORDS = 2 + MAX_RECORDS * RECORD_WORDS;
static_assert(BLOCK_WORDS == 32'786);

[[nodiscard]] constexpr std::size_t record_word(std::size_t record) noexcept {
    return 2 + RECORD_WORDS * record;
}

}  // namespace scope

namespace spectrum {

inline constexpr std::size_t BANDS = 96;
inline constexpr std::size_t MAX_SETS = 4;
// Owner, chain slot, sample rate, then the bands.
inline constexpr std::size_t SET_WORDS = 3 + BANDS;
inline constexpr std::size_t BLOCK_WORDS = 2 + MAX_SETS * SET_WORDS;
static_assert(BLOCK_WORDS == 398);

inline constexpr float FLOOR_DB = -140.0F;
inline constexpr float CEILING_DB = 24.0F;

[[nodiscard]] constexpr std::size_t set_word(std::size_t set) noexcept {
    return 2 + SET_WORDS * set;
}

}  // namespace spectrum

// Word 0 is the sequence, word 1 the number of records.
class ScopeBlock final : public SequencedBlock {
public:
    explicit ScopeBlock(std::size_t words = scope::BLOCK_WORDS) : SequencedBlock(words, 0) {}
};

// Word 0 is the sequence, word 1 the number of sets.
class SpectrumBlock final : public SequencedBlock {
public:
    explicit SpectrumBlock(std::size_t words = spectrum::BLOCK_WORDS) : SequencedBlock(words, 0) {}
};

using BandLevels = std::array<float, spectrum::BANDS>;

// The control side's transform and buffers, made once with the engine.
class SpectrumAnalysis {
public:
    static Result<std::unique_ptr<SpectrumAnalysis>, CodecError> create();

    SpectrumAnalysis();

    // Analyses the scope's snapshot when it is whole and new, and publishes the spectra.
    void run(const ScopeBlock& scope, SpectrumBlock& spectra) noexcept;

    // The band levels in dB of up to 8192 samples, through a Hann window and the smallest
    // power-of-two transform that holds them. Silence, or a rate that is not usable, gives -140.
    void bands(std::span<const float> samples, float sample_rate, BandLevels& levels) noexcept;

private:
    struct Snapshot {
        std::uint32_t owner = 0;
        std::uint32_t slot = 0;
        std::uint32_t rate_bits = 0;
        std::uint32_t count = 0;
    };

    std::vector<float> twiddle_cos_;
    std::vector<float> twiddle_sin_;
    std::vector<float> real_;
    std::vector<float> imaginary_;
    std::vector<float> input_;
    std::array<Snapshot, scope::MAX_RECORDS> snapshots_{};
    std::array<BandLevels, scope::MAX_RECORDS> results_{};
    std::uint32_t last_analysed_ = 0;
    std::uint32_t published_ = 0;
};

}  // namespace norva
