// The offline engine of an export: one thread feeds the control side, lets the renderer take every
// command, performs the reads that the audio sources want, and renders only once nothing is
// outstanding.
#include "engine/offline.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <utility>

#include "base/overloaded.hpp"
#include "base/saturating.hpp"
#include "base/text.hpp"
#include "engine/control/song_mirror.hpp"
#include "engine/devices/registry.hpp"
#include "engine/msg/decoder.hpp"
#include "engine/msg/encoder.hpp"
#include "engine/msg/frame.hpp"
#include "engine/render/automation_curve.hpp"
#include "engine/render/renderer.hpp"

namespace norva {

namespace {

constexpr std::size_t MOST_QUIET_ROUNDS = 1'000'000;
constexpr std::size_t MOST_SETTLE_PASSES = 10'000;

}  // namespace

std::string to_string(const OfflineError& error) {
    return std::visit(Overloaded{
                          [](const OfflineError::Stream& e) {
                              return concat("Stream(", to_string(e.cause), ")");
                          },
                          [](const OfflineError::Messages& e) {
                              return concat("Messages { rejected: ", e.rejected,
                                            ", skipped: ", e.skipped, " }");
                          },
                          [](const OfflineError::Stuck&) { return std::string("Stuck"); },
                          [](const OfflineError::Length&) { return std::string("Length"); },
                      },
                      error.reason);
}

Result<OfflineEngine, CodecError> OfflineEngine::create(std::uint32_t sample_rate,
                                                        MediaReader read_media) {
    NORVA_TRY_ASSIGN(auto engine, Engine::create(static_cast<float>(sample_rate)));
    return OfflineEngine(std::move(engine), sample_rate, std::move(read_media));
}

OfflineEngine::OfflineEngine(Engine engine, std::uint32_t sample_rate, MediaReader read_media)
    : engine_(std::move(engine)), sample_rate_(sample_rate), read_media_(std::move(read_media)) {}

Result<void, OfflineError> OfflineEngine::quiet() {
    for (std::size_t round = 0; round < MOST_QUIET_ROUNDS; ++round) {
        const auto applied = engine_.renderer->applied_commands();
        engine_.renderer->apply_commands();
        engine_.inbox->flush();
        engine_.inbox->refresh();
        if (engine_.renderer->applied_commands() == applied &&
            engine_.inbox->pending_commands() == 0) {
            return {};
        }
    }
    return fail(OfflineError{OfflineError::Stuck{}});
}

Result<void, OfflineError> OfflineEngine::poll_inbox(ByteView bytes) {
    EngineInbox& inbox = *engine_.inbox;
    const auto rejected_before = inbox.rejected_frames();
    const auto skipped_before = inbox.skipped_frames();
    ByteView rest = bytes;
    for (std::size_t pass = 0;; ++pass) {
        if (pass == MOST_QUIET_ROUNDS) {
            return fail(OfflineError{OfflineError::Stuck{}});
        }
        auto read = inbox.read_frames(rest);
        inbox.flush();
        inbox.refresh();
        if (read) {
            break;
        }
        if (!read.error().cause.is<CodecError::EngineBusy>()) {
            return fail(OfflineError{OfflineError::Stream{read.error().cause}});
        }
        rest = rest.subspan(std::min(read.error().offset, rest.size()));
        engine_.renderer->apply_commands();
        inbox.flush();
        inbox.refresh();
    }
    NORVA_TRY(quiet());
    const auto rejected = inbox.rejected_frames() - rejected_before;
    if (rejected != 0) {
        return fail(OfflineError{OfflineError::Messages{
            .rejected = rejected, .skipped = inbox.skipped_frames() - skipped_before}});
    }
    return {};
}

Result<void, OfflineError> OfflineEngine::stand_where_played(ByteView start) {
    std::optional<std::pair<std::uint16_t, Tick>> played;
    for (std::size_t at = 0; at < start.size();) {
        const auto header = codec::read_header(start.subspan(at));
        if (!header || header->unpadded_bytes() > start.size() - at) {
            break;
        }
        if (header->kind == msg::Play::KIND) {
            const auto payload = start.subspan(at + FRAME_HEADER_BYTES, header->payload_length);
            if (auto decoded = codec::decode_payload(header->epoch, header->kind, payload)) {
                played = {header->epoch, std::get<msg::Play>(*decoded).tick};
            }
        }
        at += std::min(header->padded_bytes(), start.size() - at);
    }
    if (!played) {
        return {};
    }
    const std::array<EngineMessage, 1> seek{msg::Seek{.tick = played->second}};
    auto frames = codec::encode_batch(played->first, seek);
    if (!frames) {
        return fail(OfflineError{OfflineError::Stream{std::move(frames).error()}});
    }
    return poll_inbox(*frames);
}

std::uint64_t OfflineEngine::settling_frames() const noexcept {
    const std::uint64_t ramp = engine_.renderer->ramp_frames();
    // Every kind's smoothing counts, but a glide of a device's own, which can last seconds, counts
    // only for the song's devices, so that a song without one stands no longer for it.
    double seconds = device::longest_smoothing_seconds();
    const auto count = [&seconds](const TrackEntry& track) {
        for (const std::optional<DeviceEntry>& entry : track.devices) {
            if (entry && entry->descriptor != nullptr) {
                seconds = std::max(seconds, entry->descriptor->glide_seconds);
            }
        }
    };
    const SongMirror& song = engine_.inbox->song();
    count(song.master);
    for (const std::optional<TrackEntry>& track : song.tracks) {
        if (track) {
            count(*track);
        }
    }
    const auto smoothing =
        static_cast<std::uint64_t>(std::ceil(seconds * static_cast<double>(sample_rate_)));
    if (smoothing <= ramp) {
        return ramp;
    }
    // The mixer's ramp, then whole cells of the lanes' grid: the body meets the grid at the frame
    // where it would after the ramp alone, so that standing longer changes only what the
    // devices were still moving to.
    return ramp + (smoothing - ramp + RAMP_GRID - 1) / RAMP_GRID * RAMP_GRID;
}

Result<void, OfflineError> OfflineEngine::settle() {
    EngineInbox& inbox = *engine_.inbox;
    AudioSources& sources = inbox.sources();
    if (sources.idle()) {
        return {};
    }
    for (std::size_t pass = 0; pass < MOST_SETTLE_PASSES; ++pass) {
        NORVA_TRY(quiet());
        const std::uint64_t now = saturating_mul(frames_rendered_, std::uint64_t{1000}) /
                                  std::max<std::uint32_t>(sample_rate_, 1);
        const auto reads = inbox.plan_reads(now);
        sources.collect_failed(failed_sources_);
        for (const auto& read : reads) {
            inbox.finish_read(read.id, read_media_(read));
        }
        if (reads.empty() && !sources.reads_pending() && !sources.has_commands() &&
            inbox.pending_commands() == 0) {
            NORVA_TRY(quiet());
            sources.collect_failed(failed_sources_);
            return {};
        }
    }
    return {};
}

Result<RenderedBlock, OfflineError> OfflineEngine::render(std::size_t frames) {
    NORVA_TRY(settle());
    engine_.renderer->apply_commands();
    const std::size_t rendered = engine_.renderer->render(std::min(frames, BLOCK_FRAMES));
    frames_rendered_ = saturating_add(frames_rendered_, std::uint64_t{rendered});
    return RenderedBlock{engine_.renderer->left().first(rendered),
                         engine_.renderer->right().first(rendered)};
}

}  // namespace norva
