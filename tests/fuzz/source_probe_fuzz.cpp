// Media files from a hostile project folder, as the engine reads them: the probe of a WAV or AIFF
// head, the PCM cache's header when the probe fails, then the chunks that an audio clip plays.
// The input's first 13 bytes give the rate, channels and frames that the page claimed for the
// source; the rest is served as both the imported file and its PCM cache.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/audio_source/layout.hpp"
#include "engine/msg/encoder.hpp"
#include "engine/offline.hpp"

namespace norva {
namespace {

constexpr std::uint16_t EPOCH = 1;
constexpr std::size_t CLAIM_BYTES = 13;
constexpr int RENDERED_BLOCKS = 4;

std::uint64_t little_endian(const std::uint8_t* bytes, int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) {
        value |= std::uint64_t{bytes[i]} << (8 * i);
    }
    return value;
}

}  // namespace
}  // namespace norva

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace norva;
    if (size < CLAIM_BYTES) {
        return 0;
    }
    const auto rate = static_cast<std::uint32_t>(little_endian(data, 4));
    const std::uint8_t channels = data[4];
    const std::uint64_t frames = little_endian(data + 5, 8);
    const ByteView file(data + CLAIM_BYTES, size - CLAIM_BYTES);

    const SourceLayout probed = layout::probe(file, file.size());
    for (std::uint64_t at = probed.data_offset;
         probed.encoding != SampleEncoding::Unknown && at + probed.sample_bytes() <= file.size();
         at += probed.sample_bytes()) {
        (void)layout::decode_sample(probed.encoding, probed.width, file.data() + at);
    }

    auto engine = OfflineEngine::create(48000, [file](const ReadRequest& request) -> ReadResult {
        const auto start = std::min<std::uint64_t>(request.offset, file.size());
        const auto end = std::min<std::uint64_t>(start + request.length, file.size());
        return ReadData{Bytes(file.begin() + static_cast<std::ptrdiff_t>(start),
                              file.begin() + static_cast<std::ptrdiff_t>(end)),
                        file.size()};
    });
    if (!engine) {
        return 0;
    }
    std::vector<WirePlacement> placements{
        {.id = 1, .clip = 0, .start = 0, .unit = SpanUnit::Frames, .length = 1 << 20}};
    const std::vector<EngineMessage> messages{
        msg::Reset{.epoch = EPOCH},
        msg::AddTrack{.track = 0, .kind = TrackKind::Audio},
        msg::AddAudioSource{
            .source = 0, .sample_rate = rate, .channels = channels, .frames = frames},
        msg::SetAudioClip{.clip = 0, .source = 0, .frames = frames},
        msg::SetTrackPlacements{.track = 0,
                                .placements = ListChunk<WirePlacement>::whole(placements)},
        msg::Play{.tick = 0},
    };
    // A claim that the decoder refuses makes no song; the probe above still ran.
    auto frames_out = codec::encode_batch(EPOCH, messages);
    if (!frames_out || !engine->poll_inbox(*frames_out)) {
        return 0;
    }
    for (int block = 0; block < RENDERED_BLOCKS; ++block) {
        if (!engine->render()) {
            break;
        }
    }
    return 0;
}
