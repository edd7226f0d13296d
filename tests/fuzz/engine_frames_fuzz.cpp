// Frames from a hostile page, applied to a small playing song, then rendered. Each input starts
// from a fresh engine; its bytes follow frames that build two tracks with a synth, an effect and a
// playing clip, so that edits land on live state as well as on an empty song.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/msg/encoder.hpp"
#include "engine/offline.hpp"

namespace norva {
namespace {

constexpr std::uint16_t EPOCH = 1;
constexpr int RENDERED_BLOCKS = 6;

Bytes starting_song() {
    std::vector<WireNote> notes{{.start = 0, .length = 960, .pitch = 60, .velocity = 100},
                                {.start = 480, .length = 960, .pitch = 67, .velocity = 90}};
    std::vector<WirePlacement> placements{{.id = 1, .clip = 0, .start = 0, .length = 3840}};
    std::vector<EngineMessage> messages{
        msg::Reset{.epoch = EPOCH},
        msg::AddTrack{.track = 0},
        msg::AddTrack{.track = 1},
        msg::InsertDevice{.track = 0, .slot = 0, .kind = DeviceKind::OscSynth},
        msg::InsertDevice{.track = 0, .slot = 1, .kind = DeviceKind::Filter},
        msg::InsertDevice{.track = 1, .slot = 0, .kind = DeviceKind::OscSynth},
        msg::InsertDevice{.track = 1, .slot = 1, .kind = DeviceKind::Reverb},
        msg::SetMidiClip{.clip = 0, .length = 3840, .notes = ListChunk<WireNote>::whole(notes)},
        msg::SetTrackPlacements{.track = 0,
                                .placements = ListChunk<WirePlacement>::whole(placements)},
        msg::NoteOn{.track = 1, .note = 64, .velocity = 80},
        msg::Play{.tick = 0},
    };
    auto frames = codec::encode_batch(EPOCH, messages);
    if (!frames) {
        std::abort();
    }
    return std::move(frames).value();
}

// Every source reads as the same short mono WAV file, so that sources and clips the frames add
// have samples to play; the PCM cache is never there.
Bytes wav_file() {
    constexpr std::uint32_t frames = 4800;
    Bytes file;
    auto text = [&](const char* four) { file.insert(file.end(), four, four + 4); };
    auto le = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            file.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    };
    text("RIFF");
    le(36 + frames * 2, 4);
    text("WAVE");
    text("fmt ");
    le(16, 4);
    le(1, 2);
    le(1, 2);
    le(48000, 4);
    le(96000, 4);
    le(2, 2);
    le(16, 2);
    text("data");
    le(frames * 2, 4);
    for (std::uint32_t i = 0; i < frames; ++i) {
        le(static_cast<std::uint16_t>(static_cast<std::int16_t>((i % 100) * 100 - 5000)), 2);
    }
    return file;
}

ReadResult read_media(const ReadRequest& request) {
    static const Bytes file = wav_file();
    if (request.file != MediaFile::Imported) {
        return ReadFailure::Failed;
    }
    const auto start = std::min<std::uint64_t>(request.offset, file.size());
    const auto end = std::min<std::uint64_t>(start + request.length, file.size());
    return ReadData{Bytes(file.begin() + static_cast<std::ptrdiff_t>(start),
                          file.begin() + static_cast<std::ptrdiff_t>(end)),
                    file.size()};
}

}  // namespace
}  // namespace norva

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace norva;
    static const Bytes song = starting_song();
    auto engine = OfflineEngine::create(48000, read_media);
    if (!engine) {
        return 0;
    }
    (void)engine->poll_inbox(song);
    (void)engine->poll_inbox(ByteView(data, size));
    for (int block = 0; block < RENDERED_BLOCKS; ++block) {
        auto rendered = engine->render();
        if (!rendered) {
            break;
        }
        for (std::size_t i = 0; i < rendered->left.size(); ++i) {
            if (!std::isfinite(rendered->left[i]) || !std::isfinite(rendered->right[i])) {
                std::abort();
            }
        }
    }
    return 0;
}
