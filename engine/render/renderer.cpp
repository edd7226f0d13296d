// Audio thread, but for construction: the command intake, the render entry and the stages of
// every render step, from the transport to the safety limiter.

#include "engine/render/renderer.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "base/saturating.hpp"
#include "engine/render/denormals.hpp"
#include "engine/time/key_map.hpp"
#include "engine/time/meter_map.hpp"

namespace norva {
namespace {

constexpr double FALLBACK_RATE = 48000.0;
constexpr std::uint32_t FALLBACK_STATUS_INTERVAL = 1600;
constexpr float MAX_GAIN_REDUCTION_DB = 60.0F;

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

void fold_meter(LevelAccumulator& into, const LevelAccumulator& from) noexcept {
    into.peak_left = std::max(into.peak_left, from.peak_left);
    into.peak_right = std::max(into.peak_right, from.peak_right);
    into.sum_squares_left += from.sum_squares_left;
    into.sum_squares_right += from.sum_squares_right;
}

void raise_meter(float& meter, float reduction) noexcept {
    if (std::isfinite(reduction) && reduction > meter) {
        meter = std::min(reduction, MAX_GAIN_REDUCTION_DB);
    }
}

}  // namespace

Result<std::unique_ptr<Renderer>, CodecError> Renderer::create(float sample_rate,
                                                               AudioSideLinks links) {
    // The status block fails with its own size, the rest with the renderer's.
    const auto made_status = []() -> Result<std::shared_ptr<StatusReport>, CodecError> {
        return std::make_shared<StatusReport>();
    };
    NORVA_TRY_ASSIGN(auto status, or_out_of_memory(made_status, status::BLOCK_WORDS * 4));
    return or_out_of_memory(
        [&]() -> Result<std::unique_ptr<Renderer>, CodecError> {
            return std::make_unique<Renderer>(sample_rate, std::move(links), std::move(status));
        },
        sizeof(Renderer));
}

Renderer::Renderer(float sample_rate, AudioSideLinks links, std::shared_ptr<StatusReport> status)
    : rate_(working_rate(sample_rate)),
      ramp_(std::max<std::uint32_t>(1, saturating_cast<std::uint32_t>(std::round(rate_ * 0.005)))),
      links_(std::move(links)),
      song_(links_.song != nullptr ? std::move(links_.song) : SongState::create()),
      clock_(rate_),
      segments_(MAX_BLOCK + 2),
      metronome_(rate_, MAX_BLOCK),
      limiter_(rate_),
      graph_(MAX_BLOCK),
      left_out_(MAX_BLOCK),
      right_out_(MAX_BLOCK),
      status_(std::move(status)),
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

LaneIndex Renderer::first_lane(TrackIndex owner) const noexcept {
    if (owner == MASTER_TRACK) {
        return master_first_lane_;
    }
    const Track* track = find_track(owner);
    return track != nullptr ? track->first_lane : NO_LANE;
}

MixerStrip* Renderer::find_strip(TrackIndex owner) const noexcept {
    if (owner == MASTER_TRACK) {
        return const_cast<MixerStrip*>(&master_strip_);
    }
    Track* track = find_track(owner);
    return track != nullptr ? &track->strip : nullptr;
}

void Renderer::apply_commands() noexcept {
    const DenormalsFlushed flushed;
    for (std::size_t count = 0; count < COMMANDS_PER_INTAKE; ++count) {
        std::optional<RtCommand> command = links_.commands.pop();
        if (!command) {
            break;
        }
        ++applied_;
        apply_command(std::move(*command));
    }

    live_.take(links_.live, song_->epoch);
}

std::size_t Renderer::render(std::uint64_t frames) noexcept {
    const DenormalsFlushed flushed;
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
    song_->leaving_sources.pass(n, [this](std::unique_ptr<SourceRecord> record) {
        retire({retired::Sources{std::nullopt, std::move(record)}});
    });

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
    live_.clear();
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
    const LatencyFigures& latency = graph_.update_latency(song);
    longest_track_delay_ = latency.longest_track_delay;
    master_latency_ = latency.master_chain_latency;
    latency_flag_ = latency.exceeded;

    recorder_.step({
        .clock = clock_,
        .frames = frames,
        .recording = song.recording,
        .record_offset_us = song.record_offset_us,
        .output_latency = output_latency(),
        .events = first ? live_.events() : std::span<const LiveEvent>{},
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

    if (graph_changed_) {
        graph_.mark_graph_changed();
        graph_changed_ = false;
    }
    const BlockTimeline timeline = clock_.timeline(segments_.segments());
    const TrackStep step{timeline,
                         context_,
                         first ? live_.events() : std::span<const LiveEvent>{},
                         ramp_,
                         left,
                         right,
                         &links_.demands,
                         links_.source_status.get(),
                         static_cast<std::uint32_t>(rate_)};
    block_voices_ = graph_.render_tracks(song, step, links_.removed);
    master_first_lane_ = graph_.master_lanes().first;
    for (std::size_t index = 0; index < song.tracks.size() && index < track_meters_.size();
         ++index) {
        if (Track* track = song.tracks[index].get()) {
            fold_meter(track_meters_[index].level, track->render.meter);
            raise_meter(track_meters_[index].gain_reduction, track->render.gain_reduction);
            track->render.meter = {};
            track->render.gain_reduction = 0.0F;
        }
    }

    const TrackGraph::Buried buried = graph_.render_buried(buried_, song, step, links_.removed);
    buried_ = buried.head;
    buried_count_ -= std::min(buried_count_, buried.returned);
    master_stage(step);
    clock_.advance();
    if (fade_ended_) {
        fade_ended_ = false;
        reset_after_fade();
    }
}

void Renderer::master_stage(const TrackStep& step) noexcept {
    SongState& song = *song_;
    const std::span<float> left = step.left;
    const std::span<float> right = step.right;
    raise_meter(master_meter_.gain_reduction,
                graph_.render_master(song, master_strip_, step, links_.removed));

    const MeterMap meters(song.meter_map.get(), song.signature);
    metronome_.render(segments_.segments(),
                      {.on = song.metronome_on,
                       .gain = song.metronome_gain,
                       .count_in_end = recorder_.count_in()},
                      meters, output_latency(), ramp_, left, right);

    if (fade_.process(left, right, ramp_)) {
        fade_ended_ = true;
    }
    master_meter_.level.add_frames(left, right);
    limiter_.process(left, right);
}

void Renderer::change_rate(float requested) noexcept {
    rate_ = working_rate(requested);
    ramp_ = std::max<std::uint32_t>(1, saturating_cast<std::uint32_t>(std::round(rate_ * 0.005)));
    clock_.change_rate(rate_);
    metronome_.change_rate(rate_);
    limiter_.change_rate(rate_);
}

void Renderer::reset_after_fade() noexcept {
    limiter_.clear_reduction();
    metronome_.empty_delay();
    graph_.silence_everything(*song_);
}

}  // namespace norva
