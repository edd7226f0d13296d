// Which stretches of each source the audio side holds in chunks, within the memory budget: the
// whole of a short source, the first seconds of each clip and loop of a long one. Control side
// only.
#include <algorithm>
#include <cmath>
#include <tuple>

#include "base/saturating.hpp"
#include "engine/audio_source/audio_sources.hpp"

namespace norva {

namespace {

constexpr std::uint64_t IDLE_EVICTION_MS = 5000;
constexpr std::size_t MOST_WANTED_RANGES = CHUNKS_PER_SOURCE;
// A voice reads the frame it starts on and the two after it at once, then one more before it has
// played two: at the lowest rates 1.5 s is less, and the voice would start on frames that its
// stream brings too late to be heard.
constexpr std::uint64_t LEAST_PRELOAD_FRAMES = 4;

// The frames of a long source held from where a clip or a placement enters it: 1.5 s.
std::uint64_t preload_frames(std::uint64_t rate) noexcept {
    return std::max(rate * 1500 / 1000, LEAST_PRELOAD_FRAMES);
}

}  // namespace

void AudioSources::plan_chunks(SourceIndex index, Slot& source) {
    const std::vector<WantedRange> wanted = wanted_ranges(index, source);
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
    allocate_chunks(source, wanted);
    issue_chunk_reads(index, source);
}

bool AudioSources::Slot::streamed() const noexcept {
    return frames > 30 * std::uint64_t{sample_rate} ||
           saturating_mul(frames, std::uint64_t{channels} * 4) > 10'000'000;
}

// What the clips and the arrangement's entries want of each long source, in one pass over the
// clips and one over the entries rather than one for every source.
void AudioSources::collect_wanted() {
    wanted_.resize(slots_.size());
    for (auto& ranges : wanted_) {
        ranges.clear();
    }
    const auto streamed_source = [&](SourceIndex index) -> const Slot* {
        const Slot* source = index < slots_.size() && slots_[index] ? &*slots_[index] : nullptr;
        return source != nullptr && source->readable() && source->streamed() ? source : nullptr;
    };
    for (const auto& [clip, range] : clip_ranges_) {
        const Slot* source = streamed_source(range.source);
        if (source == nullptr) {
            continue;
        }
        std::vector<WantedRange>& wanted = wanted_[range.source];
        const std::uint64_t rate = source->sample_rate;
        const std::uint64_t preload = preload_frames(rate);
        const std::uint64_t end =
            std::min(saturating_add(range.offset, range.length), source->frames);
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
                // The frame after a loop inside its file, against which the player smooths the
                // loop's seam.
                if (loop_end < source->frames) {
                    wanted.push_back({loop_end, loop_end + 1, true});
                }
            }
        }
    }
    for (const auto& [track, entries] : clip_entries_) {
        for (const auto& entry : entries) {
            const ClipRange* range = clip_range(entry.clip);
            const Slot* source = range != nullptr ? streamed_source(range->source) : nullptr;
            if (source == nullptr) {
                continue;
            }
            std::vector<WantedRange>& wanted = wanted_[range->source];
            const std::uint64_t rate = source->sample_rate;
            const std::uint64_t preload = preload_frames(rate);
            const std::uint64_t end =
                std::min(saturating_add(range->offset, range->length), source->frames);
            const auto want_from = [&](std::uint64_t into_clip) {
                if (into_clip != 0 && into_clip < range->length) {
                    const std::uint64_t start = saturating_add(range->offset, into_clip);
                    wanted.push_back({start, std::min(saturating_add(start, preload), end), true});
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
}

std::vector<AudioSources::WantedRange> AudioSources::wanted_ranges(SourceIndex index,
                                                                   const Slot& source) {
    std::vector<WantedRange> wanted;
    if (source.streamed()) {
        if (index < wanted_.size()) {
            wanted = std::move(wanted_[index]);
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
    return wanted;
}

void AudioSources::allocate_chunks(Slot& source, std::span<const WantedRange> wanted) {
    const auto held = [&](const WantedRange& range) {
        return std::ranges::any_of(source.chunks, [&](const Chunk& c) {
            return c.state != Chunk::State::Empty && c.start == range.start &&
                   c.length == range.end - range.start;
        });
    };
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
        // A single frame, the one after a loop against which its seam is smoothed, is held even
        // over the budget: it costs no more than its samples.
        if (length > 1) {
            make_room(bytes, source.last_use_ms);
            if (saturating_add(memory_in_use(), bytes) > budget_) {
                continue;
            }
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
}

void AudioSources::issue_chunk_reads(SourceIndex index, Slot& source) {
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
    const double frames_per_tick = samples_per_tick(static_cast<double>(rate), tempo_);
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
                // Freeing a single frame makes no room worth its loss.
                if (source->chunks[c].state == Chunk::State::Empty ||
                    source->chunks[c].length <= 1) {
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

}  // namespace norva
