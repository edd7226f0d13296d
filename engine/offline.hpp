// An engine without an audio device, for exports: one thread plays both sides in turn.
// Since nothing is late here, each block waits for the commands and the samples that it needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "engine/audio_source/read_request.hpp"
#include "engine/engine.hpp"

namespace norva {

struct OfflineError {
    // The frame reader stopped.
    struct Stream {
        CodecError cause;
    };
    // Some messages had no effect, so the render would be wrong.
    struct Messages {
        std::uint32_t rejected = 0;
        std::uint32_t skipped = 0;
    };
    // The engine did not come to rest.
    struct Stuck {};
    // The render would be too long.
    struct Length {};

    std::variant<Stream, Messages, Stuck, Length> reason;
};

// For example `Stream(Corrupt)`.
[[nodiscard]] std::string to_string(const OfflineError& error);

// The samples stay valid until the next block is rendered.
struct RenderedBlock {
    std::span<const float> left;
    std::span<const float> right;
};

class OfflineEngine {
public:
    static constexpr std::size_t BLOCK_FRAMES = 128;

    // `read_media` performs the reads of the audio sources, on the calling thread.
    static Result<OfflineEngine, CodecError> create(std::uint32_t sample_rate,
                                                    MediaReader read_media);

    // Applies a whole buffer of frames, however long, on both sides. Frames that are merely
    // skipped do not fail it; see `skipped_frames`.
    Result<void, OfflineError> poll_inbox(ByteView bytes);

    // Performs every read that the audio sources want at the present position.
    Result<void, OfflineError> settle();

    // Moves the stopped playhead to where the frames of `start` will play, if they play, so that
    // the lanes are applied there while the engine stands, as when a song is played live from
    // where it stands. A stream that cannot be read is left for `poll_inbox` to refuse.
    Result<void, OfflineError> stand_where_played(ByteView start);

    // The frames that a standing engine renders for every device of the song to reach its values,
    // by its parameters' smoothing or by a glide of its own.
    [[nodiscard]] std::uint64_t settling_frames() const noexcept;

    // Settles, then renders `frames` frames, but no more than `BLOCK_FRAMES`.
    Result<RenderedBlock, OfflineError> render(std::size_t frames = BLOCK_FRAMES);

    // For the latency, the limiter's figures and the measurement set.
    [[nodiscard]] Renderer& renderer() noexcept { return *engine_.renderer; }

    [[nodiscard]] std::uint32_t skipped_frames() const noexcept {
        return engine_.inbox->skipped_frames();
    }

    // The sources that a clip tried to play and that could not be read, each listed once.
    [[nodiscard]] const std::vector<ContentHash>& failed_sources() const noexcept {
        return failed_sources_;
    }

private:
    OfflineEngine(Engine engine, std::uint32_t sample_rate, MediaReader read_media);

    // Lets the renderer take every command until nothing more comes.
    Result<void, OfflineError> quiet();

    Engine engine_;
    std::uint32_t sample_rate_ = 48000;
    MediaReader read_media_;
    std::uint64_t frames_rendered_ = 0;
    std::vector<ContentHash> failed_sources_;
};

}  // namespace norva
