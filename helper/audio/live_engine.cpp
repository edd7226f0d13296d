// The live engine behind the helper's seams: its inbox as the control side, its renderer as the
// audio side.

#include <algorithm>

#include "engine/engine.hpp"
#include "engine/render/renderer.hpp"
#include "helper/audio/live_engine.hpp"

namespace norva {
namespace {

class InboxControl final : public EngineControl {
public:
    explicit InboxControl(std::unique_ptr<EngineInbox> inbox) : inbox_(std::move(inbox)) {}

    Result<void, StreamError> feed(ByteView bytes) override { return inbox_->feed(bytes); }
    Result<void, StreamError> upkeep() override { return inbox_->upkeep(); }
    void discard_backlog() noexcept override { inbox_->discard_backlog(); }
    void flush() override { inbox_->flush(); }
    Result<void, CodecError> change_rate(std::uint32_t sample_rate) override {
        return inbox_->change_rate(sample_rate);
    }
    std::uint16_t epoch() const noexcept override { return inbox_->epoch(); }
    float sample_rate() const noexcept override { return inbox_->sample_rate(); }
    std::size_t backlog_bytes() const noexcept override { return inbox_->backlog_bytes(); }
    std::vector<TrackIndex> tracks() const override { return inbox_->tracks(); }
    std::vector<ReadRequest> plan_reads(std::uint64_t now_ms) override {
        return inbox_->plan_reads(now_ms);
    }
    void finish_read(std::uint32_t request_id, const ReadResult& result) override {
        inbox_->finish_read(request_id, result);
    }

private:
    std::unique_ptr<EngineInbox> inbox_;
};

class RendererSide final : public RenderSide {
public:
    explicit RendererSide(std::unique_ptr<Renderer> renderer) : renderer_(std::move(renderer)) {}

    void apply_commands() noexcept override { renderer_->apply_commands(); }

    std::size_t render(std::span<float> left, std::span<float> right) noexcept override {
        const std::size_t rendered = renderer_->render(std::min(left.size(), right.size()));
        std::copy_n(renderer_->left().begin(), rendered, left.begin());
        std::copy_n(renderer_->right().begin(), rendered, right.begin());
        return rendered;
    }

    void add_render_time(float seconds, std::uint32_t frames) noexcept override {
        renderer_->add_load(seconds, frames);
    }

    std::uint32_t sounding_voices() const noexcept override { return renderer_->sounding_voices(); }

private:
    std::unique_ptr<Renderer> renderer_;
};

}  // namespace

EngineFactory live_engine_factory() {
    return [](float sample_rate) -> Result<EngineHalves, CodecError> {
        NORVA_TRY_ASSIGN(Engine engine, Engine::create(sample_rate));
        return EngineHalves{
            .control = std::make_unique<InboxControl>(std::move(engine.inbox)),
            .renderer = std::make_unique<RendererSide>(std::move(engine.renderer)),
            .status = std::move(engine.status),
        };
    };
}

}  // namespace norva
