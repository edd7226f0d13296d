// The source table's bookkeeping and its update pass. Control side only.
#include "engine/audio_source/audio_sources.hpp"

#include <algorithm>
#include <utility>

#include "base/saturating.hpp"

namespace norva {

namespace {

template <class Command>
bool is_command_for(const RtCommand& command, auto matches) {
    const auto* body = std::get_if<Command>(&command.body);
    return body != nullptr && matches(*body);
}

constexpr std::uint64_t PROBE_BYTES = 65'536;

}  // namespace

std::uint64_t AudioSources::Chunk::memory() const noexcept {
    switch (state) {
        case State::Allocated:
        case State::Reading:
            return samples.size() * 4;
        case State::Sent:
            return sent_bytes;
        case State::Empty:
            break;
    }
    return 0;
}

bool AudioSources::Slot::readable() const noexcept {
    return state == SourceState::DirectLittle || state == SourceState::DirectBig ||
           state == SourceState::DirectFloat || state == SourceState::Cached;
}

std::uint64_t AudioSources::Slot::frame_bytes() const noexcept {
    return state == SourceState::Cached ? std::uint64_t{channels} * 4 : layout.frame_bytes();
}

std::uint64_t AudioSources::Slot::byte_offset(std::uint64_t frame) const noexcept {
    const std::uint64_t base = state == SourceState::Cached ? 32 : layout.data_offset;
    return saturating_add(base, saturating_mul(frame, frame_bytes()));
}

MediaFile AudioSources::Slot::file() const noexcept {
    return state == SourceState::Cached ? MediaFile::PcmCache : MediaFile::Imported;
}

float AudioSources::Slot::sample(const std::uint8_t* bytes) const noexcept {
    return state == SourceState::Cached
               ? layout::decode_cached(bytes)
               : layout::decode_sample(layout.encoding, layout.width, bytes);
}

AudioSources::AudioSources(RingConsumer<SourceDemand> demands,
                           std::shared_ptr<SourceLoadStatus> status, std::uint64_t budget)
    : demands_(std::move(demands)), status_(std::move(status)), budget_(budget) {}

std::uint32_t AudioSources::usable_rate(std::uint32_t rate) noexcept {
    return rate == 0 ? 1 : rate;
}

std::uint16_t AudioSources::usable_channels(std::uint8_t channels) noexcept {
    return std::clamp<std::uint16_t>(channels, 1, 64);
}

AudioSources::Slot* AudioSources::slot(SourceIndex index) noexcept {
    return index < slots_.size() && slots_[index] ? &*slots_[index] : nullptr;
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
    NORVA_TRY(grown);

    drop_source_commands(index);
    generations_[index] = next_nonzero(generations_[index]);
    forget_chunks(index);
    slots_[index].emplace();
    Slot& made = *slots_[index];
    made.hash = hash;
    made.frames = frames;
    made.sample_rate = usable_rate(sample_rate);
    made.channels = usable_channels(channels);
    made.last_use_ms = now_ms_;
    made.generation = generations_[index];
    publish_status();
    return {};
}

void AudioSources::remove(SourceIndex index) {
    drop_source_commands(index);
    if (index < slots_.size()) {
        forget_chunks(index);
        slots_[index].reset();
    }
    publish_status();
}

void AudioSources::reset() {
    slots_.clear();
    chunk_bytes_ = 0;
    clip_ranges_.clear();
    track_generations_.clear();
    clip_entries_.clear();
    located_.reset();
    loop_start_.reset();
    tempo_ = 120.0;
    streams_.clear();
    pending_.clear();
    commands_.clear();
    stream_bytes_ = 0;
    publish_status();
}

void AudioSources::use_ranges(ClipIndex clip, const ClipRange& range) {
    clip_ranges_.insert_or_assign(clip, range);
}

void AudioSources::forget_clip(ClipIndex clip) {
    clip_ranges_.erase(clip);
}

void AudioSources::use_entries(TrackIndex track, std::vector<ClipEntry> entries) {
    if (entries.empty()) {
        clip_entries_.erase(track);
    } else {
        clip_entries_.insert_or_assign(track, std::move(entries));
    }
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
    clip_entries_.erase(index);
    std::erase_if(commands_, [index](const RtCommand& command) {
        return is_command_for<rt::SetTrackStream>(
            command, [index](const rt::SetTrackStream& stream) { return stream.track == index; });
    });
    drop_track_streams(index);
    publish_status();
}

void AudioSources::drop_track_streams(TrackIndex index) {
    std::erase_if(streams_, [&](auto& entry) {
        if (entry.first >> 8 != index) {
            return false;
        }
        if (entry.second.buffer) {
            const std::uint64_t bytes = entry.second.buffer->samples.size() * 4;
            stream_bytes_ = bytes > stream_bytes_ ? 0 : stream_bytes_ - bytes;
        }
        return true;
    });
}

RtCommand AudioSources::take_command() {
    RtCommand command = std::move(commands_.front());
    commands_.pop_front();
    return command;
}

std::vector<ReadRequest> AudioSources::take_reads() {
    return std::exchange(outgoing_, {});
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

bool AudioSources::idle() const noexcept {
    const bool no_source =
        std::ranges::none_of(slots_, [](const auto& s) { return s.has_value(); });
    return no_source && pending_.empty() && staged_.empty() && commands_.empty() &&
           outgoing_.empty();
}

void AudioSources::collect_failed(std::vector<ContentHash>& failed) const {
    for (const auto& source : slots_) {
        if (source && source->used && source->state == SourceState::Failed &&
            std::ranges::find(failed, source->hash) == failed.end()) {
            failed.push_back(source->hash);
        }
    }
}

void AudioSources::drop_source_commands(SourceIndex index) {
    std::erase_if(commands_, [index](const RtCommand& command) {
        return is_command_for<rt::SetSourceChunk>(
            command, [index](const rt::SetSourceChunk& chunk) { return chunk.source == index; });
    });
}

bool AudioSources::issue_read(MediaFile file, const ContentHash& hash, std::uint64_t offset,
                              std::uint64_t length, PendingRead pending) {
    if (pending_.size() >= MAX_READS_IN_FLIGHT) {
        return false;
    }
    const std::uint32_t id = next_request_id_;
    next_request_id_ = next_nonzero(next_request_id_);
    staged_.push_back(
        {.hash = hash,
         .offset = offset,
         .id = id,
         .length = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, 0xFFFF'FFFF)),
         .file = file});
    pending_.insert_or_assign(id, std::move(pending));
    return true;
}

void AudioSources::update(std::uint64_t now_ms) {
    now_ms_ = std::max(now_ms_, now_ms);
    outgoing_.clear();
    take_demands();
    // Chunks wait while commands do, so that an eviction never overtakes the chunk it evicts.
    const bool quiet = commands_.empty();
    probe_sources();
    serve_streams();
    if (quiet) {
        collect_wanted();
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            if (slots_[i] && slots_[i]->readable()) {
                plan_chunks(static_cast<SourceIndex>(i), *slots_[i]);
            }
        }
        release_idle_streams();
    }
    publish_status();
    outgoing_.insert(outgoing_.end(), staged_.begin(), staged_.end());
    staged_.clear();
}

void AudioSources::probe_sources() {
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        if (!slots_[i]) {
            continue;
        }
        Slot& source = *slots_[i];
        const bool due = source.state == SourceState::NeedsProbe ||
                         (source.state == SourceState::Failed && now_ms_ >= source.retry_at_ms);
        if (!due) {
            continue;
        }
        PendingRead probe{.kind = PendingRead::Kind::Probe,
                          .source = static_cast<SourceIndex>(i),
                          .generation = source.generation};
        if (issue_read(MediaFile::Imported, source.hash, 0, PROBE_BYTES, std::move(probe))) {
            source.state = SourceState::HeaderInFlight;
        }
    }
}

void AudioSources::publish_status() noexcept {
    std::uint32_t not_readable = 0;
    for (const auto& source : slots_) {
        if (source && (source->state == SourceState::NeedsProbe ||
                       source->state == SourceState::HeaderInFlight ||
                       source->state == SourceState::Failed)) {
            ++not_readable;
        }
    }
    bool waiting = stream_bytes_ > budget_ || over_budget_;
    over_budget_ = false;
    if (!waiting) {
        waiting = std::ranges::any_of(streams_, [](const auto& s) { return s.second.waiting; });
    }
    if (status_) {
        status_->not_readable.store(not_readable, std::memory_order_relaxed);
        status_->memory_bytes.store(memory_in_use(), std::memory_order_relaxed);
        status_->waiting.store(waiting ? 1 : 0, std::memory_order_relaxed);
    }
}

}  // namespace norva
