// The default output through the sound server's client library: 32-bit float samples on the
// default sink, at the sink's own rate and channel count. The server converts nothing we send.
// Never starts a server: without one there is no output, and the caller tries again later.

#include "platform/audio_output.hpp"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>

#include "base/text.hpp"

namespace norva::platform {
namespace {

constexpr const char* CLIENT_NAME = "norva-helper";
// What the system's simple client uses too; small enough to follow the page closely.
constexpr pa_usec_t TARGET_BUFFER_US = 40'000;

std::string pulse_error(pa_context* context) {
    return pa_strerror(pa_context_errno(context));
}

// A short connection that answers a few questions and goes.
class PulseQuery {
public:
    PulseQuery() : loop_(pa_mainloop_new()) {
        context_ = pa_context_new(pa_mainloop_get_api(loop_), CLIENT_NAME);
    }
    PulseQuery(const PulseQuery&) = delete;
    PulseQuery& operator=(const PulseQuery&) = delete;
    ~PulseQuery() {
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        pa_mainloop_free(loop_);
    }

    Result<void, std::string> connect() {
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            return fail(pulse_error(context_));
        }
        while (true) {
            const pa_context_state_t state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY) {
                return {};
            }
            if (!PA_CONTEXT_IS_GOOD(state) || pa_mainloop_iterate(loop_, 1, nullptr) < 0) {
                return fail(pulse_error(context_));
            }
        }
    }

    // Runs the operation to its end; false when the connection broke meanwhile.
    bool finish(pa_operation* operation) {
        if (operation == nullptr) {
            return false;
        }
        bool ok = true;
        while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
            if (pa_mainloop_iterate(loop_, 1, nullptr) < 0) {
                ok = false;
                break;
            }
        }
        pa_operation_unref(operation);
        return ok;
    }

    std::optional<std::string> default_sink_name() {
        std::optional<std::string> name;
        const auto on_info = [](pa_context*, const pa_server_info* info, void* result) {
            if (info != nullptr && info->default_sink_name != nullptr &&
                *info->default_sink_name != '\0') {
                *static_cast<std::optional<std::string>*>(result) = info->default_sink_name;
            }
        };
        finish(pa_context_get_server_info(context_, on_info, &name));
        return name;
    }

    struct Sink {
        std::string description;
        pa_sample_spec spec{};
    };

    std::optional<Sink> sink(const std::string& name) {
        std::optional<Sink> found;
        const auto on_sink = [](pa_context*, const pa_sink_info* info, int, void* result) {
            if (info != nullptr) {
                *static_cast<std::optional<Sink>*>(result) =
                    Sink{info->description != nullptr ? info->description : "", info->sample_spec};
            }
        };
        finish(pa_context_get_sink_info_by_name(context_, name.c_str(), on_sink, &found));
        return found;
    }

    std::size_t sink_count() {
        std::size_t count = 0;
        const auto on_sink = [](pa_context*, const pa_sink_info* info, int, void* result) {
            if (info != nullptr) {
                ++*static_cast<std::size_t*>(result);
            }
        };
        finish(pa_context_get_sink_info_list(context_, on_sink, &count));
        return count;
    }

private:
    pa_mainloop* loop_;
    pa_context* context_;
};

std::uint64_t steady_ns() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

class PulseStream final : public OutputStream {
public:
    PulseStream(std::unique_ptr<OutputCallback> callback, std::size_t frame_bytes)
        : callback_(std::move(callback)), frame_bytes_(frame_bytes) {}

    PulseStream(const PulseStream&) = delete;
    PulseStream& operator=(const PulseStream&) = delete;

    // The loop's thread is gone before anything it uses is freed.
    ~PulseStream() override {
        if (loop_ != nullptr) {
            pa_threaded_mainloop_stop(loop_);
        }
        if (stream_ != nullptr) {
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
        }
        if (context_ != nullptr) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        if (loop_ != nullptr) {
            pa_threaded_mainloop_free(loop_);
        }
    }

    Result<void, std::string> open(const OutputFormat& format) {
        loop_ = pa_threaded_mainloop_new();
        if (loop_ == nullptr) {
            return fail(std::string("cannot open the audio output: out of memory"));
        }
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), CLIENT_NAME);
        pa_context_set_state_callback(context_, &PulseStream::on_context_state, this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
            pa_threaded_mainloop_start(loop_) < 0) {
            return fail(concat("cannot open the audio output: ", pulse_error(context_)));
        }

        pa_threaded_mainloop_lock(loop_);
        auto opened = connect_stream(format);
        pa_threaded_mainloop_unlock(loop_);
        return opened;
    }

private:
    // With the loop locked.
    Result<void, std::string> connect_stream(const OutputFormat& format) {
        while (pa_context_get_state(context_) != PA_CONTEXT_READY) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
                return fail(concat("cannot open the audio output: ", pulse_error(context_)));
            }
            pa_threaded_mainloop_wait(loop_);
        }

        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, format.sample_rate,
                                  static_cast<std::uint8_t>(format.channels)};
        pa_channel_map map;
        if (!pa_sample_spec_valid(&spec) ||
            pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT) == nullptr) {
            return fail(concat("cannot open the audio output: ", format.channels, " channels at ",
                               format.sample_rate, " Hz are not supported"));
        }
        stream_ = pa_stream_new(context_, "Norva", &spec, &map);
        if (stream_ == nullptr) {
            return fail(concat("cannot open the audio output: ", pulse_error(context_)));
        }
        pa_stream_set_state_callback(stream_, &PulseStream::on_stream_state, this);
        pa_stream_set_write_callback(stream_, &PulseStream::on_write, this);

        const std::uint32_t unset = static_cast<std::uint32_t>(-1);
        const pa_buffer_attr buffer{
            unset, static_cast<std::uint32_t>(pa_usec_to_bytes(TARGET_BUFFER_US, &spec)), unset,
            unset, unset};
        const auto flags = static_cast<pa_stream_flags_t>(
            PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);
        if (pa_stream_connect_playback(stream_, nullptr, &buffer, flags, nullptr, nullptr) < 0) {
            return fail(concat("cannot open the audio output: ", pulse_error(context_)));
        }
        while (pa_stream_get_state(stream_) != PA_STREAM_READY) {
            if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
                return fail(concat("cannot start the audio output: ", pulse_error(context_)));
            }
            pa_threaded_mainloop_wait(loop_);
        }
        running_ = true;
        return {};
    }

    void report_state(bool good) {
        if (!good && running_) {
            callback_->failed();
        }
        pa_threaded_mainloop_signal(loop_, 0);
    }

    static void on_context_state(pa_context* context, void* self) {
        static_cast<PulseStream*>(self)->report_state(
            PA_CONTEXT_IS_GOOD(pa_context_get_state(context)));
    }

    static void on_stream_state(pa_stream* stream, void* self) {
        static_cast<PulseStream*>(self)->report_state(
            PA_STREAM_IS_GOOD(pa_stream_get_state(stream)));
    }

    static void on_write(pa_stream* stream, std::size_t bytes, void* self) {
        static_cast<PulseStream*>(self)->write(stream, bytes);
    }

    void write(pa_stream* stream, std::size_t bytes) {
        while (bytes >= frame_bytes_) {
            void* data = nullptr;
            std::size_t size = bytes;
            if (pa_stream_begin_write(stream, &data, &size) < 0 || data == nullptr) {
                return;
            }
            size -= size % frame_bytes_;
            if (size == 0) {
                pa_stream_cancel_write(stream);
                return;
            }
            StreamTimestamps time{.callback_ns = steady_ns()};
            pa_usec_t latency = 0;
            int negative = 0;
            time.playback_ns = time.callback_ns;
            if (pa_stream_get_latency(stream, &latency, &negative) == 0 && negative == 0) {
                time.playback_ns += latency * 1000;
            }
            callback_->render({static_cast<float*>(data), size / sizeof(float)}, time);
            pa_stream_write(stream, data, size, nullptr, 0, PA_SEEK_RELATIVE);
            bytes -= size;
        }
    }

    std::unique_ptr<OutputCallback> callback_;
    std::size_t frame_bytes_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    bool running_ = false;
};

class PulseAudioSystem final : public AudioSystem {
public:
    Result<DefaultOutput, std::string> default_output() override {
        PulseQuery query;
        if (auto connected = query.connect(); !connected) {
            return fail(
                concat("no audio output device (no sound server: ", connected.error(), ")"));
        }
        const auto name = query.default_sink_name();
        const auto sink = name ? query.sink(*name) : std::nullopt;
        if (!sink) {
            return fail(std::string("no audio output device"));
        }
        return DefaultOutput{
            .name = sink->description.empty() ? std::nullopt : std::optional(sink->description),
            .format = {sink->spec.channels, sink->spec.rate, SampleFormat::F32},
        };
    }

    std::string device_signature() override {
        PulseQuery query;
        if (!query.connect()) {
            return "no sound server";
        }
        const auto name = query.default_sink_name();
        return concat(name ? "default " + *name : std::string("no default"), ", outputs ",
                      query.sink_count());
    }

    Result<std::unique_ptr<OutputStream>, std::string> open(
        const OutputFormat& format, std::unique_ptr<OutputCallback> callback) override {
        const std::size_t frame_bytes = sizeof(float) * std::max<std::uint16_t>(format.channels, 1);
        auto stream = std::make_unique<PulseStream>(std::move(callback), frame_bytes);
        NORVA_TRY(stream->open(format));
        return std::unique_ptr<OutputStream>(std::move(stream));
    }
};

}  // namespace

std::unique_ptr<AudioSystem> system_audio() {
    return std::make_unique<PulseAudioSystem>();
}

}  // namespace norva::platform
