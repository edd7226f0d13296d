// The apply of song content: clips, audio sources, placements, automation lanes and launch slots.
// Lists that arrive in chunks are staged until complete. Control side only.
#include <algorithm>
#include <cmath>

#include "base/overloaded.hpp"
#include "base/panic.hpp"
#include "engine/control/apply.hpp"
#include "engine/control/note_schedule.hpp"
#include "engine/song/song_state.hpp"

namespace norva {

namespace {

template <class T>
std::unique_ptr<PageGrowth<T>> make_page_growth(std::vector<std::uint8_t>& page_bytes,
                                                std::uint32_t id, std::size_t max_pages) {
    const auto plan = growth::pages(page_bytes, id, max_pages);
    if (!plan.table_length && !plan.page) {
        return nullptr;
    }
    auto made = std::make_unique<PageGrowth<T>>();
    if (plan.table_length) {
        made->table.emplace(*plan.table_length);
        page_bytes.reserve(*plan.table_length);
    }
    if (plan.page) {
        made->page = std::make_unique<Page<T>>();
    }
    return made;
}

template <class T>
void record_page_growth(std::vector<std::uint8_t>& page_bytes, std::uint32_t id,
                        const PageGrowth<T>* made) {
    if (made == nullptr) {
        return;
    }
    if (made->table) {
        page_bytes.resize(made->table->size(), 0);
    }
    if (made->page) {
        page_bytes[page_of(id)] = 1;
    }
}

Applied make_set_clip(ApplyContext& context, ClipIndex id, std::unique_ptr<Clip> clip,
                      std::unique_ptr<PageGrowth<Clip>> made) {
    record_page_growth(context.song.clip_pages, id, made.get());
    return command(rt::SetClip{std::move(clip), std::move(made), id});
}

Applied midi_clip(ApplyContext& context, msg::SetMidiClip& message) {
    auto& staging = context.staging.notes;
    if (!staging.completes(message.clip, message.notes)) {
        auto staged = staging.stage(message.clip, std::move(message.notes), context.skipped_frames);
        if (!staged) {
            return fail(std::move(staged).error());
        }
        return no_command();
    }
    // Everything the clip needs is made before the staging hands its notes over, so that running
    // out of memory leaves the staging as it was.
    const std::uint32_t total = message.notes.total;
    auto schedule = or_out_of_memory(
        [&]() -> Result<NoteSchedule, CodecError> { return allocate_schedule(total); },
        schedule_words(total) * 4);
    if (!schedule) {
        return fail(std::move(schedule).error());
    }
    struct Built {
        std::unique_ptr<Clip> clip;
        std::unique_ptr<PageGrowth<Clip>> growth;
    };
    auto built = or_out_of_memory(
        [&]() -> Result<Built, CodecError> {
            auto clip = std::make_unique<Clip>();
            clip->looping = message.loop.has_value();
            clip->loop_start = message.loop.value_or(TickRange{}).start;
            clip->loop_end = message.loop.value_or(TickRange{}).end;
            clip->length = message.length;
            clip->schedule = std::make_unique<NoteSchedule>();
            return Built{std::move(clip), make_page_growth<Clip>(context.song.clip_pages,
                                                                 message.clip, MAX_CLIP_PAGES)};
        },
        sizeof(Clip));
    if (!built) {
        return fail(std::move(built).error());
    }
    auto staged = staging.stage(message.clip, std::move(message.notes), context.skipped_frames);
    if (!staged) {
        return fail(std::move(staged).error());
    }
    if (!*staged) {
        return no_command();
    }
    fill_schedule(*schedule, **staged);
    *built->clip->schedule = std::move(*schedule);
    context.sources.forget_clip(message.clip);
    return make_set_clip(context, message.clip, std::move(built->clip), std::move(built->growth));
}

Applied audio_clip(ApplyContext& context, const msg::SetAudioClip& message) {
    struct Built {
        std::unique_ptr<Clip> clip;
        std::unique_ptr<PageGrowth<Clip>> growth;
    };
    auto built = or_out_of_memory(
        [&]() -> Result<Built, CodecError> {
            auto clip = std::make_unique<Clip>();
            clip->audio = std::make_unique<AudioClip>(AudioClip{
                .looping = message.loop.has_value(),
                .loop_start = message.loop.value_or(FrameRange{}).start,
                .loop_end = message.loop.value_or(FrameRange{}).end,
                .source_offset = message.offset,
                .length = message.frames,
                .source = message.source,
                .gain = message.gain,
            });
            return Built{std::move(clip), make_page_growth<Clip>(context.song.clip_pages,
                                                                 message.clip, MAX_CLIP_PAGES)};
        },
        sizeof(Clip) + sizeof(AudioClip));
    if (!built) {
        return fail(std::move(built).error());
    }
    NORVA_TRY(or_out_of_memory(
        [&]() -> Result<void, CodecError> {
            context.sources.use_ranges(message.clip, ClipRange{.source = message.source,
                                                               .offset = message.offset,
                                                               .length = message.frames,
                                                               .loop = message.loop});
            return {};
        },
        sizeof(ClipIndex) + sizeof(ClipRange)));
    context.staging.notes.drop(message.clip);
    return make_set_clip(context, message.clip, std::move(built->clip), std::move(built->growth));
}

Applied remove_clip(ApplyContext& context, const msg::RemoveClip& message) {
    context.staging.notes.drop(message.clip);
    context.sources.forget_clip(message.clip);
    const auto& pages = context.song.clip_pages;
    if (page_of(message.clip) < pages.size() && pages[page_of(message.clip)] == 1) {
        return command(rt::RemoveClip{message.clip});
    }
    return no_command();
}

Applied add_source(ApplyContext& context, const msg::AddAudioSource& message) {
    const auto new_length = growth::pointer_table(context.song.source_table_len, message.source);
    struct Built {
        std::unique_ptr<SourceRecord> record;
        TableGrowth<std::unique_ptr<SourceRecord>> table;
    };
    auto built = or_out_of_memory(
        [&]() -> Result<Built, CodecError> {
            // The audio side gets the figures that the planning uses, so that a channel count above
            // what a frame can hold never reaches the player.
            auto record = std::make_unique<SourceRecord>();
            record->frames = message.frames;
            record->sample_rate = AudioSources::usable_rate(message.sample_rate);
            record->channels = AudioSources::usable_channels(message.channels);
            Built made{std::move(record), std::nullopt};
            if (new_length) {
                made.table.emplace(*new_length);
            }
            return made;
        },
        sizeof(SourceRecord) + new_length.value_or(0) * sizeof(std::unique_ptr<SourceRecord>));
    if (!built) {
        return fail(std::move(built).error());
    }
    NORVA_TRY(context.sources.add(message.source, message.sample_rate, message.channels,
                                  message.frames, message.hash));
    if (new_length) {
        context.song.source_table_len = *new_length;
    }
    return command(
        rt::AddAudioSource{std::move(built->record), std::move(built->table), message.source});
}

Applied remove_source(ApplyContext& context, const msg::RemoveAudioSource& message) {
    if (message.source >= context.song.source_table_len) {
        return no_command();
    }
    context.sources.remove(message.source);
    return command(rt::RemoveAudioSource{message.source});
}

bool placement_sounds(const WirePlacement& placement) {
    if (placement.unit == SpanUnit::Ticks) {
        return static_cast<std::int64_t>(placement.length) > 0;
    }
    return placement.length != 0;
}

Applied placements(ApplyContext& context, msg::SetTrackPlacements& message) {
    if (context.song.track(message.track) == nullptr) {
        return fail(CodecError::NoSuchTarget{});
    }
    auto staged = context.staging.placements.stage(message.track, std::move(message.placements),
                                                   context.skipped_frames);
    if (!staged) {
        return fail(std::move(staged).error());
    }
    if (!*staged) {
        return no_command();
    }
    auto list = std::move(**staged);
    std::erase_if(list, [](const WirePlacement& p) { return !placement_sounds(p); });
    for (auto& placement : list) {
        if (placement.unit == SpanUnit::Ticks && static_cast<std::int64_t>(placement.offset) < 0) {
            placement.offset = 0;
        }
    }
    std::ranges::stable_sort(list, [](const WirePlacement& a, const WirePlacement& b) {
        return a.start != b.start ? a.start < b.start : a.id < b.id;
    });
    list.shrink_to_fit();
    NORVA_TRY(or_out_of_memory(
        [&]() -> Result<void, CodecError> {
            std::vector<AudioSources::ClipEntry> entries;
            for (const auto& placement : list) {
                if (placement.unit == SpanUnit::Frames) {
                    entries.push_back(
                        {placement.clip, placement.offset, placement.start, placement.length});
                }
            }
            context.sources.use_entries(message.track, std::move(entries));
            return {};
        },
        list.size() * sizeof(AudioSources::ClipEntry)));
    return command(rt::SetTrackPlacements{std::move(list), message.track});
}

void normalise_points(std::vector<WirePoint>& points) {
    std::erase_if(points, [](const WirePoint& point) { return !std::isfinite(point.value); });
    const bool rising = std::ranges::adjacent_find(points, [](const auto& a, const auto& b) {
                            return a.tick >= b.tick;
                        }) == points.end();
    if (rising) {
        return;
    }
    std::ranges::stable_sort(points, {}, &WirePoint::tick);
    const auto [first, last] = std::ranges::unique(points, {}, &WirePoint::tick);
    points.erase(first, last);
}

Applied lane(ApplyContext& context, msg::SetAutomationLane& message) {
    if (message.owner != MASTER_TRACK && context.song.track(message.owner) == nullptr) {
        return fail(CodecError::NoSuchTarget{});
    }
    auto& staging = context.staging.points;
    if (!staging.completes(message.lane, message.points)) {
        auto staged =
            staging.stage(message.lane, std::move(message.points), context.skipped_frames);
        if (!staged) {
            return fail(std::move(staged).error());
        }
        return no_command();
    }
    struct Built {
        std::unique_ptr<Lane> lane;
        std::unique_ptr<PageGrowth<Lane>> growth;
    };
    auto built = or_out_of_memory(
        [&]() -> Result<Built, CodecError> {
            auto made = std::make_unique<Lane>();
            made->minimum = 0.0F;
            made->maximum = 0.0F;
            made->target = message.target.normalized();
            made->owner = message.owner;
            return Built{std::move(made), make_page_growth<Lane>(context.song.lane_pages,
                                                                 message.lane, MAX_LANE_PAGES)};
        },
        sizeof(Lane));
    if (!built) {
        return fail(std::move(built).error());
    }
    auto staged = staging.stage(message.lane, std::move(message.points), context.skipped_frames);
    if (!staged) {
        return fail(std::move(staged).error());
    }
    if (!*staged) {
        return no_command();
    }
    auto points = std::move(**staged);
    normalise_points(points);
    points.shrink_to_fit();
    built->lane->points = std::move(points);
    record_page_growth(context.song.lane_pages, message.lane, built->growth.get());
    return command(
        rt::SetAutomationLane{std::move(built->lane), std::move(built->growth), message.lane});
}

Applied remove_lane(ApplyContext& context, const msg::RemoveAutomationLane& message) {
    context.staging.points.drop(message.lane);
    const auto& pages = context.song.lane_pages;
    if (page_of(message.lane) < pages.size() && pages[page_of(message.lane)] == 1) {
        return command(rt::RemoveAutomationLane{message.lane});
    }
    return no_command();
}

Applied launch_slot(ApplyContext& context, const msg::SetLaunchSlot& message) {
    TrackEntry* track = context.song.track(message.track);
    if (track == nullptr) {
        return fail(CodecError::NoSuchTarget{});
    }
    const auto new_length = growth::pointer_table(track->launch_slot_count, message.scene);
    TableGrowth<std::optional<ClipIndex>> table;
    if (new_length) {
        auto made = or_out_of_memory(
            [&]() -> Result<LaunchSlots, CodecError> { return LaunchSlots(*new_length); },
            *new_length * sizeof(std::optional<ClipIndex>));
        if (!made) {
            return fail(std::move(made).error());
        }
        table = std::move(*made);
        track->launch_slot_count = *new_length;
    }
    return command(rt::SetLaunchSlot{.scene = message.scene,
                                     .track = message.track,
                                     .growth = std::move(table),
                                     .clip = message.clip});
}

}  // namespace

Applied apply_content(ApplyContext& context, EngineMessage& message) {
    return std::visit(
        Overloaded{
            [&](msg::SetMidiClip& m) { return midi_clip(context, m); },
            [&](const msg::RemoveClip& m) { return remove_clip(context, m); },
            [&](const msg::AddAudioSource& m) { return add_source(context, m); },
            [&](const msg::RemoveAudioSource& m) { return remove_source(context, m); },
            [&](const msg::SetAudioClip& m) { return audio_clip(context, m); },
            [&](msg::SetTrackPlacements& m) { return placements(context, m); },
            [&](msg::SetAutomationLane& m) { return lane(context, m); },
            [&](const msg::RemoveAutomationLane& m) { return remove_lane(context, m); },
            [&](const msg::SetLaunchSlot& m) { return launch_slot(context, m); },
            [](const auto&) -> Applied { panic("a message reaches the apply of its topic"); },
        },
        message);
}

}  // namespace norva
