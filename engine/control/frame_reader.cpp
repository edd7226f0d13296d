// The frame reader: checks every frame of a buffer in order, decodes it, holds it against the
// limits and the epoch, and routes it: live notes onto their own ring, everything else through the
// apply into the command queue. One damaged or refused message is skipped and counted; a broken
// stream, exhausted memory or a full queue stops the read at a known frame. Control side only.
#include <limits>

#include "base/overloaded.hpp"
#include "engine/control/apply.hpp"
#include "engine/control/inbox.hpp"
#include "engine/msg/decoder.hpp"
#include "engine/msg/frame.hpp"
#include "engine/msg/limit_check.hpp"

namespace norva {

namespace {

std::optional<LiveEvent> live_event(const EngineMessage& message, std::uint16_t epoch) {
    return std::visit(Overloaded{
                          [&](const msg::NoteOn& m) -> std::optional<LiveEvent> {
                              return LiveEvent{.kind = LiveEvent::Kind::NoteOn,
                                               .note = m.note,
                                               .velocity = m.velocity,
                                               .track = m.track,
                                               .frame = m.frame,
                                               .epoch = epoch};
                          },
                          [&](const msg::NoteOff& m) -> std::optional<LiveEvent> {
                              return LiveEvent{.kind = LiveEvent::Kind::NoteOff,
                                               .note = m.note,
                                               .track = m.track,
                                               .frame = m.frame,
                                               .epoch = epoch};
                          },
                          [&](const msg::AllNotesOff& m) -> std::optional<LiveEvent> {
                              return LiveEvent{.kind = LiveEvent::Kind::AllNotesOff,
                                               .track = m.track,
                                               .epoch = epoch};
                          },
                          [](const auto&) -> std::optional<LiveEvent> { return std::nullopt; },
                      },
                      message);
}

}  // namespace

Result<void, StreamError> EngineInbox::read_frames(ByteView bytes) {
    std::size_t position = 0;
    const auto stop = [&](CodecError cause) -> Result<void, StreamError> {
        return fail(StreamError{std::move(cause), position});
    };
    ApplyContext context{song_, staging_, sources_, audio_config_, skipped_frames_, epoch_};

    while (position < bytes.size()) {
        const ByteView rest = bytes.subspan(position);
        auto header = codec::read_header(rest);
        if (!header) {
            return stop(std::move(header).error());
        }
        const std::size_t next =
            position > std::numeric_limits<std::size_t>::max() - header->padded_bytes()
                ? std::numeric_limits<std::size_t>::max()
                : position + header->padded_bytes();
        if (!codec::known_kind(header->kind) || !header->fits_epoch(epoch_)) {
            count_skipped(skipped_frames_);
            position = next;
            continue;
        }
        if (rest.size() < header->unpadded_bytes()) {
            return stop(CodecError::Truncated{.needed = header->unpadded_bytes(),
                                              .available = rest.size()});
        }

        const ByteView payload = rest.subspan(FRAME_HEADER_BYTES, header->payload_length);
        auto decoded = codec::decode_payload(header->epoch, header->kind, payload);
        Result<void, CodecError> outcome{};
        if (!decoded) {
            outcome = fail(std::move(decoded).error());
        } else if (auto limits = codec::check_limits(*decoded); !limits) {
            outcome = std::move(limits);
        } else if (auto live = live_event(*decoded, epoch_)) {
            live_.push(*live);
        } else {
            queue_.flush();
            if (queue_.pending() >= CommandQueue::PENDING_LIMIT) {
                return stop(CodecError::EngineBusy{});
            }
            auto applied = apply_message(context, std::move(*decoded));
            if (!applied) {
                outcome = fail(std::move(applied).error());
            } else if (*applied) {
                queue_.push(std::move(**applied));
            }
        }
        if (!outcome) {
            if (outcome.error().stops_reading()) {
                return stop(std::move(outcome).error());
            }
            count_skipped(skipped_frames_);
            count_skipped(rejected_frames_);
        }
        position = next;
    }
    return {};
}

}  // namespace norva
