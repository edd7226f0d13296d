// The control side's apply of one decoded message: check it against the song mirror, change the
// mirror, build every object the audio side will adopt, and return the command that carries them.
// Control side only, on the thread that holds the inbox.
#pragma once

#include <cstdint>
#include <optional>

#include "base/result.hpp"
#include "engine/audio_source/audio_sources.hpp"
#include "engine/control/song_mirror.hpp"
#include "engine/control/staging.hpp"
#include "engine/devices/device.hpp"
#include "engine/msg/codec_error.hpp"
#include "engine/msg/message.hpp"
#include "engine/song/rt_command.hpp"

namespace norva {

struct ApplyContext {
    SongMirror& song;
    Staging& staging;
    AudioSources& sources;
    const AudioConfig& audio_config;
    std::uint32_t& skipped_frames;
    std::uint16_t& epoch;
};

// Nothing when the message needs no command. An error leaves the mirror as it was.
using Applied = Result<std::optional<RtCommand>, CodecError>;

Applied apply_message(ApplyContext& context, EngineMessage message);

// By topic; `apply_message` picks one.
Applied apply_song(ApplyContext& context, EngineMessage& message);
Applied apply_track(ApplyContext& context, EngineMessage& message);
Applied apply_device(ApplyContext& context, EngineMessage& message);
Applied apply_content(ApplyContext& context, EngineMessage& message);

[[nodiscard]] inline Applied command(auto body) {
    return std::optional<RtCommand>(RtCommand{std::move(body)});
}
[[nodiscard]] inline Applied no_command() {
    return std::optional<RtCommand>{};
}

}  // namespace norva
