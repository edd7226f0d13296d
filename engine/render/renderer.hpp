// The audio side of an engine. It takes the control side's commands and live notes between two
// blocks, renders stereo blocks of up to 2048 frames and publishes the status report about 30
// times a second. Built on the control side with every buffer it will use; from then on only the
// thread that renders touches it, and nothing there allocates, frees, locks or waits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "engine/chain/delay_line.hpp"
#include "engine/chain/events.hpp"
#include "engine/chain/mixer.hpp"
#include "engine/chain/summing_ring.hpp"
#include "engine/msg/codec_error.hpp"
#include "engine/render/live_intake.hpp"
#include "engine/render/master_stage.hpp"
#include "engine/render/track_graph.hpp"
#include "engine/song/links.hpp"
#include "engine/song/rt_command.hpp"
#include "engine/status/spectrum.hpp"
#include "engine/status/status_report.hpp"
#include "engine/time/metronome.hpp"
#include "engine/time/take_recorder.hpp"
#include "engine/time/transport.hpp"

namespace norva {

// Levels of one strip between two reports.
struct TrackMeter {
    LevelAccumulator level{};
    // The largest gain reduction of the strip's devices in dB, at most 60.
    float gain_reduction = 0.0F;
};

// Loudness figures that an export collects per track (index 0 to 4095) and for the master (4096).
struct MeasurementSet {
    static constexpr std::size_t ENTRIES = MAX_TRACKS + 1;
    static constexpr std::uint64_t UNLIMITED = ~std::uint64_t{0};

    struct Peak {
        float left = 0.0F;
        float right = 0.0F;
    };
    struct Energy {
        double left = 0.0;
        double right = 0.0;
    };

    std::vector<Peak> peaks = std::vector<Peak>(ENTRIES);
    // The sum over the window of RMS² × frames.
    std::vector<Energy> energy = std::vector<Energy>(ENTRIES);
    std::vector<std::uint64_t> window_starts = std::vector<std::uint64_t>(ENTRIES);
    std::vector<std::uint64_t> measured_frames = std::vector<std::uint64_t>(ENTRIES);
    std::uint64_t total_frames = 0;
    std::uint64_t entries_seen = 0;
    std::uint64_t window_length = UNLIMITED;
};

class Renderer {
public:
    static constexpr std::size_t MAX_BLOCK = 2048;
    static constexpr std::size_t COMMANDS_PER_INTAKE = 128;
    static constexpr std::size_t LIVE_EVENTS_PER_BLOCK = LiveIntake::EVENTS_PER_BLOCK;

    // Allocates everything; fails only with `OutOfMemory`. An unusable rate falls back to 48000.
    static Result<std::unique_ptr<Renderer>, CodecError> create(float sample_rate,
                                                                AudioSideLinks links);

    Renderer(float sample_rate, AudioSideLinks links,
             std::shared_ptr<StatusReport> status = std::make_shared<StatusReport>());
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;
    ~Renderer();

    // Applies at most 128 waiting commands in ring order, then takes the live notes of the next
    // block.
    void apply_commands() noexcept;

    // Renders min(frames, 2048) frames into the output buffers and returns that count.
    std::size_t render(std::uint64_t frames) noexcept;

    [[nodiscard]] std::span<const float> left() const noexcept { return left_out_; }
    [[nodiscard]] std::span<const float> right() const noexcept { return right_out_; }

    // Writes the status report; `render` calls it every status interval, an export at will.
    void publish_status() noexcept;

    // For the output thread: the time that one chunk's apply and render took.
    void add_load(float seconds, std::uint32_t frames) noexcept;

    [[nodiscard]] std::shared_ptr<const StatusReport> status() const noexcept { return status_; }

    // Measurement for exports, installed before rendering starts.
    Result<void, CodecError> install_meter_set();
    Result<void, CodecError> install_track_meters(std::uint64_t window_length,
                                                  std::span<const std::uint64_t> window_starts,
                                                  std::uint64_t master_start);
    [[nodiscard]] const MeasurementSet* measurement() const noexcept { return measurement_.get(); }

    [[nodiscard]] std::uint64_t applied_commands() const noexcept { return applied_; }
    [[nodiscard]] const SongState& song() const noexcept { return *song_; }
    [[nodiscard]] const TransportClock& transport() const noexcept { return clock_; }
    [[nodiscard]] const SafetyLimiter& limiter() const noexcept { return limiter_; }
    [[nodiscard]] const TakeRecorder& recorder() const noexcept { return recorder_; }
    // The longest track chain delay plus the master chain's latency, in samples.
    [[nodiscard]] std::uint32_t output_latency() const noexcept;
    // After the last block; the helper waits on it for released notes to fade at shut-down.
    [[nodiscard]] std::uint32_t sounding_voices() const noexcept { return current_voices_; }
    [[nodiscard]] float sample_rate() const noexcept { return static_cast<float>(rate_); }
    [[nodiscard]] std::uint32_t ramp_frames() const noexcept { return ramp_; }
    [[nodiscard]] std::uint32_t status_interval() const noexcept { return status_interval_; }

private:
    struct LoadFigures {
        float seconds = 0.0F;
        std::uint32_t frames = 0;
        float peak_window = -1.0F;
        float latest_window = -1.0F;
        bool measured = false;
    };

    // One function per command, so that a command that nothing applies does not compile.
    void apply_command(RtCommand&& command) noexcept;
    // The song's values and the transport's requests.
    void apply(rt::Reset& reset) noexcept;
    void apply(const rt::SetTransport& transport) noexcept;
    void apply(const rt::SetKey& key) noexcept;
    void apply(rt::SetKeyChanges& changes) noexcept;
    void apply(rt::SetTimeSignatures& changes) noexcept;
    void apply(const rt::SetMetronome& metronome) noexcept;
    void apply(const rt::Play& play) noexcept;
    void apply(const rt::Stop& stop) noexcept;
    void apply(const rt::Seek& seek) noexcept;
    void apply(const rt::SetLoop& loop) noexcept;
    void apply(const rt::SetRecordOffset& offset) noexcept;
    void apply(const rt::AllSoundOff& off) noexcept;
    void apply(const rt::SetSampleRate& change) noexcept;
    // The tracks and their mix.
    void apply(const rt::SetMasterMix& mix) noexcept;
    void apply(rt::AddTrack& add) noexcept;
    void apply(const rt::RemoveTrack& remove) noexcept;
    void apply(const rt::SetTrackMix& mix) noexcept;
    void apply(const rt::SetVolumePan& set) noexcept;
    void apply(const rt::SetTrackSolo& set) noexcept;
    void apply(const rt::SetTrackArm& set) noexcept;
    void apply(const rt::SetTrackMonitor& set) noexcept;
    void apply(const rt::SelectTrack& select) noexcept;
    // Device chains.
    void apply(rt::InsertDevice& insert) noexcept;
    void apply(const rt::RemoveDevice& remove) noexcept;
    void apply(rt::MoveDevice& move) noexcept;
    void apply(const rt::SetDeviceBypass& bypass) noexcept;
    void apply(rt::SwapDevice& swap) noexcept;
    void apply(const rt::SetDeviceSidechain& set) noexcept;
    void apply(const rt::SetDeviceParam& set) noexcept;
    // What the song holds: clips, audio sources, streams, placements, lanes and launches.
    void apply(rt::SetClip& set) noexcept;
    void apply(const rt::RemoveClip& remove) noexcept;
    void apply(rt::AddAudioSource& add) noexcept;
    void apply(const rt::RemoveAudioSource& remove) noexcept;
    void apply(rt::SetSourceChunk& set) noexcept;
    void apply(rt::SetTrackStream& set) noexcept;
    void apply(rt::SetTrackPlacements& set) noexcept;
    void apply(rt::SetAutomationLane& set) noexcept;
    void apply(const rt::RemoveAutomationLane& remove) noexcept;
    void apply(rt::SetLaunchSlot& set) noexcept;
    void apply(const rt::Launch& launch) noexcept;

    void retire(RetiredObject&& object) noexcept;
    // A record taken out of the song: kept while a voice still plays it, so that the voice fades
    // out on its samples; handed back when no voice plays it or no room is left.
    [[nodiscard]] std::unique_ptr<SourceRecord> leave(
        std::unique_ptr<SourceRecord> record) noexcept;
    void bury(std::unique_ptr<Track> track) noexcept;
    [[nodiscard]] Track* find_track(TrackIndex index) const noexcept;
    [[nodiscard]] Chain* find_chain(TrackIndex owner) const noexcept;
    [[nodiscard]] MixerStrip* find_strip(TrackIndex owner) const noexcept;

    // The stages of one block.
    void render_block(std::span<float> left, std::span<float> right) noexcept;
    void render_step(std::span<float> left, std::span<float> right, bool first) noexcept;
    void master_stage(const TrackStep& step) noexcept;
    void reset_after_fade() noexcept;
    // Everything that derives from the rate follows it; the song and the position in ticks stay.
    void change_rate(float requested) noexcept;
    // Device chains: what a removed or displaced device leaves behind.
    [[nodiscard]] TailList* find_tails(TrackIndex owner) noexcept;
    [[nodiscard]] bool owner_is_live(TrackIndex owner) noexcept;
    std::unique_ptr<ChainSlot> retire_slot(TrackIndex owner, SlotIndex index,
                                           std::unique_ptr<ChainSlot> device, bool live, bool fresh,
                                           bool inserted) noexcept;
    void hand_over_events(TrackIndex owner, SlotIndex index, ChainSlot* removed) noexcept;
    void cancel_slot_events(TrackIndex owner, SlotIndex index,
                            std::optional<std::uint32_t> param) noexcept;
    void rearm_slot_lanes(TrackIndex owner, SlotIndex index) noexcept;
    // Delayed parameter events meant for a moved device follow it.
    void retarget_slot_events(TrackIndex owner, SlotIndex from, SlotIndex to) noexcept;

    // Puts the owner's lanes that match into the override state.
    template <class Matches>
    void hold_lanes(TrackIndex owner, Matches&& matches) noexcept;
    // The owner's volume or pan lanes, for a value that the page set over them.
    void hold_mix_lanes(TrackIndex owner, bool volume, bool pan) noexcept;
    // The head of the owner's lane list, as the block render last linked it.
    [[nodiscard]] LaneIndex first_lane(TrackIndex owner) const noexcept;

    // The parts of a report.
    void publish_meters(std::size_t& offset, std::uint32_t& track_count) noexcept;
    void publish_clip_states(std::size_t& offset, std::uint32_t track_count) noexcept;
    void publish_live_values(std::size_t& offset) noexcept;
    void publish_spectra(std::size_t& offset) noexcept;
    void publish_scope() noexcept;

    double rate_;
    std::uint32_t ramp_;

    AudioSideLinks links_;
    std::unique_ptr<SongState> song_;
    TransportClock clock_;
    SegmentList segments_;
    BlockContext context_{};
    Metronome metronome_;
    TakeRecorder recorder_;
    SafetyLimiter limiter_;
    AllSoundOffFade fade_;
    bool fade_ended_ = false;

    // The tracks, their chains and the master's.
    TrackGraph graph_;
    // The master's lanes as the last step linked them.
    LaneIndex master_first_lane_ = NO_LANE;
    MixerStrip master_strip_ = MixerStrip::for_master();
    Track* buried_ = nullptr;
    std::size_t buried_count_ = 0;
    // The stamp of the last source record that entered the song.
    std::uint64_t source_stamp_ = 0;
    std::uint32_t longest_track_delay_ = 0;
    std::uint32_t master_latency_ = 0;
    bool latency_flag_ = false;
    bool graph_changed_ = true;

    // Intake.
    LiveIntake live_{};
    std::uint64_t applied_ = 0;

    std::vector<float> left_out_;
    std::vector<float> right_out_;

    // Status.
    std::shared_ptr<StatusReport> status_;
    std::vector<TrackMeter> track_meters_;
    TrackMeter master_meter_{};
    std::uint32_t status_sequence_ = 0;
    std::uint32_t status_interval_;
    float status_rate_;
    std::uint32_t status_rate_seen_ = 0;
    std::uint32_t frames_since_status_ = 0;
    std::uint32_t current_voices_ = 0;
    std::uint32_t peak_voices_ = 0;
    std::uint32_t block_voices_ = 0;
    std::uint32_t recorder_idle_ = 0;
    std::uint32_t spectrum_copied_ = 0;
    std::vector<float> spectra_scratch_;
    std::vector<float> scope_scratch_;
    std::uint32_t scope_sequence_ = 0;
    std::uint64_t scope_rotation_ = 0;
    LoadFigures load_{};
    std::unique_ptr<MeasurementSet> measurement_;
};

}  // namespace norva
