// Decodes the first audio stream of a file to interleaved f32 frames, through FFmpeg with only the
// containers and codecs that imports accept. Reads through the given file alone, so a playlist or a
// reference posing as audio opens no other file or URL. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "audio-import/frame_placer.hpp"
#include "audio-import/import_error.hpp"
#include "base/result.hpp"
#include "platform/file.hpp"

namespace norva::audio_import {

inline constexpr std::uint16_t MAX_CHANNELS = 64;
// The sample rates that imports take: every rate the engine plays at pitch. Above, the engine,
// which reads at most 64 source frames an output frame, no longer does; 768 kHz is the highest
// rate recorders write, and plays at pitch on any output from 12 kHz up.
inline constexpr std::uint32_t MIN_SAMPLE_RATE = 1;
inline constexpr std::uint32_t MAX_SAMPLE_RATE = 768'000;

struct AudioFormat {
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
};

class AudioDecoder {
public:
    // The file stays open and unmoved while the decoder lives.
    static Result<AudioDecoder, ImportFailure> open(const platform::File& file);

    AudioDecoder(AudioDecoder&&) noexcept;
    AudioDecoder& operator=(AudioDecoder&&) noexcept;
    ~AudioDecoder();

    [[nodiscard]] AudioFormat format() const noexcept;

    // The next frames, interleaved, with every sample that is not finite as 0. The encoder's delay
    // and the end padding that the file declares are left out. Empty at the end of the stream,
    // which for a file cut short is the last audio that decodes. The samples stay valid until the
    // next call.
    Result<std::span<const float>, ImportFailure> next();

    // Whether the stream ended in a part that did not decode, with nothing after it.
    [[nodiscard]] bool cut_short() const noexcept;

    // Where audio is missing, as in a file with pages or packets missing from its middle, the
    // frames come with silence in between, so that each lies where the stream's timeline puts it.
    [[nodiscard]] FilledGaps filled_gaps() const noexcept;

    // How far through the file's bytes the decoding is, 0 to 1.
    [[nodiscard]] double progress() const noexcept;

private:
    struct State;
    explicit AudioDecoder(std::unique_ptr<State> state);

    std::unique_ptr<State> state_;
};

}  // namespace norva::audio_import
