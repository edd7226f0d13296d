// Holds the ids and counts of a decoded message against the engine's limits.
// Pure; the frame reader calls it before anything of the message takes effect.
#pragma once

#include "base/result.hpp"
#include "engine/msg/codec_error.hpp"
#include "engine/msg/message.hpp"

namespace norva::codec {

// Fails with `LimitExceeded` for the first number that is too large.
Result<void, CodecError> check_limits(const EngineMessage& message);

}  // namespace norva::codec
