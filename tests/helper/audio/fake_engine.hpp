// A small engine for the output's tests: its control side records what it is asked, and its audio
// side plays a sine whose phase runs on across blocks, so a recording shows any gap.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

#include "helper/audio/live_engine.hpp"

namespace norva::test {

struct FakeEngineState {
    std::atomic<std::uint32_t> rate = 0;
    std::atomic<bool> refuse_rate_change = false;
    std::atomic<std::uint64_t> frames_rendered = 0;
    std::atomic<std::uint32_t> voices = 0;
    std::uint16_t epoch = 1;
    std::size_t backlog = 0;
    std::atomic<int> upkeeps = 0;
    std::atomic<int> flushes = 0;
    std::optional<StreamError> upkeep_refusal;
    std::vector<ReadRequest> wanted_reads;
    std::vector<std::pair<std::uint32_t, ReadResult>> finished_reads;
};

class FakeControl final : public EngineControl {
public:
    explicit FakeControl(std::shared_ptr<FakeEngineState> state) : state_(std::move(state)) {}

    Result<void, StreamError> feed(ByteView) override { return {}; }
    Result<void, StreamError> upkeep() override {
        ++state_->upkeeps;
        if (state_->upkeep_refusal) {
            return fail(*state_->upkeep_refusal);
        }
        return {};
    }
    void discard_backlog() noexcept override { state_->backlog = 0; }
    void flush() override { ++state_->flushes; }
    Result<void, CodecError> change_rate(std::uint32_t rate) override {
        if (state_->refuse_rate_change) {
            return fail(CodecError::EngineBusy{});
        }
        state_->rate = rate;
        return {};
    }
    std::uint16_t epoch() const noexcept override { return state_->epoch; }
    float sample_rate() const noexcept override { return static_cast<float>(state_->rate.load()); }
    std::size_t backlog_bytes() const noexcept override { return state_->backlog; }
    std::vector<TrackIndex> tracks() const override { return {}; }
    std::vector<ReadRequest> plan_reads(std::uint64_t) override {
        return std::exchange(state_->wanted_reads, {});
    }
    void finish_read(std::uint32_t id, const ReadResult& result) override {
        state_->finished_reads.emplace_back(id, result);
    }

private:
    std::shared_ptr<FakeEngineState> state_;
};

// The same frequency at any rate, so the phase survives a rate change.
class SineRenderer final : public RenderSide {
public:
    static constexpr double FREQUENCY = 441.0;
    static constexpr float LEVEL = 0.5F;

    explicit SineRenderer(std::shared_ptr<FakeEngineState> state) : state_(std::move(state)) {}

    void apply_commands() noexcept override {}
    std::size_t render(std::span<float> left, std::span<float> right) noexcept override {
        const std::size_t frames = std::min({left.size(), right.size(), MAX_RENDER_FRAMES});
        const double step = FREQUENCY / state_->rate.load();
        for (std::size_t frame = 0; frame < frames; ++frame) {
            const auto sample = static_cast<float>(LEVEL * std::sin(2 * std::numbers::pi * phase_));
            left[frame] = sample;
            right[frame] = -sample;
            phase_ = std::fmod(phase_ + step, 1.0);
        }
        state_->frames_rendered += frames;
        return frames;
    }
    void add_render_time(float, std::uint32_t) noexcept override {}
    std::uint32_t sounding_voices() const noexcept override { return state_->voices; }

private:
    std::shared_ptr<FakeEngineState> state_;
    double phase_ = 0;
};

inline EngineHalves make_fake_engine(const std::shared_ptr<FakeEngineState>& state, float rate) {
    state->rate = static_cast<std::uint32_t>(rate);
    return {std::make_unique<FakeControl>(state), std::make_unique<SineRenderer>(state), nullptr};
}

}  // namespace norva::test
