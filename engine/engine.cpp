// Building an engine: the five rings, the shared cells, and the two halves that take their ends.
// Runs on one thread; afterwards the halves go their own ways and either may be released first.
#include "engine/engine.hpp"

#include "engine/render/renderer.hpp"
#include "engine/song/song_state.hpp"
#include "engine/status/spectrum.hpp"

namespace norva {

Engine::Engine(std::unique_ptr<EngineInbox> control, std::unique_ptr<Renderer> audio,
               std::shared_ptr<const StatusReport> report) noexcept
    : inbox(std::move(control)), renderer(std::move(audio)), status(std::move(report)) {}

Engine::Engine(Engine&&) noexcept = default;
Engine& Engine::operator=(Engine&&) noexcept = default;
Engine::~Engine() = default;

Result<Engine, CodecError> Engine::create(float sample_rate) {
    struct Parts {
        SpscRing<RtCommand>::Ends commands;
        SpscRing<RetiredObject>::Ends retired;
        SpscRing<LiveEvent>::Ends live;
        SpscRing<RemovedObject>::Ends removed;
        SpscRing<SourceDemand>::Ends demands;
        std::shared_ptr<LiveEventOverflow> live_overflow;
        std::shared_ptr<SourceLoadStatus> source_status;
        std::shared_ptr<EngineCounters> counters;
        std::shared_ptr<ScopeBlock> scope;
        std::shared_ptr<SpectrumBlock> spectra;
        std::unique_ptr<SongState> song;
    };
    auto made = or_out_of_memory(
        []() -> Result<Parts, CodecError> {
            return Parts{
                .commands = SpscRing<RtCommand>::create(COMMAND_RING_CAPACITY),
                .retired = SpscRing<RetiredObject>::create(RETIRED_RING_CAPACITY),
                .live = SpscRing<LiveEvent>::create(LIVE_EVENT_RING_CAPACITY),
                .removed = SpscRing<RemovedObject>::create(REMOVED_RING_CAPACITY),
                .demands = SpscRing<SourceDemand>::create(SOURCE_DEMAND_RING_CAPACITY),
                .live_overflow = std::make_shared<LiveEventOverflow>(0),
                .source_status = std::make_shared<SourceLoadStatus>(),
                .counters = std::make_shared<EngineCounters>(),
                .scope = std::make_shared<ScopeBlock>(),
                .spectra = std::make_shared<SpectrumBlock>(),
                .song = SongState::create(),
            };
        },
        COMMAND_RING_CAPACITY * sizeof(RtCommand) + RETIRED_RING_CAPACITY * sizeof(RetiredObject) +
            LIVE_EVENT_RING_CAPACITY * sizeof(LiveEvent) +
            REMOVED_RING_CAPACITY * sizeof(RemovedObject) +
            SOURCE_DEMAND_RING_CAPACITY * sizeof(SourceDemand) + sizeof(SongState));
    if (!made) {
        return fail(std::move(made).error());
    }
    Parts& parts = *made;

    NORVA_TRY_ASSIGN(
        auto inbox,
        EngineInbox::create(sample_rate, ControlSideLinks{
                                             .commands = std::move(parts.commands.producer),
                                             .retired = std::move(parts.retired.consumer),
                                             .removed = std::move(parts.removed.consumer),
                                             .live = std::move(parts.live.producer),
                                             .demands = std::move(parts.demands.consumer),
                                             .live_overflow = parts.live_overflow,
                                             .counters = parts.counters,
                                             .source_status = parts.source_status,
                                             .scope = parts.scope,
                                             .spectra = parts.spectra,
                                         }));
    NORVA_TRY_ASSIGN(
        auto renderer,
        Renderer::create(sample_rate, AudioSideLinks{
                                          .commands = std::move(parts.commands.consumer),
                                          .retired = std::move(parts.retired.producer),
                                          .live = std::move(parts.live.consumer),
                                          .removed = std::move(parts.removed.producer),
                                          .demands = std::move(parts.demands.producer),
                                          .source_status = parts.source_status,
                                          .counters = parts.counters,
                                          .scope = parts.scope,
                                          .spectra = parts.spectra,
                                          .song = std::move(parts.song),
                                      }));
    auto status = renderer->status();
    return Engine{std::move(inbox), std::move(renderer), std::move(status)};
}

}  // namespace norva
