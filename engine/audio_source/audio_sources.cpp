// The source table's bookkeeping, its update pass and the chunk planning within the memory
// budget. Control side only.
#include "engine/audio_source/audio_sources.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/saturating.hpp"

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

constexpr std::uint64_t PROBE_BYTES = 65'536;
constexpr std::uint64_t IDLE_EVICTION_MS = 5000;
constexpr std::size_t MOST_WANTED_RANGES = CHUNKS_PER_SOURCE;

struct WantedRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool preload = false;
};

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
    NORVA_TRY(std::move(grown));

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

void AudioSources::plan_chunks(SourceIndex index, Slot& source) {
    std::vector<WantedRange> wanted;
    const std::uint64_t rate = source.sample_rate;
    const bool streamed =
        source.frames > 30 * rate ||
        saturating_mul(source.frames, std::uint64_t{source.channels} * 4) > 10'000'000;
    if (streamed) {
        const std::uint64_t preload = rate * 1500 / 1000;
        for (const auto& [clip, range] : clip_ranges_) {
            if (range.source != index) {
                continue;
            }
            const std::uint64_t end =
                std::min(saturating_add(range.offset, range.length), source.frames);
            wanted.push_back(
                {range.offset, std::min(saturating_add(range.offset, preload), end), true});
            if (range.loop) {
                const std::uint64_t loop_start = saturating_add(range.offset, range.loop->start);
                const std::uint64_t loop_end =
                    std::min(saturating_add(range.offset, range.loop->end), end);
                if (loop_start < loop_end) {
                    const std::uint64_t stop =
                        loop_end - loop_start <= 10 * rate
                            ? loop_end
                            : std::min(saturating_add(loop_start, preload), loop_end);
                    wanted.push_back({loop_start, stop, true});
                }
            }
        }
        for (const auto& [track, entries] : clip_entries_) {
            for (const auto& entry : entries) {
                const ClipRange* range = clip_range(entry.clip);
                if (range == nullptr || range->source != index) {
                    continue;
                }
                const std::uint64_t end =
                    std::min(saturating_add(range->offset, range->length), source.frames);
                const auto want_from = [&](std::uint64_t into_clip) {
                    if (into_clip != 0 && into_clip < range->length) {
                        const std::uint64_t start = saturating_add(range->offset, into_clip);
                        wanted.push_back(
                            {start, std::min(saturating_add(start, preload), end), true});
                    }
                };
                want_from(entry.offset);
                for (const std::optional<Tick> tick : {located_, loop_start_}) {
                    if (const auto into = frames_into(entry, tick, rate)) {
                        want_from(saturating_add(entry.offset, *into));
                    }
                }
            }
        }
        std::erase_if(wanted, [](const WantedRange& r) { return r.start >= r.end; });
        std::ranges::sort(wanted, [](const auto& a, const auto& b) {
            return a.start != b.start ? a.start < b.start : a.end < b.end;
        });
        std::vector<WantedRange> merged;
        for (const auto& range : wanted) {
            if (!merged.empty() && range.start <= merged.back().end) {
                merged.back().end = std::max(merged.back().end, range.end);
            } else {
                merged.push_back(range);
            }
        }
        wanted = std::move(merged);
    } else if (source.frames > 0) {
        wanted.push_back({0, source.frames, false});
    }
    if (wanted.size() > MOST_WANTED_RANGES) {
        wanted.resize(MOST_WANTED_RANGES);
    }

    const auto held = [&](const WantedRange& range) {
        return std::ranges::any_of(source.chunks, [&](const Chunk& c) {
            return c.state != Chunk::State::Empty && c.start == range.start &&
                   c.length == range.end - range.start;
        });
    };
    for (std::size_t c = 0; c < CHUNKS_PER_SOURCE; ++c) {
        const Chunk& chunk = source.chunks[c];
        if (chunk.state == Chunk::State::Empty) {
            continue;
        }
        const bool still_wanted = std::ranges::any_of(wanted, [&](const WantedRange& r) {
            return r.start == chunk.start && r.end - r.start == chunk.length;
        });
        if (!still_wanted) {
            release_chunk(index, c);
        }
    }
    for (const auto& range : wanted) {
        if (held(range)) {
            continue;
        }
        const auto empty = std::ranges::find(source.chunks, Chunk::State::Empty, &Chunk::state);
        if (empty == source.chunks.end()) {
            break;
        }
        const std::uint64_t length = range.end - range.start;
        const std::uint64_t samples = saturating_mul(length, std::uint64_t{source.channels});
        const std::uint64_t bytes = saturating_mul(samples, std::uint64_t{4});
        make_room(bytes, source.last_use_ms);
        if (saturating_add(memory_in_use(), bytes) > budget_) {
            continue;
        }
        try {
            empty->samples.assign(samples, 0.0F);
            chunk_bytes_ = saturating_add(chunk_bytes_, bytes);
        } catch (const std::exception&) {
            continue;
        }
        empty->state = Chunk::State::Allocated;
        empty->start = range.start;
        empty->length = length;
        empty->filled = 0;
        empty->preload = range.preload;
    }
    const std::uint64_t frame_bytes = std::max<std::uint64_t>(source.frame_bytes(), 1);
    for (std::size_t c = 0; c < CHUNKS_PER_SOURCE; ++c) {
        Chunk& chunk = source.chunks[c];
        if (chunk.state != Chunk::State::Allocated) {
            continue;
        }
        const std::uint64_t frames =
            std::min(chunk.length - chunk.filled,
                     std::max<std::uint64_t>(SAMPLE_READ_BYTES / frame_bytes, 1));
        PendingRead read{.kind = PendingRead::Kind::Chunk,
                         .source = index,
                         .generation = source.generation,
                         .chunk = c,
                         .frames = frames};
        const std::uint32_t id = next_request_id_;
        if (!issue_read(source.file(), source.hash, source.byte_offset(chunk.start + chunk.filled),
                        frames * frame_bytes, std::move(read))) {
            return;
        }
        chunk.state = Chunk::State::Reading;
        chunk.request = id;
    }
}

std::optional<std::uint64_t> AudioSources::frames_into(const ClipEntry& entry,
                                                       std::optional<Tick> tick,
                                                       std::uint64_t rate) const noexcept {
    if (!tick || *tick <= entry.start || !(tempo_ > 0.0) || !std::isfinite(tempo_)) {
        return std::nullopt;
    }
    // Source frames per tick at this tempo; an audio placement keeps its length in frames.
    const double frames_per_tick =
        static_cast<double>(rate) * 60.0 / (tempo_ * static_cast<double>(PPQ));
    const double into = static_cast<double>(*tick - entry.start) * frames_per_tick;
    if (!(into < static_cast<double>(entry.length))) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(into);
}

std::uint64_t AudioSources::memory_in_use() const noexcept {
    return saturating_add(stream_bytes_, chunk_bytes_);
}

void AudioSources::empty_chunk(Chunk& chunk) noexcept {
    const std::uint64_t bytes = chunk.memory();
    chunk_bytes_ = bytes > chunk_bytes_ ? 0 : chunk_bytes_ - bytes;
    chunk = Chunk{};
}

void AudioSources::forget_chunks(SourceIndex index) noexcept {
    if (Slot* source = slot(index)) {
        for (auto& chunk : source->chunks) {
            empty_chunk(chunk);
        }
    }
}

// Only sources last used before the one being loaded give way to it: otherwise two sources over
// the budget would evict each other for ever.
void AudioSources::make_room(std::uint64_t bytes, std::uint64_t loading_last_use) {
    while (saturating_add(memory_in_use(), bytes) > budget_) {
        std::optional<std::pair<SourceIndex, std::size_t>> victim;
        std::tuple<bool, std::uint64_t, SourceIndex, std::size_t> best{};
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            const auto& source = slots_[i];
            if (!source || source->last_use_ms >= loading_last_use ||
                saturating_add(source->last_use_ms, IDLE_EVICTION_MS) > now_ms_) {
                continue;
            }
            for (std::size_t c = 0; c < CHUNKS_PER_SOURCE; ++c) {
                if (source->chunks[c].state == Chunk::State::Empty) {
                    continue;
                }
                const auto key = std::tuple(source->chunks[c].preload, source->last_use_ms,
                                            static_cast<SourceIndex>(i), c);
                if (!victim || key < best) {
                    best = key;
                    victim = std::pair(static_cast<SourceIndex>(i), c);
                }
            }
        }
        if (!victim) {
            return;
        }
        release_chunk(victim->first, victim->second);
    }
}

void AudioSources::release_chunk(SourceIndex index, std::size_t c) {
    Slot* source = slot(index);
    if (source == nullptr || c >= CHUNKS_PER_SOURCE) {
        return;
    }
    Chunk& chunk = source->chunks[c];
    if (chunk.state == Chunk::State::Sent) {
        commands_.push_back(RtCommand{rt::SetSourceChunk{
            .chunk = static_cast<std::uint8_t>(c), .source = index, .loaded = nullptr}});
    }
    empty_chunk(chunk);
}

void AudioSources::send_chunk(SourceIndex index, std::size_t c) {
    Slot* source = slot(index);
    if (source == nullptr) {
        return;
    }
    Chunk& chunk = source->chunks[c];
    if ((chunk.state != Chunk::State::Allocated && chunk.state != Chunk::State::Reading) ||
        chunk.filled < chunk.length) {
        return;
    }
    std::unique_ptr<LoadedChunk> loaded;
    try {
        loaded = std::make_unique<LoadedChunk>();
    } catch (const std::exception&) {
        empty_chunk(chunk);
        return;
    }
    loaded->samples = std::move(chunk.samples);
    loaded->start_frame = chunk.start;
    loaded->length = chunk.length;
    loaded->channels = source->channels;
    chunk.sent_bytes = loaded->samples.size() * 4;
    chunk.samples = {};
    chunk.state = Chunk::State::Sent;
    commands_.push_back(RtCommand{rt::SetSourceChunk{
        .chunk = static_cast<std::uint8_t>(c), .source = index, .loaded = std::move(loaded)}});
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
