// The songs that ./dev compare renders with two builds, and the comparison of their samples.
// Runs on the main thread only.
//
//   song_set write <folder> <count> <seed>
//       writes a seeded set of songs as render_song reads them: every device kind in turn, with
//       lanes of volume, pan and device parameters (flat and moving), MIDI clips, and audio clips
//       looped whole, from inside to the end, inside, or played once, over sources at other rates,
//       mono and stereo, some cut into parts; at several tempos, rates and block sizes
//   song_set diff <folder> <renders> <other renders>
//       lists each song whose samples differ, by how much and from which frame, then a summary
//       line; exits with 1 when any song differs or failed
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <numbers>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/hex.hpp"
#include "engine/devices/descriptor.hpp"
#include "engine/devices/registry.hpp"
#include "engine/msg/encoder.hpp"
#include "engine/time/ticks.hpp"

namespace norva {
namespace {

namespace fs = std::filesystem;

constexpr std::uint16_t EPOCH = 1;
constexpr std::uint32_t SONG_RATES[] = {48000, 44100, 48000, 96000};
constexpr std::size_t BLOCK_SIZES[] = {128, 64, 37, 16, 128, 5};
constexpr double TEMPOS[] = {120, 97, 120.5, 60, 143.7, 180};
constexpr std::uint32_t SOURCE_RATES[] = {0, 44100, 22050, 96000, 32000, 0};  // 0: the song's.

class Random {
public:
    explicit Random(std::uint64_t seed) : engine_(seed) {}

    // From `low` up to, but not including, `high`.
    double uniform(double low, double high) {
        const double unit = static_cast<double>(engine_() >> 11) * 0x1.0p-53;
        return low + (high - low) * unit;
    }
    // From 0 up to, but not including, `count`.
    std::uint64_t below(std::uint64_t count) { return count == 0 ? 0 : engine_() % count; }
    bool chance(double probability) { return uniform(0, 1) < probability; }

    template <class T, std::size_t N>
    const T& pick(const T (&items)[N]) {
        return items[below(N)];
    }

private:
    std::mt19937_64 engine_;
};

// The audio file of a source, with what the song says of it.
struct Source {
    ContentHash hash{};
    std::uint32_t sample_rate = 0;
    std::uint8_t channels = 0;
    std::uint64_t frames = 0;
    std::vector<std::uint8_t> file;
};

void put_le(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

void put_id(std::vector<std::uint8_t>& out, std::string_view id) {
    out.insert(out.end(), id.begin(), id.end());
}

// A ramp from 0.1 to 0.5 on the left, so that a seam or a jump shows; a sine under noise beside it.
std::vector<std::uint8_t> wav_file(Random& random, std::uint32_t rate, std::uint8_t channels,
                                   std::uint64_t frames, bool floats) {
    const std::uint32_t width = floats ? 4 : 2;
    std::vector<std::uint8_t> samples;
    const double hertz = random.uniform(80, 900);
    for (std::uint64_t frame = 0; frame < frames; ++frame) {
        const double t = static_cast<double>(frame) / static_cast<double>(frames);
        const double ramp = 0.1 + 0.4 * t;
        const double sine =
            0.4 * std::sin(2 * std::numbers::pi * hertz * static_cast<double>(frame) / rate) +
            random.uniform(-0.05, 0.05);
        for (std::uint8_t channel = 0; channel < channels; ++channel) {
            const double value = channel == 0 ? ramp : sine;
            if (floats) {
                put_le(samples, std::bit_cast<std::uint32_t>(static_cast<float>(value)), 4);
            } else {
                put_le(samples, static_cast<std::uint16_t>(std::lround(value * 32767)), 2);
            }
        }
    }
    std::vector<std::uint8_t> out;
    put_id(out, "RIFF");
    put_le(out, 36 + samples.size(), 4);
    put_id(out, "WAVE");
    put_id(out, "fmt ");
    put_le(out, 16, 4);
    put_le(out, floats ? 3 : 1, 2);
    put_le(out, channels, 2);
    put_le(out, rate, 4);
    put_le(out, std::uint64_t{rate} * channels * width, 4);
    put_le(out, channels * width, 2);
    put_le(out, width * 8, 2);
    put_id(out, "data");
    put_le(out, samples.size(), 4);
    out.insert(out.end(), samples.begin(), samples.end());
    return out;
}

// Builds one song's messages, and says what it holds.
class SongWriter {
public:
    SongWriter(Random& random, std::uint64_t song_number, std::uint32_t sample_rate, double tempo)
        : random_(random), number_(song_number), sample_rate_(sample_rate), tempo_(tempo) {}

    [[nodiscard]] std::vector<EngineMessage>& messages() { return messages_; }
    [[nodiscard]] std::vector<Source>& sources() { return sources_; }
    [[nodiscard]] const std::string& description() const { return description_; }

    void note(std::string_view what) {
        description_ += description_.empty() ? "" : ",";
        description_ += what;
    }

    // Ticks in `frames` frames of a file at `rate`.
    [[nodiscard]] double ticks_of(std::uint64_t frames, std::uint32_t rate) const {
        return static_cast<double>(frames) / rate * tempo_ / 60 * PPQ;
    }

    TrackIndex add_track(TrackKind kind) {
        const TrackIndex track = tracks_++;
        messages_.emplace_back(msg::AddTrack{.track = track, .kind = kind});
        messages_.emplace_back(
            msg::SetTrackMix{.track = track,
                             .volume = static_cast<float>(random_.uniform(0.2, 0.8)),
                             .pan = static_cast<float>(random_.uniform(-1, 1))});
        return track;
    }

    // Inserts the device at the end of the track's chain, with some parameters away from their
    // defaults; gives back its slot.
    SlotIndex add_device(TrackIndex track, const device::RegistryEntry& entry) {
        msg::InsertDevice insert{.track = track,
                                 .slot = slots_[track],
                                 .kind = static_cast<DeviceKind>(entry.descriptor.kind)};
        for (const ParamDescriptor& param : entry.descriptor.params) {
            if (random_.chance(0.5)) {
                insert.params.push_back({.id = param.id, .value = random_value(param)});
            }
        }
        messages_.emplace_back(std::move(insert));
        if (entry.descriptor.takes_sidechain && track != 0 && track != MASTER_TRACK &&
            random_.chance(0.7)) {
            messages_.emplace_back(
                msg::SetDeviceSidechain{.track = track, .slot = slots_[track], .source = 0});
            note("sidechain");
        }
        chains_.push_back({track, slots_[track], &entry.descriptor});
        note(entry.descriptor.id.substr(entry.descriptor.id.find('.') + 1));
        return slots_[track]++;
    }

    float random_value(const ParamDescriptor& param) {
        if (!param.choices.empty()) {
            return static_cast<float>(random_.below(param.choices.size()));
        }
        if (param.logarithmic && param.min > 0) {
            return static_cast<float>(
                std::exp(random_.uniform(std::log(param.min), std::log(param.max))));
        }
        return static_cast<float>(random_.uniform(param.min, param.max));
    }

    void add_midi_clip(TrackIndex track, Tick song_ticks) {
        const ClipIndex clip = clips_++;
        const Tick length = static_cast<Tick>(PPQ * (1 + random_.below(4)));
        std::vector<WireNote> notes;
        const auto count = 1 + random_.below(8);
        for (std::uint64_t i = 0; i < count; ++i) {
            const auto start = static_cast<Tick>(random_.below(static_cast<std::uint64_t>(length)));
            notes.push_back(
                {.start = start,
                 .length =
                     static_cast<Tick>(1 + random_.below(static_cast<std::uint64_t>(PPQ * 2))),
                 .pitch = static_cast<std::uint8_t>(36 + random_.below(48)),
                 .velocity = static_cast<std::uint8_t>(30 + random_.below(98)),
                 .cents = static_cast<std::int8_t>(
                     random_.chance(0.2) ? static_cast<int>(random_.below(100)) - 50 : 0),
                 .chance = static_cast<std::uint8_t>(random_.chance(0.1) ? 50 : 100),
                 .repeat = static_cast<std::uint8_t>(random_.chance(0.1) ? 3 : 1)});
        }
        std::sort(notes.begin(), notes.end(),
                  [](const WireNote& a, const WireNote& b) { return a.start < b.start; });
        std::optional<TickRange> loop;
        if (random_.chance(0.5)) {
            loop = TickRange{.start = 0, .end = length};
            note("midi-loop");
        }
        messages_.emplace_back(
            msg::SetMidiClip{.clip = clip,
                             .length = length,
                             .loop = loop,
                             .notes = ListChunk<WireNote>::whole(std::move(notes))});
        std::vector<WirePlacement> placements;
        for (Tick at = static_cast<Tick>(random_.below(PPQ)); at < song_ticks;) {
            const Tick span = loop ? length * static_cast<Tick>(1 + random_.below(3)) : length;
            placements.push_back({.id = next_placement_++,
                                  .clip = clip,
                                  .start = at,
                                  .unit = SpanUnit::Ticks,
                                  .length = static_cast<std::uint64_t>(span)});
            at += span + static_cast<Tick>(random_.below(PPQ / 2));
        }
        messages_.emplace_back(msg::SetTrackPlacements{
            .track = track, .placements = ListChunk<WirePlacement>::whole(std::move(placements))});
    }

    SourceIndex add_source() {
        Source source;
        const std::uint32_t rate = random_.pick(SOURCE_RATES);
        source.sample_rate = rate == 0 ? sample_rate_ : rate;
        source.channels = random_.chance(0.5) ? 1 : 2;
        source.frames = static_cast<std::uint64_t>(source.sample_rate * random_.uniform(0.1, 0.9));
        const bool floats = random_.chance(0.5);
        source.file = wav_file(random_, source.sample_rate, source.channels, source.frames, floats);
        const auto index = static_cast<SourceIndex>(sources_.size());
        for (std::size_t i = 0; i < 8; ++i) {
            source.hash[i] = static_cast<std::uint8_t>(number_ >> (8 * i));
        }
        source.hash[8] = static_cast<std::uint8_t>(index);
        source.hash[31] = 0x5a;
        messages_.emplace_back(msg::AddAudioSource{.source = index,
                                                   .sample_rate = source.sample_rate,
                                                   .channels = source.channels,
                                                   .frames = source.frames,
                                                   .hash = source.hash});
        if (source.sample_rate != sample_rate_) {
            note("resampled");
        }
        note(source.channels == 1 ? "mono" : "stereo");
        sources_.push_back(std::move(source));
        return index;
    }

    // One audio clip of a kind picked at random over a source, placed from `at` on: gives back
    // the tick where it ends.
    double add_audio_clip(double at, std::vector<WirePlacement>& placements) {
        const SourceIndex index = add_source();
        const Source& source = sources_[index];
        const std::uint64_t file = source.frames;
        const ClipIndex clip = clips_++;
        msg::SetAudioClip set{
            .clip = clip, .source = index, .gain = static_cast<float>(random_.uniform(0.4, 1))};
        std::uint64_t played = 0;
        switch (random_.below(6)) {
            case 0:  // Played once, from inside the file or from its start, to its end or before.
                set.offset = random_.chance(0.5) ? 0 : random_.below(file / 2);
                set.frames =
                    random_.chance(0.5) ? file - set.offset : 1 + random_.below(file - set.offset);
                played = set.frames;
                note("once");
                break;
            case 1:  // The whole file looped.
                set.frames = file;
                set.loop = FrameRange{.start = 0, .end = file};
                played = file * 2 + random_.below(file);
                note("loop-whole");
                break;
            case 2:  // A loop from inside the file to its end.
                set.frames = file;
                set.loop = FrameRange{.start = 1 + random_.below(file / 2), .end = file};
                played = file * 2 + random_.below(file);
                note("loop-inside-to-end");
                break;
            case 3:  // A clip that starts inside the file and loops whole.
                set.offset = 1 + random_.below(file / 2);
                set.frames = file - set.offset;
                set.loop = FrameRange{.start = 0, .end = set.frames};
                played = set.frames * 3;
                note("start-inside-loop-whole");
                break;
            case 4: {  // A loop inside the file.
                set.frames = file;
                const std::uint64_t start = random_.below(file / 2);
                set.loop =
                    FrameRange{.start = start, .end = start + 64 + random_.below(file / 2 - 64)};
                played = file * 2;
                note("loop-inside");
                break;
            }
            default:  // Cut into parts below.
                set.frames = file;
                if (random_.chance(0.3)) {
                    set.loop = FrameRange{.start = 0, .end = file};
                }
                played = file;
                note(set.loop ? "parts-looped" : "parts");
                messages_.emplace_back(set);
                return add_parts(clip, source, at, played, placements);
        }
        messages_.emplace_back(set);
        placements.push_back({.id = next_placement_++,
                              .clip = clip,
                              .start = static_cast<Tick>(std::llround(at)),
                              .unit = SpanUnit::Frames,
                              .length = played});
        return at + ticks_of(played, source.sample_rate);
    }

    // The clip cut into two to five parts, each either placed on the tick nearest its own first
    // frame or right where the part before ends.
    double add_parts(ClipIndex clip, const Source& source, double at, std::uint64_t frames,
                     std::vector<WirePlacement>& placements) {
        const auto parts = 2 + random_.below(4);
        const bool own_first_frame = random_.chance(0.5);
        note(own_first_frame ? "from-own-frame" : "from-end-before");
        std::uint64_t offset = 0;
        double placed = at;
        for (std::uint64_t part = 0; part < parts && offset < frames; ++part) {
            const std::uint64_t length =
                part + 1 == parts ? frames - offset : 1 + random_.below((frames - offset) / 2 + 1);
            const double start =
                own_first_frame ? at + ticks_of(offset, source.sample_rate) : placed;
            placements.push_back({.id = next_placement_++,
                                  .clip = clip,
                                  .start = static_cast<Tick>(std::llround(start)),
                                  .unit = SpanUnit::Frames,
                                  .offset = offset,
                                  .length = length});
            placed =
                static_cast<double>(std::llround(start)) + ticks_of(length, source.sample_rate);
            offset += length;
        }
        return placed;
    }

    void add_audio_track(Tick song_ticks) {
        const TrackIndex track = add_track(TrackKind::Audio);
        std::vector<WirePlacement> placements;
        for (double at = static_cast<double>(random_.below(PPQ));
             at < static_cast<double>(song_ticks);) {
            at = add_audio_clip(at, placements) + static_cast<double>(random_.below(PPQ / 4));
        }
        messages_.emplace_back(msg::SetTrackPlacements{
            .track = track, .placements = ListChunk<WirePlacement>::whole(std::move(placements))});
        audio_tracks_.push_back(track);
    }

    // Lanes of volume, pan and a device parameter on some tracks, each flat or moving.
    void add_lanes(Tick song_ticks) {
        for (TrackIndex track = 0; track < tracks_; ++track) {
            if (random_.chance(0.4)) {
                add_lane(track, {.kind = LaneTargetKind::Volume}, -24, 6, song_ticks, "volume");
            }
            if (random_.chance(0.4)) {
                add_lane(track, {.kind = LaneTargetKind::Pan}, -1, 1, song_ticks, "pan");
            }
        }
        for (const ChainDevice& device : chains_) {
            if (device.descriptor->params.empty() || !random_.chance(0.5)) {
                continue;
            }
            const ParamDescriptor& param =
                device.descriptor->params[random_.below(device.descriptor->params.size())];
            add_lane(device.track,
                     {.kind = LaneTargetKind::DeviceParam, .slot = device.slot, .param = param.id},
                     param.min, param.max, song_ticks, "param");
        }
    }

    void add_lane(TrackIndex track, LaneTarget target, double low, double high, Tick song_ticks,
                  std::string_view what) {
        std::vector<WirePoint> points;
        const bool moving = random_.chance(0.6);
        const auto value = [&] { return static_cast<float>(random_.uniform(low, high)); };
        if (moving) {
            const auto count = 2 + random_.below(5);
            Tick tick = 0;
            for (std::uint64_t i = 0; i < count; ++i) {
                points.push_back(
                    {.tick = tick,
                     .value = value(),
                     .shape = static_cast<std::uint8_t>(random_.below(CURVE_SHAPE_COUNT))});
                tick += 1 + static_cast<Tick>(
                                random_.below(static_cast<std::uint64_t>(song_ticks) / count + 1));
            }
        } else {
            const float flat = value();
            points.push_back({.tick = 0, .value = flat, .shape = 1});
            if (random_.chance(0.5)) {
                points.push_back({.tick = song_ticks / 2, .value = flat, .shape = 1});
            }
        }
        messages_.emplace_back(
            msg::SetAutomationLane{.lane = lanes_++,
                                   .owner = track,
                                   .target = target,
                                   .points = ListChunk<WirePoint>::whole(std::move(points))});
        note(std::string(what) + (moving ? "-moving" : "-flat"));
    }

private:
    struct ChainDevice {
        TrackIndex track = 0;
        SlotIndex slot = 0;
        const DeviceDescriptor* descriptor = nullptr;
    };

    Random& random_;
    std::uint64_t number_ = 0;
    std::uint32_t sample_rate_ = 48000;
    double tempo_ = 120;
    std::vector<EngineMessage> messages_;
    std::vector<Source> sources_;
    std::string description_;
    TrackIndex tracks_ = 0;
    std::map<TrackIndex, SlotIndex> slots_;
    std::vector<ChainDevice> chains_;
    std::vector<TrackIndex> audio_tracks_;
    ClipIndex clips_ = 0;
    LaneIndex lanes_ = 0;
    std::uint32_t next_placement_ = 1;
};

const device::RegistryEntry& random_of_role(Random& random, DeviceRole role) {
    std::vector<const device::RegistryEntry*> entries;
    for (const device::RegistryEntry* entry : device::registry()) {
        if (entry->descriptor.role == role) {
            entries.push_back(entry);
        }
    }
    return *entries[random.below(entries.size())];
}

struct WrittenSong {
    std::string line;  // Of songs.txt.
    std::vector<std::uint8_t> frames;
    std::vector<Source> sources;
};

// Song `number` features the device kind `number` in the registry's order.
WrittenSong write_song(Random& random, std::uint64_t number) {
    const std::uint32_t sample_rate = random.pick(SONG_RATES);
    const std::size_t block_frames = random.pick(BLOCK_SIZES);
    const double tempo = random.pick(TEMPOS);
    const double seconds = random.uniform(1.5, 3);
    const auto frames = static_cast<std::uint64_t>(seconds * sample_rate);
    const auto song_ticks = static_cast<Tick>(seconds * tempo / 60 * PPQ);
    SongWriter song(random, number, sample_rate, tempo);
    song.messages().emplace_back(msg::Reset{.epoch = EPOCH});
    song.messages().emplace_back(msg::SetTransport{.tempo = tempo});

    const auto kinds = device::registry();
    const device::RegistryEntry& featured = *kinds[number % kinds.size()];
    const auto midi_tracks = 1 + random.below(2);
    for (std::uint64_t i = 0; i < midi_tracks; ++i) {
        const TrackIndex track = song.add_track(TrackKind::Midi);
        const bool here = i == 0 && featured.descriptor.role != DeviceRole::Effect;
        if (here && featured.descriptor.role == DeviceRole::MidiEffect) {
            song.add_device(track, featured);
        } else if (random.chance(0.3)) {
            song.add_device(track, random_of_role(random, DeviceRole::MidiEffect));
        }
        song.add_device(track, here && featured.descriptor.role == DeviceRole::Instrument
                                   ? featured
                                   : random_of_role(random, DeviceRole::Instrument));
        if (i == 0 && featured.descriptor.role == DeviceRole::Effect) {
            song.add_device(track, featured);
        }
        if (random.chance(0.4)) {
            song.add_device(track, random_of_role(random, DeviceRole::Effect));
        }
        song.add_midi_clip(track, song_ticks);
    }
    const auto audio_tracks = random.below(3);
    for (std::uint64_t i = 0; i < audio_tracks; ++i) {
        song.add_audio_track(song_ticks);
    }
    if (random.chance(0.2)) {
        song.add_device(MASTER_TRACK, random_of_role(random, DeviceRole::Effect));
    }
    song.add_lanes(song_ticks);
    const Tick start = random.chance(0.25) ? static_cast<Tick>(random.below(PPQ * 2)) : 0;
    song.messages().emplace_back(msg::Play{.tick = start});

    auto encoded = codec::encode_batch(EPOCH, song.messages());
    if (!encoded) {
        std::fprintf(stderr, "song_set: song %llu does not encode\n",
                     static_cast<unsigned long long>(number));
        std::exit(1);
    }
    char name[32];
    std::snprintf(name, sizeof name, "song-%04llu", static_cast<unsigned long long>(number));
    std::ostringstream line;
    line << name << ' ' << sample_rate << ' ' << block_frames << ' ' << frames << " tempo=" << tempo
         << " start=" << start << ' ' << song.description();
    return {line.str(), std::move(encoded).value(), std::move(song.sources())};
}

bool write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    file.close();
    return !file.fail();
}

int write_set(const fs::path& folder, std::uint64_t count, std::uint64_t seed) {
    std::error_code error;
    fs::remove_all(folder, error);
    fs::create_directories(folder / "sources", error);
    std::ofstream list(folder / "songs.txt");
    Random random(seed);
    for (std::uint64_t number = 0; number < count; ++number) {
        const WrittenSong song = write_song(random, number);
        const std::string name = song.line.substr(0, song.line.find(' '));
        bool written = write_file(folder / (name + ".bin"), song.frames);
        for (const Source& source : song.sources) {
            written = written && write_file(folder / "sources" / to_hex(source.hash), source.file);
        }
        list << song.line << '\n';
        if (!written || !list) {
            std::fprintf(stderr, "song_set: cannot write into %s\n", folder.string().c_str());
            return 1;
        }
    }
    return 0;
}

std::vector<float> samples_of(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file),
                                  std::istreambuf_iterator<char>()};
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::copy_n(bytes.data(), samples.size() * sizeof(float),
                reinterpret_cast<char*>(samples.data()));
    return samples;
}

std::string failure_of(const fs::path& renders, const std::string& name) {
    const fs::path failed = renders / (name + ".failed");
    if (fs::exists(failed)) {
        std::ifstream file(failed);
        std::string reason;
        std::getline(file, reason);
        return reason.empty() ? "failed" : reason;
    }
    return fs::exists(renders / (name + ".f32")) ? "" : "not rendered";
}

int diff_set(const fs::path& folder, const fs::path& old_renders, const fs::path& new_renders) {
    std::ifstream list(folder / "songs.txt");
    std::uint64_t songs = 0;
    std::uint64_t differing = 0;
    std::uint64_t failed = 0;
    std::uint64_t frames_compared = 0;
    double largest = 0;
    std::string largest_song;
    std::string line;
    while (std::getline(list, line)) {
        std::istringstream fields(line);
        std::string name;
        std::uint32_t sample_rate = 0;
        if (!(fields >> name >> sample_rate)) {
            continue;
        }
        ++songs;
        const std::string old_failure = failure_of(old_renders, name);
        const std::string new_failure = failure_of(new_renders, name);
        if (!old_failure.empty() || !new_failure.empty()) {
            ++failed;
            std::printf("%s: old build: %s; new build: %s\n  %s\n", name.c_str(),
                        old_failure.empty() ? "rendered" : old_failure.c_str(),
                        new_failure.empty() ? "rendered" : new_failure.c_str(), line.c_str());
            continue;
        }
        const std::vector<float> a = samples_of(old_renders / (name + ".f32"));
        const std::vector<float> b = samples_of(new_renders / (name + ".f32"));
        const std::size_t common = std::min(a.size(), b.size());
        frames_compared += common / 2;
        double most = 0;
        std::optional<std::size_t> first;
        std::size_t count = 0;
        for (std::size_t i = 0; i < common; ++i) {
            if (std::bit_cast<std::uint32_t>(a[i]) == std::bit_cast<std::uint32_t>(b[i])) {
                continue;
            }
            const double difference = std::abs(double{a[i]} - double{b[i]});
            most = std::max(most, std::isnan(difference) ? INFINITY : difference);
            first = first.value_or(i / 2);
            ++count;
        }
        if (!first && a.size() == b.size()) {
            continue;
        }
        ++differing;
        if (most >= largest) {
            largest = most;
            largest_song = name;
        }
        std::printf("%s: largest difference %.3g, first at frame %zu (%.4f s), %zu samples differ",
                    name.c_str(), most, first.value_or(common / 2),
                    static_cast<double>(first.value_or(common / 2)) / sample_rate, count);
        if (a.size() != b.size()) {
            std::printf(", %zu frames against %zu", a.size() / 2, b.size() / 2);
        }
        std::printf("\n  %s\n", line.c_str());
    }
    std::printf(
        "%llu songs compared (%llu frames): %llu differ, %llu failed",
        static_cast<unsigned long long>(songs), static_cast<unsigned long long>(frames_compared),
        static_cast<unsigned long long>(differing), static_cast<unsigned long long>(failed));
    if (differing != 0) {
        std::printf("; largest difference %.3g, in %s", largest, largest_song.c_str());
    }
    std::printf("\n");
    return songs != 0 && differing == 0 && failed == 0 ? 0 : 1;
}

}  // namespace
}  // namespace norva

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (argc == 5 && mode == "write" && std::atoll(argv[3]) > 0) {
        return norva::write_set(argv[2], std::strtoull(argv[3], nullptr, 10),
                                std::strtoull(argv[4], nullptr, 10));
    }
    if (argc == 5 && mode == "diff") {
        return norva::diff_set(argv[2], argv[3], argv[4]);
    }
    std::fprintf(stderr,
                 "usage: song_set write <folder> <count> <seed>\n"
                 "       song_set diff <folder> <renders> <other renders>\n");
    return 2;
}
