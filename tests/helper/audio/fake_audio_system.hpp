// A default output that a test switches on and off, and whose stream it drives by hand: each
// `play` is one device callback, each `break_stream` an output that fails.
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "platform/audio_output.hpp"

namespace norva::test {

class FakeAudioSystem final : public platform::AudioSystem {
public:
    // Nothing: there is no default output.
    void set_device(std::optional<platform::OutputFormat> format) {
        const std::scoped_lock lock(mutex_);
        format_ = format;
        ++changes_;
    }

    Result<platform::DefaultOutput, std::string> default_output() override {
        const std::scoped_lock lock(mutex_);
        if (!format_) {
            return fail(std::string("no audio output device"));
        }
        return platform::DefaultOutput{"Test output", *format_};
    }

    std::string device_signature() override {
        const std::scoped_lock lock(mutex_);
        return std::to_string(changes_);
    }

    Result<std::unique_ptr<platform::OutputStream>, std::string> open(
        const platform::OutputFormat&, std::unique_ptr<platform::OutputCallback> callback) override;

    // One device buffer, as the system's thread would ask for it. False without a stream.
    bool play(std::span<float> samples, platform::StreamTimestamps time = {}) {
        const std::scoped_lock lock(mutex_);
        if (callback_ == nullptr) {
            return false;
        }
        callback_->render(samples, time);
        return true;
    }

    void break_stream() {
        const std::scoped_lock lock(mutex_);
        if (callback_ != nullptr) {
            callback_->failed();
        }
    }

    int streams_opened() {
        const std::scoped_lock lock(mutex_);
        return opened_;
    }

private:
    class Stream final : public platform::OutputStream {
    public:
        Stream(FakeAudioSystem& system, std::unique_ptr<platform::OutputCallback> callback)
            : system_(system), callback_(std::move(callback)) {}
        ~Stream() override {
            const std::scoped_lock lock(system_.mutex_);
            system_.callback_ = nullptr;
        }

    private:
        FakeAudioSystem& system_;
        std::unique_ptr<platform::OutputCallback> callback_;

        friend class FakeAudioSystem;
    };

    std::mutex mutex_;
    std::optional<platform::OutputFormat> format_;
    int changes_ = 0;
    int opened_ = 0;
    platform::OutputCallback* callback_ = nullptr;
};

inline Result<std::unique_ptr<platform::OutputStream>, std::string> FakeAudioSystem::open(
    const platform::OutputFormat&, std::unique_ptr<platform::OutputCallback> callback) {
    const std::scoped_lock lock(mutex_);
    auto stream = std::make_unique<Stream>(*this, std::move(callback));
    callback_ = stream->callback_.get();
    ++opened_;
    return std::unique_ptr<platform::OutputStream>(std::move(stream));
}

}  // namespace norva::test
