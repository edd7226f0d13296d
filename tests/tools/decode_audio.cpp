// Decodes an audio file as an import does and writes its samples as raw f32, so that the
// end-to-end tests can compare them with the source: decode_audio <file> <samples.f32>.
// Prints {"sample_rate", "channels", "frames"} or {"code", "message"}.
#include <iostream>

#include <nlohmann/json.hpp>

#include "audio-import/decoder.hpp"
#include "platform/process.hpp"

namespace {

int decode(const norva::platform::Path& input, const norva::platform::Path& output) {
    using namespace norva;
    const auto file = platform::File::open(input, platform::OpenMode::Read);
    auto samples = platform::File::open(output, platform::OpenMode::CreateNew);
    if (!file || !samples) {
        std::cerr << "cannot open the files\n";
        return 2;
    }
    auto decoder = audio_import::AudioDecoder::open(*file);
    if (!decoder) {
        std::cout << nlohmann::json{{"code", audio_import::code(decoder.error().error)},
                                    {"message", decoder.error().message}}
                  << '\n';
        return 0;
    }
    std::uint64_t frames = 0;
    while (true) {
        const auto block = decoder->next();
        if (!block) {
            std::cout << nlohmann::json{{"code", audio_import::code(block.error().error)},
                                        {"message", block.error().message}}
                      << '\n';
            return 0;
        }
        if (block->empty()) {
            break;
        }
        frames += block->size() / decoder->format().channels;
        if (!samples->write(
                {reinterpret_cast<const std::uint8_t*>(block->data()), block->size_bytes()})) {
            return 2;
        }
    }
    std::cout << nlohmann::json{{"sample_rate", decoder->format().sample_rate},
                                {"channels", decoder->format().channels},
                                {"frames", frames}}
              << '\n';
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const auto arguments = norva::platform::enter_process(argc, argv);
    if (arguments.size() != 2) {
        std::cerr << "usage: decode_audio <file> <samples.f32>\n";
        return 2;
    }
    return decode(norva::platform::path_from_utf8(arguments[0]),
                  norva::platform::path_from_utf8(arguments[1]));
}
