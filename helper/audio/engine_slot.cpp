#include "helper/audio/engine_slot.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/log.hpp"
#include "base/saturating.hpp"
#include "base/text.hpp"

namespace norva {
namespace {

std::uint64_t next_engine_id() {
    static std::atomic<std::uint64_t> counter = 1;
    return counter.fetch_add(1);
}

}  // namespace

LiveEngine::LiveEngine(std::unique_ptr<EngineControl> control)
    : control_(std::move(control)), epoch_(control_->epoch()) {}

void LiveEngine::raise_epoch(std::uint16_t epoch) noexcept {
    if (epoch_is_newer(epoch, epoch_)) {
        epoch_ = epoch;
    }
}

void LiveEngine::follow_inbox_epoch() noexcept {
    if (control_->backlog_bytes() == 0) {
        epoch_ = control_->epoch();
    }
}

StreamRefusal LiveEngine::log_refusal(const StreamError& error) {
    raise_epoch(control_->epoch());
    log_line(concat("the engine refused a stream: ", to_string(error)));
    constexpr std::size_t LARGEST_AT = std::numeric_limits<std::uint32_t>::max();
    return {
        .code = static_cast<std::int32_t>(~error.cause.code()),
        .at = static_cast<std::uint32_t>(std::min(error.offset, LARGEST_AT)),
        .epoch = epoch_,
    };
}

void LiveEngine::note_refusal(const StreamError& error) {
    const StreamRefusal refusal = log_refusal(error);
    if (!refusal_) {
        refusal_ = refusal;
    }
}

std::optional<StreamRefusal> LiveEngine::take_refusal() noexcept {
    return std::exchange(refusal_, std::nullopt);
}

void LiveEngine::start_afresh() noexcept {
    control_->discard_backlog();
    refusal_.reset();
    epoch_ = control_->epoch();
}

void LiveEngine::count_message() noexcept {
    messages_received_ = saturating_add(messages_received_, std::uint64_t{1});
}

std::uint64_t EngineSlot::install(LiveEngine engine, float output_rate) {
    const std::uint64_t id = next_engine_id();
    std::optional<LiveEngine> replaced;
    {
        const std::scoped_lock lock(mutex_);
        replaced = std::exchange(engine_, std::move(engine));
        engine_id_ = id;
        output_rate_ = output_rate;
    }
    return id;
}

void EngineSlot::clear() {
    std::optional<LiveEngine> removed;
    const std::scoped_lock lock(mutex_);
    removed.swap(engine_);
}

std::optional<StreamRefusal> EngineSlot::take_refusal() {
    const std::scoped_lock lock(mutex_);
    return engine_ ? engine_->take_refusal() : std::nullopt;
}

void OutputStatus::set_engine_status(std::shared_ptr<const StatusReport> status) {
    const std::scoped_lock lock(mutex_);
    engine_status_ = std::move(status);
}

std::shared_ptr<const StatusReport> OutputStatus::engine_status() const {
    const std::scoped_lock lock(mutex_);
    return engine_status_;
}

void OutputStatus::zero_figures() noexcept {
    voices = 0;
    buffer_frames = 0;
    latency_us = 0;
}

void OutputStatus::clear() noexcept {
    std::shared_ptr<const StatusReport> dropped;
    {
        const std::scoped_lock lock(mutex_);
        dropped.swap(engine_status_);
    }
    zero_figures();
}

std::optional<double> OutputStatus::estimated_latency_ms(float output_rate) const noexcept {
    const std::uint32_t frames = buffer_frames;
    if (frames == 0 || !(output_rate > 0)) {
        return std::nullopt;
    }
    return frames * 1000.0 / output_rate + latency_us / 1000.0;
}

}  // namespace norva
