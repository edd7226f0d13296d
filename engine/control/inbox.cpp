// The inbox's intake and byte backlog, its refresh of the shared counters, and its construction.
// Control side only, under the inbox's owner.
#include "engine/control/inbox.hpp"

#include <algorithm>
#include <limits>

#include "base/saturating.hpp"
#include "engine/msg/decoder.hpp"
#include "engine/msg/frame.hpp"
#include "engine/status/spectrum.hpp"

namespace norva {

Result<std::unique_ptr<EngineInbox>, CodecError> EngineInbox::create(float sample_rate,
                                                                     ControlSideLinks links) {
    NORVA_TRY_ASSIGN(auto analysis, SpectrumAnalysis::create());
    return or_out_of_memory(
        [&]() -> Result<std::unique_ptr<EngineInbox>, CodecError> {
            return std::unique_ptr<EngineInbox>(
                new EngineInbox(sample_rate, std::move(links), std::move(analysis)));
        },
        sizeof(EngineInbox));
}

EngineInbox::EngineInbox(float sample_rate, ControlSideLinks links,
                         std::unique_ptr<SpectrumAnalysis> analysis)
    : queue_(std::move(links.commands), std::move(links.retired), std::move(links.removed)),
      live_(std::move(links.live), std::move(links.live_overflow)),
      counters_(std::move(links.counters)),
      scope_(std::move(links.scope)),
      spectra_(std::move(links.spectra)),
      analysis_(std::move(analysis)),
      sources_(std::move(links.demands), std::move(links.source_status)),
      audio_config_{.max_block_frames = 2048, .sample_rate = sample_rate} {
    refresh();
}

EngineInbox::~EngineInbox() = default;

void EngineInbox::push_command(RtCommand command) {
    queue_.push(std::move(command));
}

void EngineInbox::flush() {
    queue_.flush();
}

void EngineInbox::refresh() noexcept {
    if (counters_) {
        counters_->epoch.store(epoch_, std::memory_order_relaxed);
        counters_->skipped_frames.store(skipped_frames_, std::memory_order_relaxed);
        counters_->live_overflow.store(live_.dropped(), std::memory_order_relaxed);
    }
    if (analysis_ && scope_ && spectra_) {
        analysis_->run(*scope_, *spectra_);
    }
}

Result<void, StreamError> EngineInbox::read_and_refresh(ByteView bytes) {
    auto read = read_frames(bytes);
    queue_.flush();
    refresh();
    return read;
}

bool EngineInbox::opens_with_acceptable_reset(ByteView bytes) const {
    auto header = codec::read_header(bytes);
    if (!header || !header->is_reset() || !header->fits_epoch(epoch_) ||
        bytes.size() < header->unpadded_bytes()) {
        return false;
    }
    const ByteView payload = bytes.subspan(FRAME_HEADER_BYTES, header->payload_length);
    return codec::decode_payload(header->epoch, header->kind, payload).has_value();
}

Result<void, StreamError> EngineInbox::feed(ByteView bytes) {
    if (bytes.empty()) {
        return {};
    }
    // A new song makes whatever waits for the old one pointless; but only a reset that the reader
    // will take may throw it away.
    if (!backlog_.empty() && opens_with_acceptable_reset(bytes)) {
        discard_backlog();
    }
    if (backlog_.empty()) {
        auto read = read_and_refresh(bytes);
        if (read || !read.error().cause.is<CodecError::EngineBusy>()) {
            return read;
        }
        const std::size_t at = std::min(read.error().offset, bytes.size());
        if (auto queued = queue_bytes(bytes.subspan(at)); !queued) {
            return fail(StreamError{std::move(queued).error(), at});
        }
        return {};
    }
    const std::size_t front = backlog_.front().data.size() - backlog_.front().consumed;
    if (saturating_add(backlog_bytes_ - front, bytes.size()) > BACKLOG_LIMIT) {
        return fail(StreamError{CodecError::EngineBusy{}, 0});
    }
    if (auto queued = queue_bytes(bytes); !queued) {
        return fail(StreamError{std::move(queued).error(), 0});
    }
    return drain_backlog();
}

Result<void, CodecError> EngineInbox::queue_bytes(ByteView bytes) {
    if (bytes.empty()) {
        return {};
    }
    // The copy fails with its own size, the queue's growth with the size of one entry.
    constexpr std::uint64_t ENTRY_BYTES = 32;
    const auto copied = [&]() -> Result<std::vector<std::uint8_t>, CodecError> {
        return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    };
    NORVA_TRY_ASSIGN(auto copy, or_out_of_memory(copied, bytes.size()));
    return or_out_of_memory(
        [&]() -> Result<void, CodecError> {
            backlog_.push_back({std::move(copy), 0});
            backlog_bytes_ += bytes.size();
            return {};
        },
        ENTRY_BYTES);
}

Result<void, StreamError> EngineInbox::drain_backlog() {
    std::optional<StreamError> first;
    while (!backlog_.empty()) {
        BacklogEntry& entry = backlog_.front();
        const std::size_t consumed = entry.consumed;
        const ByteView rest = ByteView(entry.data).subspan(consumed);
        auto read = read_and_refresh(rest);
        if (!read && read.error().cause.is<CodecError::EngineBusy>()) {
            const std::size_t at = std::min(read.error().offset, rest.size());
            entry.consumed += at;
            backlog_bytes_ -= at;
            break;
        }
        backlog_bytes_ -= rest.size();
        backlog_.pop_front();
        if (!read && !first) {
            // The offset stays the one within the buffer as it was fed.
            first = StreamError{read.error().cause, consumed + read.error().offset};
        }
    }
    if (first) {
        return fail(std::move(*first));
    }
    return {};
}

Result<void, StreamError> EngineInbox::upkeep() {
    queue_.flush();
    live_.settle(epoch_);
    refresh();
    return drain_backlog();
}

void EngineInbox::discard_backlog() noexcept {
    backlog_.clear();
    backlog_bytes_ = 0;
}

void EngineInbox::move_source_commands() {
    constexpr std::size_t MOST_WAITING = 64;
    while (sources_.has_commands() && queue_.pending() <= MOST_WAITING) {
        queue_.push(sources_.take_command());
    }
}

std::vector<TrackIndex> EngineInbox::tracks() const {
    std::vector<TrackIndex> present;
    for (std::size_t i = 0; i < song_.tracks.size(); ++i) {
        if (song_.tracks[i]) {
            present.push_back(static_cast<TrackIndex>(i));
        }
    }
    return present;
}

}  // namespace norva

namespace norva {

std::vector<ReadRequest> EngineInbox::plan_reads(std::uint64_t now_ms) {
    queue_.flush();
    sources_.update(now_ms);
    move_source_commands();
    return sources_.take_reads();
}

void EngineInbox::finish_read(std::uint32_t request_id, const ReadResult& result) {
    if (const auto* data = std::get_if<ReadData>(&result)) {
        sources_.complete_read(request_id, data->bytes, data->file_length);
    } else {
        sources_.fail_read(request_id, std::get<ReadFailure>(result));
    }
    move_source_commands();
}

}  // namespace norva
