// Control side: runs whenever the engine is held, never on the audio thread.

#include "engine/status/spectrum.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

namespace norva {
namespace {

constexpr std::size_t TRANSFORM = scope::MAX_SAMPLES;

// Band m spans band_edge(m) to band_edge(m + 1): 20 Hz to 20 kHz in 96 equal ratios.
double band_edge(double band) noexcept {
    return 20.0 * std::pow(1000.0, band / static_cast<double>(spectrum::BANDS));
}

float bits_to_float(std::uint32_t bits) noexcept {
    float value = 0.0F;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::uint32_t float_to_bits(float value) noexcept {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

}  // namespace

Result<std::unique_ptr<SpectrumAnalysis>, CodecError> SpectrumAnalysis::create() {
    constexpr std::size_t BYTES =
        sizeof(float) * (TRANSFORM + 2 * TRANSFORM + scope::MAX_RECORDS * scope::MAX_SAMPLES);
    return or_out_of_memory(
        []() -> Result<std::unique_ptr<SpectrumAnalysis>, CodecError> {
            return std::make_unique<SpectrumAnalysis>();
        },
        BYTES);
}

SpectrumAnalysis::SpectrumAnalysis()
    : twiddle_cos_(TRANSFORM / 2),
      twiddle_sin_(TRANSFORM / 2),
      real_(TRANSFORM),
      imaginary_(TRANSFORM),
      input_(scope::MAX_RECORDS * scope::MAX_SAMPLES) {
    for (std::size_t k = 0; k < TRANSFORM / 2; ++k) {
        const double angle =
            -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(TRANSFORM);
        twiddle_cos_[k] = static_cast<float>(std::cos(angle));
        twiddle_sin_[k] = static_cast<float>(std::sin(angle));
    }
    for (auto& levels : results_) {
        levels.fill(spectrum::FLOOR_DB);
    }
}

void SpectrumAnalysis::run(const ScopeBlock& scope, SpectrumBlock& spectra) noexcept {
    const std::uint32_t sequence = scope.sequence();
    // A snapshot already analysed is not copied again.
    if (scope.size() == 0 || sequence == 0 || sequence % 2 != 0 || sequence == last_analysed_) {
        return;
    }
    const std::size_t records =
        std::min<std::size_t>(scope.size() < 2 ? 0 : scope.get(1), scope::MAX_RECORDS);
    for (std::size_t record = 0; record < records; ++record) {
        const std::size_t base = scope::record_word(record);
        Snapshot& snapshot = snapshots_[record];
        snapshot.owner = scope.get(base);
        snapshot.slot = scope.get(base + 1);
        snapshot.rate_bits = scope.get(base + 2);
        snapshot.count = std::min<std::uint32_t>(scope.get(base + 3), scope::MAX_SAMPLES);
        float* samples = input_.data() + record * scope::MAX_SAMPLES;
        for (std::size_t index = 0; index < snapshot.count; ++index) {
            samples[index] = bits_to_float(scope.get(base + scope::RECORD_HEADER_WORDS + index));
        }
    }
    // A snapshot rewritten during the copy is left for a later call.
    if (!scope.unchanged_since(sequence)) {
        return;
    }
    last_analysed_ = sequence;

    for (std::size_t record = 0; record < records; ++record) {
        const Snapshot& snapshot = snapshots_[record];
        bands({input_.data() + record * scope::MAX_SAMPLES, snapshot.count},
              bits_to_float(snapshot.rate_bits), results_[record]);
    }

    const std::uint32_t writing = (published_ + 1) | 1;
    spectra.begin_write(writing);
    for (std::size_t set = 0; set < records; ++set) {
        const std::size_t base = spectrum::set_word(set);
        spectra.set(base, snapshots_[set].owner);
        spectra.set(base + 1, snapshots_[set].slot);
        spectra.set(base + 2, snapshots_[set].rate_bits);
        for (std::size_t band = 0; band < spectrum::BANDS; ++band) {
            spectra.set(base + 3 + band, float_to_bits(results_[set][band]));
        }
    }
    spectra.set(1, static_cast<std::uint32_t>(records));
    published_ = writing + 1;
    spectra.end_write(published_);
}

void SpectrumAnalysis::bands(std::span<const float> samples, float sample_rate,
                             BandLevels& levels) noexcept {
    levels.fill(spectrum::FLOOR_DB);
    if (samples.empty() || !std::isfinite(sample_rate) || !(sample_rate > 0.0F)) {
        return;
    }
    const std::size_t count = std::min(samples.size(), TRANSFORM);
    const std::size_t size = std::bit_ceil(std::max<std::size_t>(count, 2));

    // A periodic Hann window; samples that are not finite count as silence.
    for (std::size_t index = 0; index < size; ++index) {
        const float sample = index < count && std::isfinite(samples[index]) ? samples[index] : 0.0F;
        const double window =
            0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(index) /
                                 static_cast<double>(size));
        real_[index] = static_cast<float>(window) * sample;
        imaginary_[index] = 0.0F;
    }

    // Radix-2 decimation in time.
    const int bits = std::countr_zero(size);
    for (std::size_t index = 0; index < size; ++index) {
        std::size_t reversed = 0;
        for (int bit = 0; bit < bits; ++bit) {
            reversed |= ((index >> bit) & 1U) << (bits - 1 - bit);
        }
        if (reversed > index) {
            std::swap(real_[index], real_[reversed]);
            std::swap(imaginary_[index], imaginary_[reversed]);
        }
    }
    for (std::size_t length = 2; length <= size; length *= 2) {
        const std::size_t stride = TRANSFORM / length;
        const std::size_t half = length / 2;
        for (std::size_t start = 0; start < size; start += length) {
            for (std::size_t offset = 0; offset < half; ++offset) {
                const float w_re = twiddle_cos_[offset * stride];
                const float w_im = twiddle_sin_[offset * stride];
                const std::size_t even = start + offset;
                const std::size_t odd = even + half;
                const float t_re = w_re * real_[odd] - w_im * imaginary_[odd];
                const float t_im = w_re * imaginary_[odd] + w_im * real_[odd];
                real_[odd] = real_[even] - t_re;
                imaginary_[odd] = imaginary_[even] - t_im;
                real_[even] += t_re;
                imaginary_[even] += t_im;
            }
        }
    }

    // Scaled so that a full-scale sine reads about 1, that is 0 dB. The power reuses `real_`.
    const std::size_t last_bin = size / 2;
    const float scale = 4.0F / static_cast<float>(size);
    for (std::size_t bin = 0; bin <= last_bin; ++bin) {
        const float re = real_[bin] * scale;
        const float im = imaginary_[bin] * scale;
        real_[bin] = re * re + im * im;
    }
    const float* power = real_.data();

    const double rate = sample_rate;
    const double bin_width = rate / static_cast<double>(size);
    const double nyquist = rate / 2.0;
    for (std::size_t band = 0; band < spectrum::BANDS; ++band) {
        const double low = band_edge(static_cast<double>(band));
        if (low >= nyquist) {
            continue;
        }
        const auto first = static_cast<std::size_t>(std::ceil(low / bin_width));
        const std::size_t end = std::min(static_cast<std::size_t>(std::ceil(
                                             band_edge(static_cast<double>(band + 1)) / bin_width)),
                                         last_bin + 1);
        float value = 0.0F;
        if (first < end) {
            for (std::size_t bin = first; bin < end; ++bin) {
                value = std::fmax(value, power[bin]);
            }
        } else {
            // No bin inside the band: interpolate at its centre.
            const double centre = std::clamp(band_edge(static_cast<double>(band) + 0.5) / bin_width,
                                             1.0, static_cast<double>(last_bin));
            const auto bin = static_cast<std::size_t>(std::floor(centre));
            const auto fraction = static_cast<float>(centre - static_cast<double>(bin));
            value = fraction * power[std::min(bin + 1, last_bin)] + (1.0F - fraction) * power[bin];
        }
        if (value > 0.0F) {
            levels[band] =
                std::clamp(10.0F * std::log10(value), spectrum::FLOOR_DB, spectrum::CEILING_DB);
        }
    }
}

}  // namespace norva
