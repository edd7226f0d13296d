// Times the engine on the reference song: tracks of eight held saw voices through a filter and a
// reverb at their defaults, rendered offline on the calling thread. Prints one figure a line, for
// ./dev bench to set beside the other side's.
//
//   norva-bench export <tracks> <seconds>   seconds taken to render the song
//   norva-bench blocks <tracks> <seconds>   median and 99.9th percentile of a block's time, in
//                                           microseconds, with an edit arriving before each block
//   norva-bench devices <seconds>           seconds taken by 32 tracks of each device kind alone,
//                                           after or before a saw synth as its role needs
//   norva-bench import <file> <folder>      runs an import job of the file into the folder, made
//                                           empty first: copied while hashed, decoded into its
//                                           cache and peaks, committed and flushed; ./dev bench
//                                           times the whole run, as it times the other side's
//   norva-bench streams <tracks> <seconds> <folder>
//                                           writes the song's engine frames as a page sends them
//                                           in an export request: setup.bin, start.bin, stop.bin
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/devices/descriptor.hpp"
#include "engine/devices/registry.hpp"
#include "engine/devices/state_memory.hpp"
#include "engine/msg/encoder.hpp"
#include "engine/offline.hpp"
#include "engine/time/ticks.hpp"
#include "helper/storage/import_job.hpp"
#include "platform/large_pages.hpp"
#include "platform/path.hpp"

namespace norva {
namespace {

constexpr std::uint32_t SAMPLE_RATE = 48000;
constexpr std::uint16_t EPOCH = 1;
constexpr int VOICES = 8;
constexpr float SAW = 1;  // The oscillator's waveform, as its index in the list of shapes.
constexpr std::uint32_t FILTER_SLOT = 1;
constexpr std::uint32_t FILTER_CUTOFF = 1;

using Clock = std::chrono::steady_clock;

Bytes encode(const std::vector<EngineMessage>& messages) {
    auto frames = codec::encode_batch(EPOCH, messages);
    if (!frames) {
        std::fprintf(stderr, "norva-bench: the song does not encode\n");
        std::exit(1);
    }
    return std::move(frames).value();
}

struct ChainDevice {
    DeviceKind kind;
    std::vector<ParamValue> params;
};

// The reference song's chain: a saw synth, a filter and a reverb.
std::vector<ChainDevice> reference_chain() {
    return {{DeviceKind::OscSynth, {{.id = 0, .value = SAW}}},
            {DeviceKind::Filter, {}},
            {DeviceKind::Reverb, {}}};
}

// One device at its defaults, with the saw synth after a note effect or before an audio effect.
std::vector<ChainDevice> chain_of(const DeviceDescriptor& descriptor) {
    const ChainDevice alone{static_cast<DeviceKind>(descriptor.kind), {}};
    const ChainDevice synth{DeviceKind::OscSynth, {{.id = 0, .value = SAW}}};
    switch (descriptor.role) {
        case DeviceRole::Instrument:
            return {alone};
        case DeviceRole::MidiEffect:
            return {alone, synth};
        default:
            return {synth, alone};
    }
}

// One clip of held notes per track, placed at the start and played at 120 beats a minute; without
// the Play that starts it.
std::vector<EngineMessage> song_setup(int tracks, double seconds,
                                      const std::vector<ChainDevice>& chain) {
    const auto length = static_cast<Tick>(seconds * 2 * PPQ) + PPQ;
    std::vector<EngineMessage> messages{msg::Reset{.epoch = EPOCH}};
    for (int track = 0; track < tracks; ++track) {
        const auto index = static_cast<TrackIndex>(track);
        std::vector<WireNote> notes;
        notes.reserve(VOICES);
        for (int voice = 0; voice < VOICES; ++voice) {
            notes.push_back({.start = 0,
                             .length = length,
                             .pitch = static_cast<std::uint8_t>(48 + voice * 3 + track % 5),
                             .velocity = 100});
        }
        const std::vector<WirePlacement> placements{{.id = index + 1,
                                                     .clip = index,
                                                     .start = 0,
                                                     .length = static_cast<std::uint64_t>(length)}};
        messages.emplace_back(msg::AddTrack{.track = index});
        for (std::size_t slot = 0; slot < chain.size(); ++slot) {
            messages.emplace_back(msg::InsertDevice{.track = index,
                                                    .slot = static_cast<SlotIndex>(slot),
                                                    .kind = chain[slot].kind,
                                                    .params = chain[slot].params});
        }
        messages.emplace_back(msg::SetTrackMix{.track = index, .volume = 1.0F / 32});
        messages.emplace_back(
            msg::SetMidiClip{.clip = index,
                             .length = length,
                             .notes = ListChunk<WireNote>::whole(std::move(notes))});
        messages.emplace_back(msg::SetTrackPlacements{
            .track = index, .placements = ListChunk<WirePlacement>::whole(placements)});
    }
    return messages;
}

Bytes song(int tracks, double seconds, const std::vector<ChainDevice>& chain) {
    std::vector<EngineMessage> messages = song_setup(tracks, seconds, chain);
    messages.emplace_back(msg::Play{.tick = 0});
    return encode(messages);
}

OfflineEngine song_engine(int tracks, double seconds,
                          const std::vector<ChainDevice>& chain = reference_chain()) {
    auto engine = OfflineEngine::create(
        SAMPLE_RATE, [](const ReadRequest&) -> ReadResult { return ReadFailure::Failed; });
    if (!engine || !engine->poll_inbox(song(tracks, seconds, chain))) {
        std::fprintf(stderr, "norva-bench: the engine refused the song\n");
        std::exit(1);
    }
    return std::move(engine).value();
}

std::uint64_t block_count(double seconds) {
    return static_cast<std::uint64_t>(seconds * SAMPLE_RATE) / OfflineEngine::BLOCK_FRAMES;
}

// Keeps the samples alive so that no render is optimised away, and shows that something sounded.
double peak_of(const RenderedBlock& block, double peak) {
    for (std::size_t i = 0; i < block.left.size(); ++i) {
        peak = std::max({peak, double{std::abs(block.left[i])}, double{std::abs(block.right[i])}});
    }
    return peak;
}

// Seconds taken to render the song, negative when it failed; `peak` is the loudest sample.
double render_time(OfflineEngine& engine, double seconds, double& peak) {
    const auto start = Clock::now();
    for (std::uint64_t block = 0; block < block_count(seconds); ++block) {
        auto rendered = engine.render();
        if (!rendered) {
            std::fprintf(stderr, "norva-bench: %s\n", to_string(rendered.error()).c_str());
            return -1;
        }
        peak = peak_of(*rendered, peak);
    }
    const std::chrono::duration<double> taken = Clock::now() - start;
    return taken.count();
}

int export_song(int tracks, double seconds) {
    OfflineEngine engine = song_engine(tracks, seconds);
    double peak = 0;
    const double taken = render_time(engine, seconds, peak);
    if (taken < 0 || peak == 0) {
        std::fprintf(stderr, "norva-bench: the song failed or stayed silent\n");
        return 1;
    }
    std::printf("%.6f\n", taken);
    return 0;
}

// Each device kind on 32 tracks: its name and seconds, a line each.
int time_devices(double seconds) {
    for (const device::RegistryEntry* entry : device::registry()) {
        OfflineEngine engine = song_engine(32, seconds, chain_of(entry->descriptor));
        // Some kinds stay silent on these notes, such as drums without a pad on them.
        double peak = 0;
        const double taken = render_time(engine, seconds, peak);
        if (taken < 0) {
            std::fprintf(stderr, "norva-bench: %s failed\n",
                         std::string(entry->descriptor.id).c_str());
            return 1;
        }
        std::printf("%s %.6f\n", std::string(entry->descriptor.id).c_str(), taken);
    }
    return 0;
}

int time_blocks(int tracks, double seconds) {
    OfflineEngine engine = song_engine(tracks, seconds);
    std::vector<double> micros;
    micros.reserve(block_count(seconds));
    double peak = 0;
    for (std::uint64_t block = 0; block < block_count(seconds); ++block) {
        // The cutoff sweeps on one track after another, as a page's knob would send it.
        const auto track = static_cast<TrackIndex>(block % static_cast<std::uint64_t>(tracks));
        const float cutoff = 200.0F + static_cast<float>(block % 64) * 100.0F;
        if (!engine.poll_inbox(encode({msg::SetDeviceParam{
                .track = track, .slot = FILTER_SLOT, .param = FILTER_CUTOFF, .value = cutoff}}))) {
            std::fprintf(stderr, "norva-bench: the engine refused an edit\n");
            return 1;
        }
        const auto start = Clock::now();
        auto rendered = engine.render();
        const std::chrono::duration<double, std::micro> taken = Clock::now() - start;
        if (!rendered) {
            std::fprintf(stderr, "norva-bench: %s\n", to_string(rendered.error()).c_str());
            return 1;
        }
        peak = peak_of(*rendered, peak);
        micros.push_back(taken.count());
    }
    std::sort(micros.begin(), micros.end());
    const double median = micros[micros.size() / 2];
    const double tail = micros[std::min(micros.size() - 1, micros.size() * 999 / 1000)];
    std::printf("%.3f %.3f\n", median, tail);
    return peak > 0 ? 0 : 1;
}

int time_import(const char* file, const char* folder) {
    const platform::Path root = std::filesystem::absolute(platform::path_from_utf8(folder));
    std::error_code error;
    std::filesystem::remove_all(root, error);
    // A project folder holds its ".norva" folder, or a job takes it for one moved away.
    if (!std::filesystem::create_directories(root / ".norva", error)) {
        std::fprintf(stderr, "norva-bench: cannot make %s\n", folder);
        return 1;
    }
    const disk::ImportJob job{
        .id = 1,
        .folder = std::make_shared<const disk::ProjectFolder>(
            disk::ProjectFolder{.path = root, .project = "bench", .name = "bench"}),
        .source = std::filesystem::absolute(platform::path_from_utf8(file))};
    double progress = 0;
    const disk::ImportHooks hooks{.cancelled = [] { return false; },
                                  .progress = [&](double done) { progress = done; }};
    const ServerMessage outcome = disk::run_import(job, hooks);
    if (const auto* failed = std::get_if<server::ImportFailed>(&outcome)) {
        std::fprintf(stderr, "norva-bench: %s\n", failed->message.c_str());
        return 1;
    }
    const auto* done = std::get_if<server::ImportDone>(&outcome);
    if (done == nullptr || done->direct || progress < 1) {
        std::fprintf(stderr, "norva-bench: %s was not decoded into a cache\n", file);
        return 1;
    }
    return 0;
}

bool write_file(const platform::Path& path, const Bytes& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    file.close();
    return !file.fail();
}

// The export request's three streams of the reference song, for a page to send.
int write_streams(int tracks, double seconds, const char* folder) {
    const platform::Path root = platform::path_from_utf8(folder);
    std::error_code error;
    std::filesystem::create_directories(root, error);
    if (!write_file(root / "setup.bin", encode(song_setup(tracks, seconds, reference_chain()))) ||
        !write_file(root / "start.bin", encode({msg::Play{.tick = 0}})) ||
        !write_file(root / "stop.bin", encode({msg::StopPlaying{}}))) {
        std::fprintf(stderr, "norva-bench: cannot write the streams into %s\n", folder);
        return 1;
    }
    return 0;
}

}  // namespace
}  // namespace norva

int main(int argc, char** argv) {
    // As the helper keeps its devices' state.
    norva::device::state_pool().use(
        {&norva::platform::take_large_page_memory, &norva::platform::give_back_large_page_memory});
    if (argc == 3 && std::string_view(argv[1]) == "devices" && std::atof(argv[2]) > 0) {
        return norva::time_devices(std::atof(argv[2]));
    }
    if (argc == 4 && std::string_view(argv[1]) == "import") {
        return norva::time_import(argv[2], argv[3]);
    }
    if (argc == 5 && std::string_view(argv[1]) == "streams" && std::atoi(argv[2]) > 0 &&
        std::atof(argv[3]) > 0) {
        return norva::write_streams(std::atoi(argv[2]), std::atof(argv[3]), argv[4]);
    }
    if (argc != 4) {
        std::fprintf(stderr,
                     "usage: norva-bench export|blocks <tracks> <seconds>\n"
                     "       norva-bench devices <seconds>\n"
                     "       norva-bench import <file> <folder>\n"
                     "       norva-bench streams <tracks> <seconds> <folder>\n");
        return 2;
    }
    const std::string_view mode = argv[1];
    const int tracks = std::atoi(argv[2]);
    const double seconds = std::atof(argv[3]);
    if (tracks < 1 || tracks > 1024 || !(seconds > 0)) {
        std::fprintf(stderr, "norva-bench: 1 to 1024 tracks, and a positive length\n");
        return 2;
    }
    if (mode == "export") {
        return norva::export_song(tracks, seconds);
    }
    if (mode == "blocks") {
        return norva::time_blocks(tracks, seconds);
    }
    std::fprintf(stderr, "norva-bench: no mode %s\n", argv[1]);
    return 2;
}
