// The system's default audio output: what it is, and a stream that plays on it. The audio output
// thread calls everything here except the callback, which runs on the system's device thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace norva::platform {

enum class SampleFormat {
    I8,
    I16,
    I24,
    I32,
    I64,
    U8,
    U16,
    U24,
    U32,
    U64,
    F32,
    F64,
    DsdU8,
    DsdU16,
    DsdU32,
};

std::string_view to_string(SampleFormat format);

// As the device mixes: the stream is opened with exactly these.
struct OutputFormat {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    SampleFormat sample_format = SampleFormat::F32;
};

struct DefaultOutput {
    std::optional<std::string> name;  // Absent when it cannot be read.
    OutputFormat format;
};

// Nanoseconds on the stream's own clock.
struct StreamTimestamps {
    std::uint64_t callback_ns = 0;
    std::uint64_t playback_ns = 0;  // When the first frame of the buffer will be heard.
};

class OutputCallback {
public:
    virtual ~OutputCallback() = default;

    // Fills the interleaved buffer. Device thread: no lock, no allocation, no log.
    virtual void render(std::span<float> samples, const StreamTimestamps& time) noexcept = 0;

    // The stream stopped working. Any thread of the system's; only sets a flag.
    virtual void failed() noexcept = 0;
};

// Plays until it is destroyed; then no callback runs any more and the callback object is gone.
class OutputStream {
public:
    virtual ~OutputStream() = default;
};

class AudioSystem {
public:
    virtual ~AudioSystem() = default;

    // The error text says why there is no output to use.
    virtual Result<DefaultOutput, std::string> default_output() = 0;

    // Changes when the default output or the number of outputs does; equal otherwise.
    virtual std::string device_signature() = 0;

    // Opened and started, in 32-bit float samples.
    virtual Result<std::unique_ptr<OutputStream>, std::string> open(
        const OutputFormat& format, std::unique_ptr<OutputCallback> callback) = 0;
};

std::unique_ptr<AudioSystem> system_audio();

}  // namespace norva::platform
