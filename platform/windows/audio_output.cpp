// The Windows output is still to come; until then the helper runs without sound there and says so
// in its log, as on a computer without an output device.

#include "platform/audio_output.hpp"

namespace norva::platform {
namespace {

class MissingAudioSystem final : public AudioSystem {
public:
    Result<DefaultOutput, std::string> default_output() override {
        return fail(
            std::string("no audio output device (this build has no Windows audio output yet)"));
    }
    std::string device_signature() override { return "none"; }
    Result<std::unique_ptr<OutputStream>, std::string> open(
        const OutputFormat&, std::unique_ptr<OutputCallback>) override {
        return fail(std::string("cannot open the audio output: not available in this build"));
    }
};

}  // namespace

std::unique_ptr<AudioSystem> system_audio() {
    return std::make_unique<MissingAudioSystem>();
}

}  // namespace norva::platform
