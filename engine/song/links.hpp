// What joins the engine's two halves besides the commands' objects: the ring ends that the audio
// side holds, and the small shared cells that each have exactly one writer. The engine's
// construction makes all of it and hands the audio side its part as one `AudioSideLinks`, which
// `Renderer::create (sample rate, links)` takes whole.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/song/rt_command.hpp"
#include "engine/song/song_state.hpp"
#include "engine/song/source.hpp"
#include "engine/song/spsc_ring.hpp"

namespace norva {

class ScopeBlock;
class SpectrumBlock;

// Live events that the full live-event ring turned away. Written by the control side.
using LiveEventOverflow = std::atomic<std::uint32_t>;

// Copied by the control side after each intake step, for the status report.
struct EngineCounters {
    std::atomic<std::uint32_t> epoch{0};
    std::atomic<std::uint32_t> skipped_frames{0};
    std::atomic<std::uint32_t> live_overflow{0};
};

// Written by the audio-source planning, except `underruns`, which the clip player counts.
struct SourceLoadStatus {
    std::atomic<std::uint64_t> memory_bytes{0};
    std::atomic<std::uint32_t> underruns{0};
    std::atomic<std::uint32_t> not_readable{0};
    std::atomic<std::uint32_t> waiting{0};
};

struct AudioSideLinks {
    RingConsumer<RtCommand> commands;
    RingProducer<RetiredObject> retired;
    RingConsumer<LiveEvent> live;
    RingProducer<RemovedObject> removed;
    RingProducer<SourceDemand> demands;
    std::shared_ptr<SourceLoadStatus> source_status;
    std::shared_ptr<const EngineCounters> counters;
    // The renderer writes the scope and reads the spectra that the control side computes from it.
    std::shared_ptr<ScopeBlock> scope;
    std::shared_ptr<const SpectrumBlock> spectra;
    // The audio side's first song, with the defaults of a reset.
    std::unique_ptr<SongState> song;
};

}  // namespace norva
