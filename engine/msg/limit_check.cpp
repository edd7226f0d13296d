// Which limit holds for which field of which message.
// Runs on any control thread.
#include "engine/msg/limit_check.hpp"

#include "engine/msg/payload_layout.hpp"

namespace norva::codec {
namespace {

// Keeps the first failure, so that a message's checks read as a plain list.
class Limits {
public:
    void track(TrackIndex index) { below("tracks", MAX_TRACKS, index); }
    void slot(SlotIndex index) { below("devices per track", MAX_DEVICES_PER_TRACK, index); }
    void scene(SceneIndex index) { below("scenes", MAX_SCENES, index); }
    void clip(ClipIndex index) { below("clips", MAX_CLIPS, index); }
    void source(SourceIndex index) { below("audio sources", MAX_AUDIO_SOURCES, index); }
    void lane(LaneIndex index) { below("lanes", MAX_LANES, index); }
    void placement(std::uint32_t id) { below("placements", MAX_PLACEMENTS, id); }

    void track_or_master(TrackIndex index) {
        if (index != MASTER_TRACK) {
            track(index);
        }
    }

    template <class Item>
    void chunk(std::string_view what, std::size_t most, const ListChunk<Item>& list) {
        below(what, most + 1, list.total);

        const std::uint64_t end = list.first + list.items.size();
        if (end > list.total) {
            exceed(what, list.total, end);
        }
    }

    const Result<void, CodecError>& result() const { return result_; }

private:
    void below(std::string_view what, std::uint64_t limit, std::uint64_t value) {
        if (value >= limit) {
            exceed(what, limit, value);
        }
    }

    void exceed(std::string_view what, std::uint64_t limit, std::uint64_t requested) {
        if (result_) {
            result_ = fail(CodecError::LimitExceeded{what, limit, requested});
        }
    }

    Result<void, CodecError> result_;
};

// These carry no id, and the decoder has bounded their lists.
void check(Limits&,
           const OneOf<msg::Reset, msg::SetTransport, msg::SetMetronome, msg::SetMasterMix,
                       msg::SetKey, msg::SetKeyChanges, msg::SetTimeSignatureChanges, msg::StopAll,
                       msg::BackToArrangement, msg::Play, msg::StopPlaying, msg::Seek, msg::SetLoop,
                       msg::SetRecordOffset, msg::AllSoundOff> auto&) {}

void check(
    Limits& limits,
    const OneOf<msg::AddTrack, msg::RemoveTrack, msg::SetTrackMix, msg::SetTrackSolo,
                msg::SetTrackArm, msg::SetTrackMonitor, msg::StopTrack, msg::BackTrackToArrangement,
                msg::NoteOn, msg::NoteOff, msg::AllNotesOff> auto& message) {
    limits.track(message.track);
}

void check(Limits& limits, const msg::SelectTrack& message) {
    limits.track(message.track.value_or(0));
}

void check(Limits& limits, const msg::SetVolumePan& message) {
    limits.track_or_master(message.track);
}

void check(Limits& limits, const OneOf<msg::InsertDevice, msg::RemoveDevice, msg::SetDeviceBypass,
                                       msg::SetDeviceParam> auto& message) {
    limits.track_or_master(message.track);
    limits.slot(message.slot);
}

void check(Limits& limits, const msg::MoveDevice& message) {
    limits.track_or_master(message.track);
    limits.slot(message.from);
    limits.slot(message.to);
}

void check(Limits& limits, const msg::SetDeviceSidechain& message) {
    limits.track(message.track);
    limits.slot(message.slot);
    limits.track(message.source.value_or(0));
}

void check(Limits& limits, const msg::SetMidiClip& message) {
    limits.clip(message.clip);
    limits.chunk("notes per clip", MAX_NOTES_PER_CLIP, message.notes);
}

void check(Limits& limits, const msg::RemoveClip& message) {
    limits.clip(message.clip);
}

void check(Limits& limits, const OneOf<msg::AddAudioSource, msg::RemoveAudioSource> auto& message) {
    limits.source(message.source);
}

void check(Limits& limits, const msg::SetAudioClip& message) {
    limits.clip(message.clip);
    limits.source(message.source);
}

void check(Limits& limits, const msg::SetTrackPlacements& message) {
    limits.track(message.track);
    for (const WirePlacement& placement : message.placements.items) {
        limits.placement(placement.id);
        limits.clip(placement.clip);
    }
    limits.chunk("placements per track", MAX_PLACEMENTS_PER_TRACK, message.placements);
}

void check(Limits& limits, const msg::SetAutomationLane& message) {
    limits.lane(message.lane);
    limits.track_or_master(message.owner);
    limits.chunk("points per lane", MAX_POINTS_PER_LANE, message.points);
}

void check(Limits& limits, const msg::RemoveAutomationLane& message) {
    limits.lane(message.lane);
}

void check(Limits& limits, const msg::SetLaunchSlot& message) {
    limits.track(message.track);
    limits.scene(message.scene);
    limits.clip(message.clip.value_or(0));
}

void check(Limits& limits, const msg::LaunchClip& message) {
    limits.track(message.track);
    limits.scene(message.scene);
}

void check(Limits& limits, const msg::LaunchScene& message) {
    limits.scene(message.scene);
}

}  // namespace

Result<void, CodecError> check_limits(const EngineMessage& message) {
    Limits limits;
    std::visit([&limits](const auto& decoded) { check(limits, decoded); }, message);
    return limits.result();
}

}  // namespace norva::codec
