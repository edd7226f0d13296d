// The apply of song settings, the transport, launches and the reset: none of these looks at the
// mirror, except the reset, which replaces it. Control side only.
#include <algorithm>
#include <cstdint>

#include "base/overloaded.hpp"
#include "base/panic.hpp"
#include "engine/control/apply.hpp"
#include "engine/msg/value_ranges.hpp"
#include "engine/song/song_state.hpp"

namespace norva {

namespace {

Applied reset(ApplyContext& context, const msg::Reset& message) {
    auto built = or_out_of_memory(
        [&]() -> Result<std::pair<std::unique_ptr<SongState>, SongMirror>, CodecError> {
            auto song = SongState::create();
            SongMirror mirror;
            return std::pair{std::move(song), std::move(mirror)};
        },
        sizeof(SongState));
    if (!built) {
        return fail(std::move(built).error());
    }
    auto [song, mirror] = std::move(built).value();
    song->epoch = message.epoch;
    context.epoch = message.epoch;
    context.song = std::move(mirror);
    context.staging.clear();
    context.sources.reset();
    return command(rt::Reset{std::move(song)});
}

Applied key_changes(const msg::SetKeyChanges& message) {
    if (message.changes.size() > MAX_KEY_CHANGES || !codec::ticks_rise_from_zero(message.changes)) {
        return fail(CodecError::BadPayload{msg::SetKeyChanges::KIND});
    }
    if (message.changes.empty()) {
        return command(rt::SetKeyChanges{});
    }
    return or_out_of_memory(
        [&]() -> Applied {
            auto table = std::make_unique<KeyChangeTable>();
            for (const auto& change : message.changes) {
                table->entries[table->count++] = {change.tick,
                                                  static_cast<std::uint16_t>(change.key & 0x0FFF)};
            }
            return command(rt::SetKeyChanges{std::move(table)});
        },
        sizeof(KeyChangeTable));
}

Applied time_signatures(const msg::SetTimeSignatureChanges& message) {
    if (message.changes.size() > MAX_TIME_SIGNATURE_CHANGES ||
        !codec::ticks_rise_from_zero(message.changes)) {
        return fail(CodecError::BadPayload{msg::SetTimeSignatureChanges::KIND});
    }
    if (message.changes.empty()) {
        return command(rt::SetTimeSignatures{});
    }
    return or_out_of_memory(
        [&]() -> Applied {
            auto table = std::make_unique<TimeSignatureTable>();
            for (const auto& change : message.changes) {
                table->entries[table->count++] = change;
            }
            return command(rt::SetTimeSignatures{std::move(table)});
        },
        sizeof(TimeSignatureTable));
}

Applied launch(ApplyContext& context, rt::LaunchOp op, SceneIndex scene, TrackIndex track,
               bool needs_track) {
    if (needs_track && context.song.track(track) == nullptr) {
        return fail(CodecError::NoSuchTarget{});
    }
    return command(rt::Launch{.op = op, .scene = scene, .track = track});
}

}  // namespace

Applied apply_song(ApplyContext& context, EngineMessage& message) {
    using Op = rt::LaunchOp;
    return std::visit(
        Overloaded{
            [&](const msg::Reset& m) { return reset(context, m); },
            [&](const msg::SetTransport& m) {
                context.sources.note_tempo(m.tempo);
                return command(rt::SetTransport{.launch_quantize = m.launch_quantize,
                                                .signature = m.signature,
                                                .tempo = m.tempo});
            },
            [](const msg::SetMetronome& m) {
                return command(
                    rt::SetMetronome{.count_in_bars = m.count_in_bars, .on = m.on, .gain = m.gain});
            },
            [](const msg::SetMasterMix& m) {
                return command(rt::SetMasterMix{.mute = m.mute, .volume = m.volume, .pan = m.pan});
            },
            [](const msg::SetKey& m) {
                return command(rt::SetKey{static_cast<std::uint16_t>(m.key & 0x0FFF)});
            },
            [](const msg::SetKeyChanges& m) { return key_changes(m); },
            [](const msg::SetTimeSignatureChanges& m) { return time_signatures(m); },
            [&](const msg::LaunchClip& m) {
                return launch(context, Op::LaunchClip, m.scene, m.track, true);
            },
            [&](const msg::LaunchScene& m) {
                return launch(context, Op::LaunchScene, m.scene, 0, false);
            },
            [&](const msg::StopTrack& m) {
                return launch(context, Op::StopTrack, 0, m.track, true);
            },
            [&](const msg::StopAll&) { return launch(context, Op::StopAll, 0, 0, false); },
            [&](const msg::BackToArrangement&) {
                return launch(context, Op::BackToArrangement, 0, 0, false);
            },
            [&](const msg::BackTrackToArrangement& m) {
                return launch(context, Op::BackTrackToArrangement, 0, m.track, true);
            },
            [&](const msg::Play& m) {
                context.sources.note_locate(m.tick);
                return command(rt::Play{m.tick});
            },
            [](const msg::StopPlaying&) { return command(rt::Stop{}); },
            [&](const msg::Seek& m) {
                context.sources.note_locate(m.tick);
                return command(rt::Seek{m.tick});
            },
            [&](const msg::SetLoop& m) {
                context.sources.note_loop(m.on ? std::optional(m.range.start) : std::nullopt);
                return command(rt::SetLoop{.on = m.on, .start = m.range.start, .end = m.range.end});
            },
            [](const msg::SetRecordOffset& m) {
                return command(
                    rt::SetRecordOffset{.offset_us = m.offset_us, .recording = m.recording});
            },
            [](const msg::AllSoundOff&) { return command(rt::AllSoundOff{}); },
            // Live notes travel on their own ring before any apply.
            [](const msg::NoteOn&) { return no_command(); },
            [](const msg::NoteOff&) { return no_command(); },
            [](const msg::AllNotesOff&) { return no_command(); },
            [](const auto&) -> Applied { panic("a message reaches the apply of its topic"); },
        },
        message);
}

}  // namespace norva
