// The apply of the track messages: adding, removing and setting tracks. Control side only.
#include "base/overloaded.hpp"
#include "base/panic.hpp"
#include "engine/control/apply.hpp"
#include "engine/song/song_state.hpp"
#include "engine/song/track.hpp"

namespace norva {

namespace {

Applied add_track(ApplyContext& context, const msg::AddTrack& message) {
    auto& tracks = context.song.tracks;
    const auto new_length = growth::pointer_table(tracks.size(), message.track);
    struct Built {
        std::unique_ptr<Track> track;
        TableGrowth<std::unique_ptr<Track>> table;
        TrackEntry entry;
    };
    auto built = or_out_of_memory(
        [&]() -> Result<Built, CodecError> {
            Built made{Track::create(message.kind, 0), std::nullopt, TrackEntry{}};
            if (new_length) {
                made.table.emplace(*new_length);
                tracks.reserve(*new_length);
            }
            return made;
        },
        sizeof(Track) + sizeof(TrackEntry) +
            new_length.value_or(0) *
                (sizeof(std::unique_ptr<Track>) + sizeof(std::optional<TrackEntry>)));
    if (!built) {
        return fail(std::move(built).error());
    }
    auto& [track, table, entry] = *built;
    NORVA_TRY(or_out_of_memory(
        [&]() -> Result<void, CodecError> {
            track->stream_generation = context.sources.register_track(message.track);
            return {};
        },
        sizeof(TrackIndex) + sizeof(std::uint32_t)));
    if (new_length) {
        tracks.resize(*new_length);
    }
    tracks[message.track].emplace(std::move(entry));
    context.staging.placements.drop(message.track);
    return command(rt::AddTrack{std::move(track), std::move(table), message.track});
}

Applied remove_track(ApplyContext& context, const msg::RemoveTrack& message) {
    if (context.song.track(message.track) == nullptr) {
        return fail(CodecError::NoSuchTarget{});
    }
    context.song.tracks[message.track].reset();
    context.staging.placements.drop(message.track);
    context.sources.forget_track(message.track);
    return command(rt::RemoveTrack{message.track});
}

bool exists(const ApplyContext& context, TrackIndex track) {
    return context.song.track(track) != nullptr;
}

}  // namespace

Applied apply_track(ApplyContext& context, EngineMessage& message) {
    return std::visit(
        Overloaded{
            [&](const msg::AddTrack& m) { return add_track(context, m); },
            [&](const msg::RemoveTrack& m) { return remove_track(context, m); },
            [&](const msg::SetTrackMix& m) -> Applied {
                if (!exists(context, m.track)) {
                    return fail(CodecError::NoSuchTarget{});
                }
                return command(rt::SetTrackMix{
                    .mute = m.mute, .track = m.track, .volume = m.volume, .pan = m.pan});
            },
            [&](const msg::SetTrackSolo& m) -> Applied {
                if (!exists(context, m.track)) {
                    return fail(CodecError::NoSuchTarget{});
                }
                return command(rt::SetTrackSolo{.on = m.on, .track = m.track});
            },
            [&](const msg::SetTrackArm& m) -> Applied {
                if (!exists(context, m.track)) {
                    return fail(CodecError::NoSuchTarget{});
                }
                return command(rt::SetTrackArm{.on = m.on, .track = m.track});
            },
            [&](const msg::SetTrackMonitor& m) -> Applied {
                if (!exists(context, m.track)) {
                    return fail(CodecError::NoSuchTarget{});
                }
                return command(rt::SetTrackMonitor{.on = m.on, .track = m.track});
            },
            [&](const msg::SelectTrack& m) -> Applied {
                if (m.track && !exists(context, *m.track)) {
                    return fail(CodecError::NoSuchTarget{});
                }
                return command(rt::SelectTrack{m.track});
            },
            [&](const msg::SetVolumePan& m) -> Applied {
                if (m.track != MASTER_TRACK && !exists(context, m.track)) {
                    return fail(CodecError::NoSuchTarget{});
                }
                return command(
                    rt::SetVolumePan{.owner = m.track, .volume = m.volume, .pan = m.pan});
            },
            [](const auto&) -> Applied { panic("a message reaches the apply of its topic"); },
        },
        message);
}

}  // namespace norva
