// The tracks of one render step, from the block render's point of view: the latency figures, the
// lane links and the processing order, every track's render into the step's output, the removed
// tracks that ring out, and the master's chain and mixer. Built on the control side with the
// renderer; everything else runs on the audio thread and never allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/chain/chain_render.hpp"
#include "engine/chain/delay_line.hpp"
#include "engine/chain/events.hpp"
#include "engine/chain/latency_settling.hpp"
#include "engine/chain/mixer.hpp"
#include "engine/chain/sidechain.hpp"
#include "engine/chain/summing_ring.hpp"
#include "engine/devices/block_context.hpp"
#include "engine/devices/dsp/next_places.hpp"
#include "engine/render/automation_lanes.hpp"
#include "engine/render/launch.hpp"
#include "engine/song/compensation.hpp"
#include "engine/song/rt_command.hpp"
#include "engine/song/song_state.hpp"
#include "engine/song/spsc_ring.hpp"
#include "engine/time/transport.hpp"

namespace norva {

// What the block render tells the tracks about one step.
struct TrackStep {
    const BlockTimeline& timeline;
    // For the whole step; every piece gets its own, derived from it.
    const BlockContext& context;
    // The step's live events, for all tracks; only the first step of a block has them.
    std::span<const LiveEvent> live;
    // The 5 ms ramp of gains and fades, in frames.
    std::uint32_t ramp = 1;
    // The step's output, which the caller cleared.
    std::span<float> left;
    std::span<float> right;
    // Where audio clips ask for samples, and count what was missing.
    RingProducer<SourceDemand>* demands = nullptr;
    SourceLoadStatus* source_status = nullptr;
    std::uint32_t render_rate = 48000;
};

class TrackGraph {
public:
    explicit TrackGraph(std::size_t max_block = 2048);

    // A graph edit (reset, tracks or devices added, removed, moved, or sidechains changed) makes
    // the next step rebuild the processing order and link the lanes again.
    void mark_graph_changed() noexcept {
        sidechains_.mark_changed();
        lanes_changed_ = true;
    }
    // A lane set or removed, or a device swapped, makes the next step link the lanes again: their
    // owners' lists and ranges hold until then.
    void mark_lanes_changed() noexcept { lanes_changed_ = true; }

    // At the start of every step: every track's chain latency and delay, and the song's figures.
    const LatencyFigures& update_latency(SongState& song) noexcept {
        return settling_.update(song, master_tails_);
    }
    [[nodiscard]] const LatencyFigures& latency() const noexcept { return settling_.figures(); }

    // Renders every track of the song into the step's output, sources of sidechains first; what a
    // longer chain delays waits in the summing ring. Returns the voices that sound.
    std::uint32_t render_tracks(SongState& song, const TrackStep& step,
                                RingProducer<RemovedObject>& removed) noexcept;

    // Renders the removed tracks that still sound, and hands back those that fell silent. Takes
    // the list whole and returns what stays on it, in reverse order.
    struct Buried {
        Track* head = nullptr;
        std::size_t returned = 0;
    };
    Buried render_buried(Track* head, SongState& song, const TrackStep& step,
                         RingProducer<RemovedObject>& removed) noexcept;

    // The master stage's part: the delayed tracks, then the master's chain, automation and strip
    // over the step's output. Returns the largest gain reduction of the master's devices, in dB.
    float render_master(SongState& song, MixerStrip& strip, const TrackStep& step,
                        RingProducer<RemovedObject>& removed) noexcept;

    // After the all-sound-off fade: every device and tail is silenced and what waits for the
    // master is dropped.
    void silence_everything(SongState& song) noexcept;

    // The master's devices that were removed but still sound. The audio-thread apply fills it.
    [[nodiscard]] TailList& master_tails() noexcept { return master_tails_; }

    // Whether the master's delayed gains still hold sound, so that its chain counts as sounding.
    [[nodiscard]] bool master_delay_holds_sound() const noexcept {
        return master_line_.holds_sound();
    }

    // The master's effect changes that wait for the tracks' delay; device edits retarget them.
    [[nodiscard]] EventDelayRing<8192>& master_events() noexcept { return *master_events_; }

    // The master's lanes as last linked.
    [[nodiscard]] const LaneList& master_lanes() const noexcept { return master_lanes_; }

private:
    struct PieceRange {
        std::uint64_t from = 0;
        std::uint64_t to = 0;
    };

    bool render_track(Track& track, TrackIndex index, SongState& song, const TrackStep& step,
                      TrackRenderMode mode) noexcept;
    void render_stopped(Track& track, TrackIndex index, SongState& song, const TrackStep& step,
                        TrackRenderMode mode, const OwnerLanes& lanes) noexcept;
    void render_segment(Track& track, TrackIndex index, SongState& song, const TrackStep& step,
                        TrackRenderMode mode, const OwnerLanes& lanes,
                        const Segment& segment) noexcept;
    struct ClipChoice {
        BoundPlayer* player = nullptr;
        ClipPiece piece{};
    };
    ClipChoice choose_clip(Track& track, TrackIndex index, SongState& song, const Segment& segment,
                           Tick start_tick, std::uint64_t from, std::uint64_t& to) noexcept;
    void render_piece(Track& track, TrackIndex index, SongState& song, const TrackStep& step,
                      TrackRenderMode mode, const Segment* segment, PieceRange range) noexcept;
    void open_events(Track& track, TrackIndex index, const TrackStep& step,
                     TrackRenderMode mode) noexcept;

    void replay_settled(Track& track, const TrackStep& step) noexcept;
    [[nodiscard]] static bool quiet(Track& track, SongState& song, const TrackStep& step,
                                    TrackRenderMode mode) noexcept;

    [[nodiscard]] BlockContext piece_context(const TrackStep& step, const Segment* segment,
                                             PieceRange range) const noexcept;
    [[nodiscard]] SidechainView sidechain_view(std::uint64_t offset) const noexcept;

    std::size_t max_block_;
    BlockEvents events_;
    ChainWorkspace workspace_;
    SidechainBank sidechains_;
    LatencySettling settling_;
    SummingRing ring_;
    DelayLine master_line_;
    TailList master_tails_;
    LaneList master_lanes_;
    AutomationFollow master_automation_;
    std::vector<float> scratch_left_;
    std::vector<float> scratch_right_;
    std::vector<float> staging_left_;
    std::vector<float> staging_right_;
    // The master's effect changes, held back by the tracks' delay, and where they come out.
    std::unique_ptr<EventDelayRing<8192>> master_events_;
    ParamList master_routed_;
    std::vector<float> gains_left_;
    std::vector<float> gains_right_;
    std::uint64_t stamp_ = 0;
    bool lanes_changed_ = true;
    // What each track's devices read first in their next block, left for the devices of the track
    // before it, at the index of that track; tracks this many apart share an entry, which costs
    // only wasted asks.
    static constexpr std::size_t NEXT_PLACES_ENTRIES = 1024;
    std::vector<dsp::NextPlaces> next_places_;
    // Handed to the devices of the track that renders now; null outside the walk over the tracks.
    const dsp::NextPlaces* places_ahead_ = nullptr;
};

// Removed devices that faded out go back to the control side; those that stay keep their order.
void return_finished_tails(TailList& tails, RingProducer<RemovedObject>& removed,
                           std::size_t chain_length) noexcept;

}  // namespace norva
