// Turns the payload of one frame into a message whose values are all in range.
// Pure: it runs on any control thread and touches no engine.
#pragma once

#include <cstdint>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "engine/msg/codec_error.hpp"
#include "engine/msg/message.hpp"

namespace norva::codec {

// Fails with `BadPayload` or `OutOfMemory`. Only a reset keeps the epoch.
Result<EngineMessage, CodecError> decode_payload(std::uint16_t epoch, std::uint16_t kind,
                                                 ByteView payload);

}  // namespace norva::codec
