// Audio thread: the events at the start of a track's step.
#include "engine/chain/events.hpp"

#include <algorithm>

namespace norva {
namespace {

// Every key a live note can have: their voices are the only ones a release of live notes ends.
constexpr std::uint32_t LIVE_PITCHES = 128;

}  // namespace

void BlockEvents::open_step(std::span<const PendingRelease> releases, bool all_notes_off,
                            std::span<const LiveNote> live, TrackRenderMode mode) noexcept {
    if (all_notes_off) {
        notes.push(DeviceEvent::all_notes_off(0));
    } else {
        for (const PendingRelease& release : releases) {
            notes.push(DeviceEvent::note_off(0, release.voice, release.pitch));
        }
    }

    if (mode != TrackRenderMode::Removed) {
        // A live note's voice is its pitch + 1, so that it never meets a clip's voice.
        for (const LiveNote& note : live) {
            const std::uint32_t voice = std::uint32_t{note.pitch} + 1;
            switch (note.kind) {
                case LiveNote::Kind::NoteOn: {
                    const float velocity =
                        static_cast<float>(std::min<std::uint8_t>(note.velocity, 127)) / 127.0F;
                    notes.push(DeviceEvent::note_on(0, voice, note.pitch, velocity));
                    break;
                }
                case LiveNote::Kind::NoteOff:
                    notes.push(DeviceEvent::note_off(0, voice, note.pitch));
                    break;
                case LiveNote::Kind::AllNotesOff:
                    notes.push(DeviceEvent::all_notes_off(0));
                    break;
                case LiveNote::Kind::LiveNotesOff:
                    for (std::uint32_t pitch = 0; pitch < LIVE_PITCHES; ++pitch) {
                        notes.push(
                            DeviceEvent::note_off(0, pitch + 1, static_cast<std::uint8_t>(pitch)));
                    }
                    break;
            }
        }
    }
}

}  // namespace norva
