// An inbox with the test in the audio thread's place: it holds the audio side's ring ends, so it
// can take the commands, stall, or hand objects back.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "base/bytes.hpp"
#include "engine/control/inbox.hpp"
#include "engine/msg/encoder.hpp"
#include "engine/status/spectrum.hpp"

namespace norva::test {

struct InboxHarness {
    std::unique_ptr<EngineInbox> inbox;
    RingConsumer<RtCommand> commands;
    RingProducer<RetiredObject> retired;
    RingConsumer<LiveEvent> live;
    RingProducer<RemovedObject> removed;
    RingProducer<SourceDemand> demands;
    std::shared_ptr<LiveEventOverflow> live_overflow = std::make_shared<LiveEventOverflow>(0);
    std::shared_ptr<EngineCounters> counters = std::make_shared<EngineCounters>();

    explicit InboxHarness(float sample_rate = 48000.0F) {
        auto command_ring = SpscRing<RtCommand>::create(COMMAND_RING_CAPACITY);
        auto retired_ring = SpscRing<RetiredObject>::create(RETIRED_RING_CAPACITY);
        auto live_ring = SpscRing<LiveEvent>::create(LIVE_EVENT_RING_CAPACITY);
        auto removed_ring = SpscRing<RemovedObject>::create(REMOVED_RING_CAPACITY);
        auto demand_ring = SpscRing<SourceDemand>::create(SOURCE_DEMAND_RING_CAPACITY);
        commands = std::move(command_ring.consumer);
        retired = std::move(retired_ring.producer);
        live = std::move(live_ring.consumer);
        removed = std::move(removed_ring.producer);
        demands = std::move(demand_ring.producer);
        auto made = EngineInbox::create(sample_rate,
                                        ControlSideLinks{
                                            .commands = std::move(command_ring.producer),
                                            .retired = std::move(retired_ring.consumer),
                                            .removed = std::move(removed_ring.consumer),
                                            .live = std::move(live_ring.producer),
                                            .demands = std::move(demand_ring.consumer),
                                            .live_overflow = live_overflow,
                                            .counters = counters,
                                            .source_status = std::make_shared<SourceLoadStatus>(),
                                            .scope = std::make_shared<ScopeBlock>(),
                                            .spectra = std::make_shared<SpectrumBlock>(),
                                        });
        EXPECT_TRUE(made.has_value());
        inbox = std::move(made).value();
    }

    // Everything the audio side would take now, in ring order.
    std::vector<RtCommand> take_commands() {
        std::vector<RtCommand> taken;
        while (auto command = commands.pop()) {
            taken.push_back(std::move(*command));
        }
        return taken;
    }

    template <class Body>
    std::vector<Body> take(std::vector<RtCommand> commands_taken) {
        std::vector<Body> bodies;
        for (auto& command : commands_taken) {
            if (auto* body = std::get_if<Body>(&command.body)) {
                bodies.push_back(std::move(*body));
            }
        }
        return bodies;
    }
};

inline Bytes frames(std::uint16_t epoch, std::vector<EngineMessage> messages) {
    auto encoded = codec::encode_batch(epoch, messages);
    EXPECT_TRUE(encoded.has_value()) << (encoded ? "" : to_string(encoded.error()));
    return encoded.has_value() ? std::move(encoded).value() : Bytes{};
}

}  // namespace norva::test
