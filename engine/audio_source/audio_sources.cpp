// The source table's bookkeeping for the messages that add and remove sources, clips and tracks.
// Control side only.
#include "engine/audio_source/audio_sources.hpp"

#include <algorithm>
#include <utility>

namespace norva {

namespace {

template <class Command>
bool is_command_for(const RtCommand& command, auto matches) {
    const auto* body = std::get_if<Command>(&command.body);
    return body != nullptr && matches(*body);
}

std::uint32_t next_nonzero(std::uint32_t value) noexcept {
    return value == 0xFFFF'FFFF ? 1 : value + 1;
}

}  // namespace

AudioSources::AudioSources(RingConsumer<SourceDemand> demands,
                           std::shared_ptr<SourceLoadStatus> status)
    : demands_(std::move(demands)), status_(std::move(status)) {}

std::uint32_t AudioSources::usable_rate(std::uint32_t rate) noexcept {
    return rate == 0 ? 1 : rate;
}

std::uint16_t AudioSources::usable_channels(std::uint8_t channels) noexcept {
    return std::clamp<std::uint16_t>(channels, 1, 64);
}

Result<void, CodecError> AudioSources::add(SourceIndex index, std::uint32_t sample_rate,
                                           std::uint8_t channels, std::uint64_t frames,
                                           const ContentHash& hash) {
    const std::size_t needed = std::size_t{index} + 1;
    auto grown = or_out_of_memory(
        [&]() -> Result<void, CodecError> {
            if (slots_.size() < needed) {
                slots_.reserve(std::max<std::size_t>({needed, slots_.size() * 2, 4}));
                slots_.resize(needed);
            }
            if (generations_.size() < needed) {
                generations_.reserve(std::max<std::size_t>({needed, generations_.size() * 2, 4}));
                generations_.resize(needed, 0);
            }
            return {};
        },
        needed * sizeof(Slot));
    NORVA_TRY(std::move(grown));

    drop_source_commands(index);
    generations_[index] = next_nonzero(generations_[index]);
    slots_[index] = Slot{.hash = hash,
                         .frames = frames,
                         .sample_rate = usable_rate(sample_rate),
                         .channels = usable_channels(channels),
                         .state = SourceState::NeedsProbe,
                         .last_use_ms = now_ms_,
                         .generation = generations_[index],
                         .used = false};
    publish_status();
    return {};
}

void AudioSources::remove(SourceIndex index) {
    drop_source_commands(index);
    if (index < slots_.size()) {
        slots_[index].reset();
    }
    publish_status();
}

void AudioSources::reset() {
    slots_.clear();
    clip_ranges_.clear();
    track_generations_.clear();
    commands_.clear();
    publish_status();
}

void AudioSources::use_ranges(ClipIndex clip, const ClipRange& range) {
    clip_ranges_.insert_or_assign(clip, range);
}

void AudioSources::forget_clip(ClipIndex clip) {
    clip_ranges_.erase(clip);
}

std::uint32_t AudioSources::register_track(TrackIndex index) {
    forget_track(index);
    const std::uint32_t generation = next_track_generation_;
    next_track_generation_ = next_nonzero(next_track_generation_);
    track_generations_.insert_or_assign(index, generation);
    return generation;
}

void AudioSources::forget_track(TrackIndex index) {
    track_generations_.erase(index);
    std::erase_if(commands_, [index](const RtCommand& command) {
        return is_command_for<rt::SetTrackStream>(
            command, [index](const rt::SetTrackStream& stream) { return stream.track == index; });
    });
    drop_track_streams(index);
    publish_status();
}

RtCommand AudioSources::take_command() {
    RtCommand command = std::move(commands_.front());
    commands_.pop_front();
    return command;
}

std::optional<std::uint32_t> AudioSources::track_generation(TrackIndex index) const {
    const auto found = track_generations_.find(index);
    return found == track_generations_.end() ? std::nullopt : std::optional(found->second);
}

const ClipRange* AudioSources::clip_range(ClipIndex clip) const {
    const auto found = clip_ranges_.find(clip);
    return found == clip_ranges_.end() ? nullptr : &found->second;
}

bool AudioSources::has_source(SourceIndex index) const noexcept {
    return index < slots_.size() && slots_[index].has_value();
}

void AudioSources::drop_source_commands(SourceIndex index) {
    std::erase_if(commands_, [index](const RtCommand& command) {
        return is_command_for<rt::SetSourceChunk>(
            command, [index](const rt::SetSourceChunk& chunk) { return chunk.source == index; });
    });
}

void AudioSources::drop_track_streams(TrackIndex /*index*/) {}

void AudioSources::publish_status() noexcept {
    std::uint32_t not_readable = 0;
    for (const auto& slot : slots_) {
        if (slot &&
            (slot->state == SourceState::NeedsProbe || slot->state == SourceState::HeaderInFlight ||
             slot->state == SourceState::Failed)) {
            ++not_readable;
        }
    }
    if (status_) {
        status_->not_readable.store(not_readable, std::memory_order_relaxed);
    }
}

}  // namespace norva
