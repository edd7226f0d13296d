// Audio thread. The counterpart search has a budget, so a replacement fits between two blocks.

#include "engine/render/clip_swap.hpp"

#include <algorithm>
#include <span>

namespace norva::clip_swap {
namespace {

constexpr std::size_t MAX_MAPPED_CARRIES = 48;
constexpr std::uint64_t SEARCH_BUDGET = 16'384;
constexpr std::uint64_t SEARCH_COST = 32;

ScheduleView view_of(const Clip& clip) noexcept {
    return ScheduleView(std::span<std::uint32_t>(clip.schedule->words));
}

std::uint8_t pitch_of(const ScheduleView& notes, std::uint64_t note) noexcept {
    return static_cast<std::uint8_t>(notes.packed(note) & 0x7FU);
}

Tick start_of(const ScheduleView& notes, std::uint64_t note) noexcept {
    return notes.time_of(static_cast<std::uint32_t>(2 * note + 1));
}

Tick length_of(const ScheduleView& notes, std::uint64_t note) noexcept {
    return std::max<Tick>(
        notes.time_of(static_cast<std::uint32_t>(2 * note)) - start_of(notes, note), 1);
}

std::uint64_t sounding_count(const ScheduleView& notes) noexcept {
    std::uint64_t count = 0;
    for (std::uint64_t note = 0; note < notes.note_count(); ++note) {
        count += notes.sounding(note) ? 1 : 0;
    }
    return count;
}

VoiceMap map_of(const NotePlayer& player) noexcept {
    VoiceMap map;
    map.count = std::min(player.voice_map_count, MAX_VOICE_MAP);
    std::copy_n(player.voice_map.begin(), map.count, map.pairs.begin());
    return map;
}

void reset_player(NotePlayer& player) noexcept {
    player.position.reset();
    player.resume.reset();
    player.next_event = 0;
    player.pending_end = 0;
    player.release_word = 0;
    player.voice_map_count = 0;
    player.sounding = 0;
    player.release_pending = false;
    player.relocate = false;
}

struct ResetFlags {
    NotePlayer* kept = nullptr;
    bool owed = false;
    bool both_sounding = false;
};

ResetFlags reset_players(Track& track, ClipIndex clip, bool stop, bool keep) noexcept {
    const BoundPlayers bound = bound_players(track, clip);
    NotePlayer* players[] = {bound.session, bound.arrangement};
    const auto sounding = [](const NotePlayer* player) {
        return player != nullptr && player->sounding != 0;
    };
    ResetFlags flags;
    flags.both_sounding = sounding(bound.session) && sounding(bound.arrangement);
    const bool keeping = keep && !stop && (sounding(bound.session) != sounding(bound.arrangement));
    for (NotePlayer* player : players) {
        if (player == nullptr) {
            continue;
        }
        if (keeping && player->sounding != 0 && player->position && !player->resume &&
            player->pending_end <= player->next_event && !player->release_pending) {
            player->relocate = true;
            flags.kept = player;
            continue;
        }
        flags.owed = flags.owed || player->sounding != 0;
        reset_player(*player);
    }
    if (stop) {
        if (bound.session != nullptr) {
            track.launch.session.reset();
        }
        if (bound.arrangement != nullptr) {
            track.arrangement_player.clip.reset();
        }
    }
    return flags;
}

ReleaseList release_removed(const ScheduleView& old_notes, bool both, const VoiceMap& first,
                            const VoiceMap& second) noexcept {
    ReleaseList list;
    for (const VoiceMap* map : {&first, &second}) {
        if (map == &second && !both) {
            break;
        }
        for (std::uint64_t note = 0; note < old_notes.note_count() && !list.overflow; ++note) {
            if (old_notes.sounding(note)) {
                list.add(map->voice_of(note), pitch_of(old_notes, note), true);
            }
        }
    }
    return list;
}

// Queues the releases for the start of the next block, or none when they do not all fit.
bool queue(const ReleaseList& list, Track& track) noexcept {
    if (list.overflow || list.count > MAX_PENDING_RELEASES - track.pending_release_count) {
        return false;
    }
    for (std::size_t index = 0; index < list.count; ++index) {
        track.pending_releases[track.pending_release_count++] = list.entries[index];
    }
    return true;
}

void clear_sounding(ScheduleView& notes) noexcept {
    for (std::uint64_t word = 0; word < notes.sounding_words(); ++word) {
        notes.sounding_word(word) = 0;
    }
}

// Finds each old sounding note in the new notes: the same index, else the first note-on at its
// start with its length and pitch. What has no counterpart is released.
ReleaseList carry(ScheduleView& new_notes, const ScheduleView& old_notes, const VoiceMap& voices,
                  NotePlayer& player) noexcept {
    ReleaseList releases;
    player.voice_map_count = 0;
    std::uint64_t budget = SEARCH_BUDGET;
    std::size_t mapped = 0;
    std::uint32_t carried = 0;
    const auto matches = [&](std::uint64_t note, Tick start, Tick length, std::uint8_t pitch) {
        return note < new_notes.note_count() && start_of(new_notes, note) == start &&
               length_of(new_notes, note) == length && pitch_of(new_notes, note) == pitch &&
               !new_notes.sounding(note);
    };

    for (std::uint64_t note = 0; note < old_notes.note_count(); ++note) {
        if (!old_notes.sounding(note)) {
            continue;
        }
        const std::uint32_t voice = voices.voice_of(note);
        const std::uint8_t pitch = pitch_of(old_notes, note);
        const Tick start = start_of(old_notes, note);
        const Tick length = length_of(old_notes, note);

        std::optional<std::uint64_t> found;
        if (matches(note, start, length, pitch)) {
            found = note;
        } else if (budget >= SEARCH_COST) {
            budget -= SEARCH_COST;
            for (std::uint64_t index = new_notes.first_note_on_from(start);
                 index < new_notes.event_count() && budget > 0; ++index) {
                --budget;
                const std::uint32_t entry = new_notes.event(index);
                if (entry % 2 == 0 || new_notes.time_of(entry) != start) {
                    break;
                }
                if (matches(entry / 2, start, length, pitch)) {
                    found = entry / 2;
                    break;
                }
            }
        }
        const bool remapped = found && voice != *found + FIRST_PLAIN_VOICE;
        if (remapped && mapped >= MAX_MAPPED_CARRIES) {
            found.reset();
        }
        if (found) {
            new_notes.set_sounding(*found, true);
            if (remapped) {
                if (player.voice_map_count < MAX_VOICE_MAP) {
                    player.voice_map[player.voice_map_count++] = {
                        static_cast<std::uint32_t>(*found), voice};
                }
                ++mapped;
            }
            ++carried;
            continue;
        }
        if (releases.count >= MAX_RELEASES) {
            releases.overflow = true;
            break;
        }
        releases.add(voice, pitch, false);
    }

    // A carried voice that is another new note's plain voice moves that note to a free voice.
    const std::size_t carried_pairs = player.voice_map_count;
    const auto has_pair = [&](std::uint64_t note) {
        return std::any_of(player.voice_map.begin(),
                           player.voice_map.begin() + player.voice_map_count,
                           [&](const VoiceMapping& pair) { return pair.note == note; });
    };
    const auto voice_used = [&](std::uint32_t voice) {
        return std::any_of(player.voice_map.begin(),
                           player.voice_map.begin() + player.voice_map_count,
                           [&](const VoiceMapping& pair) { return pair.voice == voice; });
    };
    auto next_free = static_cast<std::uint32_t>(new_notes.note_count() + FIRST_PLAIN_VOICE);
    for (std::size_t index = 0; index < carried_pairs; ++index) {
        const std::uint32_t voice = player.voice_map[index].voice;
        if (voice < FIRST_PLAIN_VOICE || player.voice_map_count >= MAX_VOICE_MAP) {
            continue;
        }
        const std::uint64_t clashing = voice - FIRST_PLAIN_VOICE;
        if (clashing >= new_notes.note_count() || has_pair(clashing)) {
            continue;
        }
        while (voice_used(next_free)) {
            ++next_free;
        }
        player.voice_map[player.voice_map_count++] = {static_cast<std::uint32_t>(clashing),
                                                      next_free};
    }
    std::sort(player.voice_map.begin(), player.voice_map.begin() + player.voice_map_count,
              [](const VoiceMapping& a, const VoiceMapping& b) { return a.note < b.note; });
    player.sounding = carried;
    return releases;
}

}  // namespace

std::uint32_t VoiceMap::voice_of(std::uint64_t note) const noexcept {
    for (std::size_t index = 0; index < count; ++index) {
        if (pairs[index].note == note) {
            return pairs[index].voice;
        }
    }
    return static_cast<std::uint32_t>(note) + FIRST_PLAIN_VOICE;
}

void ReleaseList::add(std::uint32_t voice, std::uint8_t pitch, bool unique) noexcept {
    if (unique &&
        std::any_of(entries.begin(), entries.begin() + count, [&](const PendingRelease& entry) {
            return entry.voice == voice && entry.pitch == pitch;
        })) {
        return;
    }
    if (count >= entries.size()) {
        overflow = true;
        return;
    }
    entries[count++] = {pitch, voice};
}

BoundPlayers bound_players(Track& track, ClipIndex clip) noexcept {
    BoundPlayers bound;
    if (track.launch.session && track.launch.session->clip == clip) {
        bound.session = &track.session_player.player;
    }
    if (track.arrangement_player.clip == clip) {
        bound.arrangement = &track.arrangement_player.player;
    }
    if (bound.session != nullptr && bound.session->sounding != 0) {
        bound.first = map_of(*bound.session);
    } else if (bound.arrangement != nullptr) {
        bound.first = map_of(*bound.arrangement);
    }
    if (bound.arrangement != nullptr) {
        bound.second = map_of(*bound.arrangement);
    }
    return bound;
}

void retarget(Track& track, ClipIndex clip, const Clip& replacement,
              const Clip* replaced) noexcept {
    const bool both_midi = replacement.is_midi() && replaced != nullptr && replaced->is_midi();
    const std::optional<ScheduleView> old_notes = replaced != nullptr && replaced->is_midi()
                                                      ? std::optional(view_of(*replaced))
                                                      : std::nullopt;
    const bool too_many = old_notes && sounding_count(*old_notes) > MAX_RECONCILED;
    const BoundPlayers bound = bound_players(track, clip);
    const ResetFlags flags = reset_players(track, clip, false, both_midi && !too_many);

    if (flags.kept != nullptr) {
        ScheduleView new_notes = view_of(replacement);
        const ReleaseList releases = carry(new_notes, *old_notes, bound.first, *flags.kept);
        if (!queue(releases, track)) {
            reset_player(*flags.kept);
            clear_sounding(new_notes);
            track.all_notes_off = true;
        }
        return;
    }
    if (!flags.owed) {
        return;
    }
    if (too_many) {
        track.all_notes_off = true;
    } else if (old_notes &&
               !queue(release_removed(*old_notes, flags.both_sounding, bound.first, bound.second),
                      track)) {
        track.all_notes_off = true;
    }
}

void remove(Track& track, ClipIndex clip, const Clip& removed) noexcept {
    const BoundPlayers bound = bound_players(track, clip);
    const ResetFlags flags = reset_players(track, clip, true, false);
    if (!flags.owed || !removed.is_midi()) {
        return;
    }
    const ScheduleView old_notes = view_of(removed);
    if (sounding_count(old_notes) > MAX_RECONCILED ||
        !queue(release_removed(old_notes, flags.both_sounding, bound.first, bound.second), track)) {
        track.all_notes_off = true;
    }
}

}  // namespace norva::clip_swap
