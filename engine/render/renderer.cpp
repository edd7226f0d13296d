// Audio thread, but for construction: the command intake, the render entry and the stages of
// every render step, from the transport to the safety limiter.

#include "engine/render/renderer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/saturating.hpp"
#include "engine/time/key_map.hpp"
#include "engine/time/meter_map.hpp"

namespace norva {
namespace {

constexpr double FALLBACK_RATE = 48000.0;
constexpr std::uint32_t FALLBACK_STATUS_INTERVAL = 1600;
constexpr float MAX_GAIN_REDUCTION_DB = 60.0F;
constexpr std::uint32_t MAX_LANES_PER_OWNER = 10'000;

// The whole-number rate that time is counted in.
double working_rate(float requested) noexcept {
    const double rounded = std::round(static_cast<double>(requested));
    if (!std::isfinite(rounded) || rounded < 1.0 || rounded > 4294967295.0) {
        return FALLBACK_RATE;
    }
    return rounded;
}

std::uint32_t status_interval_for(float rate) noexcept {
    const float frames = std::trunc(rate / 30.0F);
    if (!std::isfinite(frames) || frames < 1.0F) {
        return FALLBACK_STATUS_INTERVAL;
    }
    return saturating_cast<std::uint32_t>(frames);
}

std::uint32_t slot_latency(const ChainSlot& slot) noexcept {
    return std::min(slot.processor->latency(), slot.max_latency());
}

std::uint32_t chain_latency(const Chain& chain) noexcept {
    std::uint32_t total = 0;
    for (const auto& slot : chain) {
        if (slot != nullptr && slot->enabled) {
            total = saturating_add(total, slot_latency(*slot));
        }
    }
    return total;
}

// The largest gain reduction of the enabled devices, NaN ignored.
float chain_gain_reduction(const Chain& chain) noexcept {
    float largest = 0.0F;
    for (const auto& slot : chain) {
        if (slot != nullptr && slot->enabled) {
            largest = std::fmax(largest, slot->processor->gain_reduction());
        }
    }
    return largest;
}

void raise_meter(float& meter, float reduction) noexcept {
    if (std::isfinite(reduction) && reduction > meter) {
        meter = std::min(reduction, MAX_GAIN_REDUCTION_DB);
    }
}

bool holds_sound(std::span<const float> left, std::span<const float> right) noexcept {
    const auto loud = [](float sample) { return sample != 0.0F; };
    return std::any_of(left.begin(), left.end(), loud) ||
           std::any_of(right.begin(), right.end(), loud);
}

}  // namespace

Result<std::unique_ptr<Renderer>, CodecError> Renderer::create(float sample_rate,
                                                               AudioSideLinks links) {
    return or_out_of_memory([&]() -> Result<std::unique_ptr<Renderer>, CodecError> {
        return std::make_unique<Renderer>(sample_rate, std::move(links));
    });
}

Renderer::Renderer(float sample_rate, AudioSideLinks links)
    : rate_(working_rate(sample_rate)),
      ramp_(std::max<std::uint32_t>(1, saturating_cast<std::uint32_t>(std::round(rate_ * 0.005)))),
      links_(std::move(links)),
      song_(links_.song != nullptr ? std::move(links_.song) : SongState::create()),
      clock_(rate_),
      segments_(MAX_BLOCK + 2),
      metronome_(rate_, MAX_BLOCK),
      limiter_(rate_),
      track_left_(MAX_BLOCK),
      track_right_(MAX_BLOCK),
      track_live_(LIVE_EVENTS_PER_BLOCK),
      master_delay_(MAX_COMPENSATION),
      track_stamps_(MAX_TRACKS),
      left_out_(MAX_BLOCK),
      right_out_(MAX_BLOCK),
      status_(std::make_shared<StatusReport>()),
      track_meters_(MAX_TRACKS),
      status_interval_(status_interval_for(sample_rate)),
      status_rate_(sample_rate),
      spectra_scratch_(spectrum::MAX_SETS * spectrum::SET_WORDS),
      scope_scratch_(scope::MAX_SAMPLES) {}

Renderer::~Renderer() {
    // Runs on the control side: the tracks still ringing out are freed with the renderer.
    while (buried_ != nullptr) {
        std::unique_ptr<Track> track(buried_);
        buried_ = track->next_buried;
    }
}

std::uint32_t Renderer::output_latency() const noexcept {
    return saturating_add(longest_track_delay_, master_latency_);
}

void Renderer::retire(RetiredObject&& object) noexcept {
    if (auto refused = links_.retired.push(std::move(object))) {
        abandon(std::move(*refused));
    }
}

void Renderer::bury(std::unique_ptr<Track> track) noexcept {
    if (track == nullptr) {
        return;
    }
    Track* raw = track.release();
    raw->next_buried = buried_;
    buried_ = raw;
    ++buried_count_;
}

Track* Renderer::find_track(TrackIndex index) const noexcept {
    return index < song_->tracks.size() ? song_->tracks[index].get() : nullptr;
}

Chain* Renderer::find_chain(TrackIndex owner) const noexcept {
    if (owner == MASTER_TRACK) {
        return &song_->master_chain;
    }
    Track* track = find_track(owner);
    return track != nullptr ? &track->chain : nullptr;
}

MixerStrip* Renderer::find_strip(TrackIndex owner) const noexcept {
    if (owner == MASTER_TRACK) {
        return const_cast<MixerStrip*>(&master_strip_);
    }
    Track* track = find_track(owner);
    return track != nullptr ? &track->strip : nullptr;
}

void Renderer::apply_commands() noexcept {
    for (std::size_t count = 0; count < COMMANDS_PER_INTAKE; ++count) {
        std::optional<RtCommand> command = links_.commands.pop();
        if (!command) {
            break;
        }
        ++applied_;
        apply_command(std::move(*command));
    }

    // A live note played into an earlier song would sound in this one, and its note-off would
    // then be skipped as stale, so it is dropped here.
    live_.count = 0;
    while (live_.count < live_.storage.size()) {
        std::optional<LiveEvent> event = links_.live.pop();
        if (!event) {
            break;
        }
        if (event->epoch == song_->epoch) {
            live_.storage[live_.count++] = *event;
        }
    }

    const std::uint32_t overflow =
        links_.live_overflow != nullptr ? links_.live_overflow->load(std::memory_order_relaxed) : 0;
    release_all_ = overflow != last_overflow_;
    last_overflow_ = overflow;
}

std::size_t Renderer::render(std::uint64_t frames) noexcept {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(frames, left_out_.size()));

    const auto seen = static_cast<std::uint32_t>(std::clamp(rate_, 0.0, 4294967295.0));
    const std::uint32_t rate = seen == 0 ? 48000 : seen;
    if (rate != status_rate_seen_) {
        if (status_rate_seen_ != 0) {
            status_rate_ = static_cast<float>(rate);
            status_interval_ = status_interval_for(status_rate_);
        }
        status_rate_seen_ = rate;
    }

    render_block(std::span<float>(left_out_).first(n), std::span<float>(right_out_).first(n));

    current_voices_ = block_voices_;
    peak_voices_ = std::max(peak_voices_, current_voices_);
    frames_since_status_ = saturating_add(frames_since_status_, static_cast<std::uint32_t>(n));
    if (frames_since_status_ >= status_interval_) {
        publish_status();
    }
    return n;
}

void Renderer::add_load(float seconds, std::uint32_t frames) noexcept {
    load_.seconds += seconds;
    load_.frames = saturating_add(load_.frames, frames);
    if (frames > 0 && rate_ > 0.0) {
        const float window = std::clamp(
            static_cast<float>(static_cast<double>(seconds) / (frames / rate_)), 0.0F, 1.0F);
        load_.latest_window = window;
        load_.peak_window = std::max(load_.peak_window, window);
    }
    load_.measured = true;
}

void Renderer::render_block(std::span<float> left, std::span<float> right) noexcept {
    const std::size_t frames = std::min(left.size(), right.size());
    if (frames == 0) {
        return;
    }
    for (std::size_t done = 0; done < frames;) {
        const std::size_t n = std::min(frames - done, MAX_BLOCK);
        render_step(left.subspan(done, n), right.subspan(done, n), done == 0);
        done += n;
    }
    live_.count = 0;
    release_all_ = false;
}

void Renderer::update_latencies() noexcept {
    std::uint32_t longest = 0;
    for (const auto& track : song_->tracks) {
        if (track != nullptr) {
            longest = std::max(longest, chain_latency(track->chain));
        }
    }
    longest_track_delay_ = std::min(longest, MAX_COMPENSATION);
    master_latency_ = chain_latency(song_->master_chain);
}

void Renderer::link_lanes() noexcept {
    for (const auto& track : song_->tracks) {
        if (track != nullptr) {
            track->first_lane = NO_LANE;
            track->lane_count = 0;
        }
    }
    master_first_lane_ = NO_LANE;
    master_lane_count_ = 0;

    auto& lanes = song_->lanes;
    for (std::size_t page = 0; page < lanes.page_count(); ++page) {
        const auto first_id = static_cast<LaneIndex>(page * PAGE_ENTRIES);
        if (!lanes.has_page(first_id)) {
            continue;
        }
        for (std::size_t entry = 0; entry < PAGE_ENTRIES; ++entry) {
            const auto id = static_cast<LaneIndex>(first_id + entry);
            Lane* lane = lanes.find(id);
            if (lane == nullptr) {
                continue;
            }
            lane->next = NO_LANE;
            lane->logarithmic = false;

            LaneIndex* head = nullptr;
            std::uint32_t* count = nullptr;
            const Chain* chain = nullptr;
            if (lane->owner == MASTER_TRACK) {
                head = &master_first_lane_;
                count = &master_lane_count_;
                chain = &song_->master_chain;
            } else if (Track* track = find_track(lane->owner)) {
                head = &track->first_lane;
                count = &track->lane_count;
                chain = &track->chain;
            }
            if (head == nullptr || *count >= MAX_LANES_PER_OWNER) {
                continue;
            }
            if (lane->target.kind == LaneTargetKind::DeviceParam &&
                lane->target.slot < chain->size() && (*chain)[lane->target.slot] != nullptr) {
                const ParamDescriptor* param =
                    (*chain)[lane->target.slot]->processor->descriptor().find_param(
                        lane->target.param);
                if (param != nullptr && param->logarithmic && 0.0 < param->min &&
                    param->min < param->max) {
                    lane->logarithmic = true;
                    lane->minimum = static_cast<float>(param->min);
                    lane->maximum = static_cast<float>(param->max);
                }
            }
            lane->next = *head;
            *head = id;
            ++*count;
        }
    }
}

void Renderer::process_chain(Chain& chain, std::span<const DeviceEvent> events,
                             std::span<float> left, std::span<float> right) noexcept {
    for (auto& slot : chain) {
        if (slot == nullptr || !slot->enabled || !(slot->level > 0.0F)) {
            continue;
        }
        const DeviceRole role = slot->role();
        if (role == DeviceRole::MidiEffect && slot->output_events != nullptr) {
            slot->output_events->clear();
            slot->processor->process(context_, events, {left, right, slot->output_events.get()});
            slot->output_events->close();
            events = slot->output_events->events();
            continue;
        }
        shared_output_.clear();
        slot->processor->process(
            context_, role == DeviceRole::Instrument ? events : std::span<const DeviceEvent>{},
            {left, right, &shared_output_});
        if (role == DeviceRole::Instrument) {
            events = {};
        }
    }
}

bool Renderer::render_track(Track& track, TrackIndex index, TrackRenderMode mode,
                            std::span<float> left, std::span<float> right,
                            TrackMeter* meter) noexcept {
    const std::size_t frames = left.size();
    events_.clear();
    std::size_t live_count = 0;
    if (mode != TrackRenderMode::Removed) {
        for (const LiveEvent& event : live_.events()) {
            if (event.track != index || live_count >= track_live_.size()) {
                continue;
            }
            track_live_[live_count++] = {static_cast<LiveNote::Kind>(event.kind), event.note,
                                         event.velocity};
        }
    }
    events_.open_step({track.pending_releases.data(), track.pending_release_count},
                      track.all_notes_off, {track_live_.data(), live_count}, mode);
    events_.notes.close();
    track.pending_release_count = 0;
    track.all_notes_off = false;

    const std::span<float> out_left(track_left_.data(), frames);
    const std::span<float> out_right(track_right_.data(), frames);
    std::fill(out_left.begin(), out_left.end(), 0.0F);
    std::fill(out_right.begin(), out_right.end(), 0.0F);
    process_chain(track.chain, events_.notes.events(), out_left, out_right);

    const bool produced = holds_sound(out_left, out_right);
    track.strip.mix_into(
        0, frames,
        {out_left, out_right, meter != nullptr ? meter->level : buried_meter_, left, right});
    return produced;
}

void Renderer::render_buried(std::span<float> left, std::span<float> right) noexcept {
    Track* pending = std::exchange(buried_, nullptr);
    Track* kept = nullptr;
    while (pending != nullptr) {
        Track* track = pending;
        pending = track->next_buried;
        track->next_buried = nullptr;

        track->strip.fade_out(ramp_);
        bool finished = track->strip.silent();
        if (!finished) {
            const bool produced =
                render_track(*track, MASTER_TRACK, TrackRenderMode::Removed, left, right, nullptr);
            finished = !produced || track->strip.silent();
        }
        if (finished) {
            if (auto refused = links_.removed.push(RemovedObject{std::unique_ptr<Track>(track)})) {
                // The ring is full: it stays buried and is tried again next step.
                std::get<std::unique_ptr<Track>>(refused->object).release();
            } else {
                --buried_count_;
                continue;
            }
        }
        track->next_buried = kept;
        kept = track;
    }
    buried_ = kept;
}

void Renderer::render_step(std::span<float> left, std::span<float> right, bool first) noexcept {
    SongState& song = *song_;
    const std::size_t frames = left.size();
    const MeterMap meters(song.meter_map.get(), song.signature);

    if (const auto start = count_in_start({.play = song.play_requested,
                                           .recording = song.recording,
                                           .bars = song.count_in_bars,
                                           .transport_playing = clock_.playing(),
                                           .locate = song.pending_locate,
                                           .loop = song.loop},
                                          meters)) {
        recorder_.start_count_in(*song.pending_locate);
        song.pending_locate = *start;
    }

    clock_.begin_step({.tempo = song.tempo,
                       .play = song.play_requested,
                       .recording = song.recording,
                       .locate = std::exchange(song.pending_locate, std::nullopt),
                       .loop = song.loop},
                      frames);
    clock_.collect(segments_);
    update_latencies();

    recorder_.step({
        .clock = clock_,
        .frames = frames,
        .recording = song.recording,
        .record_offset_us = song.record_offset_us,
        .output_latency = output_latency(),
        .events = first ? live_.events() : std::span<const LiveEvent>{},
        .release_all = first && release_all_,
        .records_track =
            [](const void* context, TrackIndex index) {
                const Track* track = static_cast<const Renderer*>(context)->find_track(index);
                return track != nullptr && track->arm && track->kind == TrackKind::Midi;
            },
        .track_context = this,
    });

    std::fill(left.begin(), left.end(), 0.0F);
    std::fill(right.begin(), right.end(), 0.0F);

    context_ = BlockContext{};
    context_.tempo = song.tempo;
    context_.tick = clock_.start_tick();
    context_.numerator = song.signature.numerator;
    context_.denominator = song.signature.denominator;
    KeyMap(song.key_changes.get(), song.key)
        .fill_key_track(context_, context_.tick, segments_.segments());
    context_.playing = clock_.playing();
    context_.sample_rate = static_cast<float>(rate_);
    context_.frames = static_cast<std::uint32_t>(frames);

    const bool soloed = std::any_of(song.tracks.begin(), song.tracks.end(), [](const auto& track) {
        return track != nullptr && track->solo;
    });
    link_lanes();
    ++block_counter_;
    graph_changed_ = false;

    const TrackRenderMode mode =
        first && release_all_ ? TrackRenderMode::ReleaseAll : TrackRenderMode::Normal;
    std::uint32_t voices = 0;
    for (std::size_t index = 0; index < song.tracks.size(); ++index) {
        Track* track = song.tracks[index].get();
        if (track == nullptr || track_stamps_[index] == block_counter_) {
            continue;
        }
        track_stamps_[index] = block_counter_;
        track->strip.set(track->volume, track->pan, track->mute, !soloed || track->solo, ramp_);
        render_track(*track, static_cast<TrackIndex>(index), mode, left, right,
                     &track_meters_[index]);
        for (const auto& slot : track->chain) {
            if (slot != nullptr && slot->enabled) {
                voices = saturating_add(voices, slot->processor->active_voices());
            }
        }
        raise_meter(track_meters_[index].gain_reduction, chain_gain_reduction(track->chain));
    }
    block_voices_ = voices;

    render_buried(left, right);
    master_stage(left, right);
    clock_.advance();
    if (fade_ended_) {
        fade_ended_ = false;
        reset_after_fade();
    }
}

void Renderer::master_stage(std::span<float> left, std::span<float> right) noexcept {
    SongState& song = *song_;
    const std::size_t frames = left.size();
    summing_.take(left, right, frames);

    master_strip_.set(song.master_volume, song.master_pan, song.master_mute, true, ramp_);
    process_chain(song.master_chain, {}, left, right);
    master_strip_.apply(0, frames, left, right);
    raise_meter(master_meter_.gain_reduction, chain_gain_reduction(song.master_chain));

    const MeterMap meters(song.meter_map.get(), song.signature);
    metronome_.render(segments_.segments(),
                      {.on = song.metronome_on,
                       .gain = song.metronome_gain,
                       .count_in_end = recorder_.count_in()},
                      meters, output_latency(), ramp_, left, right);

    if (fade_.process(left, right, ramp_)) {
        fade_ended_ = true;
    }
    for (std::size_t frame = 0; frame < frames; ++frame) {
        master_meter_.level.add(left[frame], right[frame]);
    }
    limiter_.process(left, right);
}

void Renderer::reset_after_fade() noexcept {
    limiter_.clear_reduction();
    summing_.clear();
    metronome_.empty_delay();
    const auto reset_chain = [](Chain& chain) {
        for (auto& slot : chain) {
            if (slot == nullptr) {
                continue;
            }
            slot->processor->reset();
            slot->level = slot->enabled ? 1.0F : 0.0F;
            if (slot->compensation != nullptr) {
                slot->compensation->first.empty();
            }
        }
    };
    for (auto& track : song_->tracks) {
        if (track == nullptr) {
            continue;
        }
        reset_chain(track->chain);
        for (auto& tail : track->tails.slots) {
            if (tail != nullptr) {
                tail->level = 0.0F;
            }
        }
        track->all_notes_off = true;
        track->session_player.player = NotePlayer{};
        track->arrangement_player.player = NotePlayer{};
    }
    reset_chain(song_->master_chain);
}

}  // namespace norva
