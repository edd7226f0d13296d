// Audio thread (or the export's thread): the status report, written under its sequence word,
// and the scope snapshot from which the control side computes spectra.

#include <algorithm>
#include <bit>
#include <cmath>

#include "base/saturating.hpp"
#include "engine/render/renderer.hpp"

namespace norva {
namespace {

constexpr std::uint32_t IDLE_REPORTS_WITH_NOTES = 91;

struct MeterRecord {
    float peak_left = 0.0F;
    float peak_right = 0.0F;
    float rms_left = 0.0F;
    float rms_right = 0.0F;
    float gain_reduction = 0.0F;
};

// Reads the meter's figures over `frames` frames and starts it again.
MeterRecord take_meter(TrackMeter& meter, float frames) noexcept {
    const MeterRecord record{meter.level.peak_left, meter.level.peak_right,
                             std::sqrt(meter.level.sum_squares_left / frames),
                             std::sqrt(meter.level.sum_squares_right / frames),
                             meter.gain_reduction};
    meter = {};
    return record;
}

void write_meter(StatusReport& block, std::size_t& offset, const MeterRecord& record) noexcept {
    block.set_float(offset, record.peak_left);
    block.set_float(offset + 1, record.peak_right);
    block.set_float(offset + 2, record.rms_left);
    block.set_float(offset + 3, record.rms_right);
    block.set_float(offset + 4, record.gain_reduction);
    offset += status::METER_RECORD_WORDS;
}

void fold(MeasurementSet& set, std::size_t entry, const MeterRecord& record, std::uint32_t frames,
          float divisor) noexcept {
    const std::uint64_t start = set.window_starts[entry];
    if (start > set.total_frames || set.total_frames - start >= set.window_length) {
        return;
    }
    auto& peak = set.peaks[entry];
    peak.left = std::fmax(peak.left, record.peak_left);
    peak.right = std::fmax(peak.right, record.peak_right);
    const double n = divisor;
    set.energy[entry].left += static_cast<double>(record.rms_left) * record.rms_left * n;
    set.energy[entry].right += static_cast<double>(record.rms_right) * record.rms_right * n;
    set.measured_frames[entry] = saturating_add(set.measured_frames[entry], std::uint64_t{frames});
}

}  // namespace

void Renderer::publish_meters(std::size_t& offset, std::uint32_t& track_count) noexcept {
    StatusReport& block = *status_;
    const float frames = static_cast<float>(std::max<std::uint32_t>(frames_since_status_, 1));
    const std::size_t visited = std::min(song_->tracks.size(), MAX_TRACKS);
    track_count = 0;
    for (std::size_t index = 0; index < visited; ++index) {
        if (song_->tracks[index] != nullptr) {
            track_count = static_cast<std::uint32_t>(index + 1);
        }
    }
    const std::size_t entries = measurement_ != nullptr ? MeasurementSet::ENTRIES : 0;
    for (std::size_t index = 0; index < track_count; ++index) {
        MeterRecord record{};
        if (song_->tracks[index] != nullptr) {
            record = take_meter(track_meters_[index], frames);
        }
        write_meter(block, offset, record);
        if (measurement_ != nullptr && index < entries - 1) {
            fold(*measurement_, index, record, frames_since_status_, frames);
        }
    }
    const MeterRecord master = take_meter(master_meter_, frames);
    write_meter(block, offset, master);
    if (measurement_ != nullptr) {
        fold(*measurement_, entries - 1, master, frames_since_status_, frames);
        measurement_->entries_seen = std::max<std::uint64_t>(
            measurement_->entries_seen, std::min<std::uint64_t>(track_count, entries - 1));
        measurement_->total_frames =
            saturating_add(measurement_->total_frames, std::uint64_t{frames_since_status_});
    }
}

void Renderer::publish_clip_states(std::size_t& offset, std::uint32_t track_count) noexcept {
    StatusReport& block = *status_;
    const std::size_t limit = 2 * std::size_t{track_count};
    std::uint32_t written = 0;
    const auto write = [&](std::uint32_t track, std::uint32_t word, std::uint64_t value) {
        if (written >= limit) {
            return;
        }
        block.set(offset, track);
        block.set(offset + 1, word);
        block.set_u64(offset + 2, value);
        offset += status::CLIP_STATE_WORDS;
        ++written;
    };
    const auto kind_word = [](std::uint32_t scene, status::ClipStateKind kind) {
        return (scene & 0xFFFF) | (static_cast<std::uint32_t>(kind) << 16);
    };

    for (std::uint32_t index = 0; index < track_count; ++index) {
        const Track* track = song_->tracks[index].get();
        if (track == nullptr) {
            continue;
        }
        const LaunchState& launch = track->launch;
        // The launch or stop asked for, else the one the launch schedule holds. A stop is a
        // target too: the clip that plays is then on its way out.
        bool has_target = false;
        std::optional<SceneIndex> target;
        std::optional<Tick> scheduled;
        if (launch.request != LaunchRequest::None) {
            has_target = true;
            if (launch.request == LaunchRequest::Launch) {
                target = launch.request_scene;
            }
        } else if (!std::holds_alternative<std::monostate>(launch.schedule)) {
            has_target = true;
            if (track->render.taken.op == TakenLaunch::Op::Launch) {
                target = track->render.taken.scene;
                if (const auto* at = std::get_if<LaunchAt>(&launch.schedule)) {
                    scheduled = at->tick;
                }
            }
        }
        // Playable: the scene's slot holds a clip that this track can play.
        bool playable = false;
        if (target && *target < track->launch_slots.size() && track->launch_slots[*target]) {
            const Clip* clip = song_->clips.find(*track->launch_slots[*target]);
            playable = clip != nullptr && (track->kind == TrackKind::Audio || clip->is_midi()) &&
                       !(clip->playing && clip->playing_track != index);
        }
        const std::optional<LaunchedClip>& session = launch.session;
        if (session && session->scene < track->launch_slots.size() &&
            track->launch_slots[session->scene] == session->clip) {
            const auto kind = !has_target || playable ? status::ClipStateKind::Playing
                                                      : status::ClipStateKind::Ending;
            write(index, kind_word(session->scene, kind),
                  static_cast<std::uint64_t>(session->anchor));
        } else if (launch.session_mode) {
            write(index, kind_word(0xFFFF, status::ClipStateKind::Returning), 0);
        }
        if (target && playable) {
            write(index,
                  kind_word(*target, clock_.playing() ? status::ClipStateKind::Queued
                                                      : status::ClipStateKind::QueuedStopped),
                  scheduled ? static_cast<std::uint64_t>(*scheduled) : 0);
        }
    }
    block.set(status::CLIP_STATES, written);
}

void Renderer::publish_live_values(std::size_t& offset) noexcept {
    StatusReport& block = *status_;
    std::uint32_t written = 0;
    const auto visit = [&](TrackIndex owner, const Chain& chain) {
        for (std::size_t index = 0; index < chain.size() && index <= 0xFFFF; ++index) {
            const auto& slot = chain[index];
            if (slot == nullptr || !slot->enabled || written >= status::MAX_LIVE_VALUES) {
                continue;
            }
            const std::optional<LiveValue> value = slot->processor->live_value();
            if (!value || value->param_id > 0xFFFF || !std::isfinite(value->value)) {
                continue;
            }
            block.set(offset, owner);
            block.set(offset + 1, (value->param_id << 16) | static_cast<std::uint32_t>(index));
            block.set_float(offset + 2, value->value);
            offset += status::LIVE_VALUE_WORDS;
            ++written;
        }
    };
    for (std::size_t index = 0; index < song_->tracks.size(); ++index) {
        if (const Track* track = song_->tracks[index].get()) {
            visit(static_cast<TrackIndex>(index), track->chain);
        }
    }
    visit(MASTER_TRACK, song_->master_chain);
    block.set(status::LIVE_VALUES, written);
}

void Renderer::publish_spectra(std::size_t& offset) noexcept {
    StatusReport& block = *status_;
    std::uint32_t sets = 0;
    const SpectrumBlock* spectra = links_.spectra.get();
    const std::uint32_t sequence = spectra != nullptr ? spectra->sequence() : 0;
    if (sequence != 0 && sequence % 2 == 0) {
        const std::uint32_t count = std::min<std::uint32_t>(spectra->get(1), spectrum::MAX_SETS);
        const std::size_t words = count * spectrum::SET_WORDS;
        for (std::size_t word = 0; word < words; ++word) {
            spectra_scratch_[word] = std::bit_cast<float>(spectra->get(2 + word));
        }
        if (spectra->unchanged_since(sequence) && sequence != spectrum_copied_) {
            spectrum_copied_ = sequence;
            sets = count;
            for (std::size_t word = 0; word < words; ++word) {
                block.set_float(offset + word, spectra_scratch_[word]);
            }
            offset += words;
        }
    }
    block.set(status::SPECTRA, sets);
}

void Renderer::publish_scope() noexcept {
    ScopeBlock* scope = links_.scope.get();
    if (scope == nullptr) {
        return;
    }
    const std::uint32_t writing = (scope_sequence_ + 1) | 1;
    scope_sequence_ = writing;
    scope->begin_write(writing);

    const auto for_each_enabled = [&](auto&& visit) {
        std::uint64_t position = 0;
        const auto walk = [&](TrackIndex owner, const Chain& chain) {
            for (std::size_t index = 0; index < chain.size(); ++index) {
                if (chain[index] != nullptr && chain[index]->enabled) {
                    visit(position++, owner, static_cast<std::uint32_t>(index), *chain[index]);
                }
            }
        };
        for (std::size_t index = 0; index < song_->tracks.size(); ++index) {
            if (const Track* track = song_->tracks[index].get()) {
                walk(static_cast<TrackIndex>(index), track->chain);
            }
        }
        walk(MASTER_TRACK, song_->master_chain);
        return position;
    };
    const std::uint64_t enabled = for_each_enabled([](auto, auto, auto, const ChainSlot&) {});
    const std::uint64_t start = enabled == 0 ? 0 : scope_rotation_ % enabled;

    std::uint32_t records = 0;
    std::uint64_t last_position = 0;
    for (const bool after_start : {true, false}) {
        for_each_enabled([&](std::uint64_t position, TrackIndex owner, std::uint32_t slot_index,
                             const ChainSlot& slot) {
            if ((position >= start) != after_start || records >= scope::MAX_RECORDS) {
                return;
            }
            const std::size_t count =
                std::min(slot.processor->read_scope(scope_scratch_), scope_scratch_.size());
            if (count == 0) {
                return;
            }
            const std::size_t base = scope::record_word(records);
            scope->set(base, owner);
            scope->set(base + 1, slot_index);
            scope->set_float(base + 2, static_cast<float>(rate_));
            scope->set(base + 3, static_cast<std::uint32_t>(count));
            for (std::size_t sample = 0; sample < count; ++sample) {
                scope->set_float(base + scope::RECORD_HEADER_WORDS + sample,
                                 scope_scratch_[sample]);
            }
            ++records;
            last_position = position;
        });
    }
    scope->set(1, records);
    scope_sequence_ = writing + 1;
    scope->end_write(scope_sequence_);
    scope_rotation_ = records == scope::MAX_RECORDS ? last_position + 1 : 0;
}

void Renderer::publish_status() noexcept {
    using namespace status;
    StatusReport& block = *status_;
    const std::uint32_t writing = (status_sequence_ + 1) | 1;
    block.begin_write(writing);

    std::size_t offset = HEADER_WORDS;
    std::uint32_t track_count = 0;
    publish_meters(offset, track_count);

    // Transport, just after the last rendered frame.
    const bool playing = clock_.playing();
    const std::uint32_t state = playing ? 1U + (clock_.recording() ? 1U : 0U) : 0U;
    const double position = clock_.start_tick();
    const auto tick = saturating_cast<Tick>(std::floor(position));
    const auto frame_position =
        saturating_cast<std::uint64_t>(std::round(clock_.samples_per_tick() * position));

    float average = -1.0F;
    float peak = -1.0F;
    if (load_.measured) {
        average = 0.0F;
        if (rate_ > 0.0 && load_.frames > 0) {
            average = std::clamp(
                static_cast<float>(static_cast<double>(load_.seconds) / (load_.frames / rate_)),
                0.0F, 1.0F);
        }
        peak = load_.peak_window >= 0.0F     ? load_.peak_window
               : load_.latest_window >= 0.0F ? load_.latest_window
                                             : average;
        load_.seconds = 0.0F;
        load_.frames = 0;
        load_.peak_window = -1.0F;
    }

    const EngineCounters* counters = links_.counters.get();
    const auto counter = [&](const std::atomic<std::uint32_t> EngineCounters::*field) {
        return counters != nullptr ? (counters->*field).load(std::memory_order_relaxed) : 0U;
    };
    const SourceLoadStatus* sources = links_.source_status.get();
    const auto source = [&](const auto SourceLoadStatus::*field) {
        return sources != nullptr ? (sources->*field).load(std::memory_order_relaxed) : 0U;
    };

    block.set(STATE,
              FORMAT_TAG | (state << 8) | ((counter(&EngineCounters::epoch) & 0xFFFF) << 16));
    block.set_u64(TICK, static_cast<std::uint64_t>(tick));
    block.set_u64(FRAME_POSITION, frame_position);
    block.set_float(LOAD, average);
    block.set(LIVE_EVENTS_DROPPED, counter(&EngineCounters::live_overflow));
    block.set(FRAMES_SKIPPED, counter(&EngineCounters::skipped_frames));
    block.set(UNDERRUNS, static_cast<std::uint32_t>(source(&SourceLoadStatus::underruns)));
    block.set(SOURCES_NOT_READY,
              static_cast<std::uint32_t>(source(&SourceLoadStatus::not_readable)));
    block.set(STREAM_WAITING, source(&SourceLoadStatus::waiting) != 0 ? 1 : 0);
    block.set(SOURCE_KIB,
              saturating_cast<std::uint32_t>(source(&SourceLoadStatus::memory_bytes) / 1024));
    block.set(NON_FINITE_FRAMES, saturating_cast<std::uint32_t>(limiter_.non_finite_frames()));
    block.set_u64(SAMPLE_POSITION, clock_.step_start());
    block.set(LATENCY, std::min<std::uint32_t>(output_latency(), 0x7FFF'FFFF) |
                           (latency_flag_ ? 0x8000'0000U : 0U));
    block.set(TRACK_METERS, track_count);
    block.set(PEAK_VOICES, peak_voices_);

    publish_clip_states(offset, track_count);

    recorder_idle_ = recorder_.active() ? 0 : saturating_add(recorder_idle_, 1U);
    const std::optional<TakenNotes> taken = block.taken_notes();
    recorder_.account_reported(taken && taken->take_number == recorder_.take_number()
                                   ? std::optional(taken->written)
                                   : std::nullopt);
    const std::uint32_t written = recorder_.take_written();
    std::uint32_t notes = 0;
    // A page that was behind when the take ended still gets its last notes.
    if (recorder_idle_ < IDLE_REPORTS_WITH_NOTES || recorder_.unreported()) {
        const std::uint32_t first = written - std::min<std::uint32_t>(written, 256);
        for (std::uint32_t k = first; k < written && notes < MAX_RECORDED_NOTES; ++k) {
            const RecordedNote& note = recorder_.take()[k % 256];
            block.set(offset, note.track);
            block.set(offset + 1, 0);
            block.set_u64(offset + 2, static_cast<std::uint64_t>(note.start_tick));
            block.set_u64(offset + 4, static_cast<std::uint64_t>(note.length));
            block.set(offset + 6, std::uint32_t{note.pitch} | (std::uint32_t{note.velocity} << 8));
            block.set(offset + 7, 0);
            offset += RECORDED_NOTE_WORDS;
            ++notes;
        }
    }
    block.set(RECORDED_NOTES, notes);
    block.set(TAKE_NUMBER, recorder_.take_number());
    block.set(TAKE_WRITTEN, written);
    block.set(TAKE_LOST, recorder_.take_lost());
    block.set(TAKE_ACTIVE, recorder_.active() ? 1 : 0);
    block.set_float(PEAK_LOAD, peak);

    publish_live_values(offset);
    publish_spectra(offset);

    frames_since_status_ = 0;
    peak_voices_ = current_voices_;
    status_sequence_ = writing + 1;
    block.end_write(status_sequence_);

    publish_scope();
}

Result<void, CodecError> Renderer::install_meter_set() {
    return install_track_meters(MeasurementSet::UNLIMITED, {}, 0);
}

Result<void, CodecError> Renderer::install_track_meters(
    std::uint64_t window_length, std::span<const std::uint64_t> window_starts,
    std::uint64_t master_start) {
    return or_out_of_memory(
        [&]() -> Result<void, CodecError> {
            auto set = std::make_unique<MeasurementSet>();
            for (std::size_t entry = 0; entry < window_starts.size() && entry < MAX_TRACKS;
                 ++entry) {
                set->window_starts[entry] = window_starts[entry];
            }
            set->window_starts[MAX_TRACKS] = master_start;
            set->window_length = window_length;
            measurement_ = std::move(set);
            return {};
        },
        sizeof(MeasurementSet) +
            MeasurementSet::ENTRIES * (sizeof(MeasurementSet::Peak) +
                                       sizeof(MeasurementSet::Energy) + 2 * sizeof(std::uint64_t)));
}

}  // namespace norva
