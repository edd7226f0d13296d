// An engine control side for the server's tests: it keeps every buffer it is fed, moves its epoch
// on a fed reset, and refuses what it is told to refuse.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "engine/msg/frame.hpp"
#include "helper/audio/engine_slot.hpp"

namespace norva::test {

struct InboxRecord {
    std::vector<Bytes> fed;
    std::uint16_t epoch = 1;
    std::size_t backlog = 0;
    std::vector<TrackIndex> tracks;
    std::optional<StreamError> refusal;  // Returned by the next feed.
    bool discarded = false;
};

class RecordingInbox final : public EngineControl {
public:
    explicit RecordingInbox(std::shared_ptr<InboxRecord> record) : record_(std::move(record)) {}

    Result<void, StreamError> feed(ByteView bytes) override {
        record_->fed.emplace_back(bytes.begin(), bytes.end());
        if (auto refusal = std::exchange(record_->refusal, std::nullopt)) {
            return fail(*refusal);
        }
        if (auto header = codec::read_header(bytes); header && header->is_reset()) {
            record_->epoch = header->epoch;
        }
        return {};
    }
    Result<void, StreamError> upkeep() override { return {}; }
    void discard_backlog() noexcept override {
        record_->backlog = 0;
        record_->discarded = true;
    }
    Result<void, CodecError> change_rate(std::uint32_t) override { return {}; }
    std::uint16_t epoch() const noexcept override { return record_->epoch; }
    float sample_rate() const noexcept override { return 48000; }
    std::size_t backlog_bytes() const noexcept override { return record_->backlog; }
    std::vector<TrackIndex> tracks() const override { return record_->tracks; }
    std::vector<ReadRequest> plan_reads(std::uint64_t) override { return {}; }
    void finish_read(std::uint32_t, const ReadResult&) override {}

private:
    std::shared_ptr<InboxRecord> record_;
};

// A slot holding a recording inbox; the id it was installed under.
inline std::uint64_t install_recording_engine(EngineSlot& slot,
                                              const std::shared_ptr<InboxRecord>& record) {
    return slot.install(LiveEngine(std::make_unique<RecordingInbox>(record)), 48000);
}

}  // namespace norva::test
