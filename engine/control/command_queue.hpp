// The control side's end of the command traffic: commands wait here, in order, for room in the
// command ring, and everything the audio thread hands back is freed here. Never waits for the
// audio thread. Control side only, under the inbox's owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "engine/song/rt_command.hpp"
#include "engine/song/spsc_ring.hpp"

namespace norva {

class CommandQueue {
public:
    // The intake refuses new work while this many commands wait.
    static constexpr std::size_t PENDING_LIMIT = 4096;

    CommandQueue(RingProducer<RtCommand> commands, RingConsumer<RetiredObject> retired,
                 RingConsumer<RemovedObject> removed);

    // Hands the command to the audio thread, or queues it behind those that already wait.
    void push(RtCommand command);

    // Moves waiting commands into the ring while it has room.
    void flush();

    // Frees what the audio thread has handed back.
    void drain_returns() noexcept;

    [[nodiscard]] std::size_t pending() const noexcept { return pending_.size(); }

    // Free places in the command ring now.
    [[nodiscard]] std::uint64_t ring_room() noexcept { return commands_.room(); }

private:
    std::deque<RtCommand> pending_;
    RingProducer<RtCommand> commands_;
    RingConsumer<RetiredObject> retired_;
    RingConsumer<RemovedObject> removed_;
};

}  // namespace norva
