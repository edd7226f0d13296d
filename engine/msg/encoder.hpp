// Turns messages into the frames that the engine's intake reads.
// Pure: it runs on any thread and touches no engine.
#pragma once

#include <cstdint>
#include <span>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "engine/msg/codec_error.hpp"
#include "engine/msg/message.hpp"

namespace norva::codec {

// One frame for each message, under `epoch`; a reset is written with the epoch that it carries.
// A message whose payload the decoder would refuse fails the whole batch.
[[nodiscard]] Result<Bytes, CodecError> encode_batch(std::uint16_t epoch,
                                                     std::span<const EngineMessage> messages);

}  // namespace norva::codec
