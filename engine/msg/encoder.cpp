// Writes payloads field by field along their layouts, and proves each by decoding it again.
// Runs on any thread.
#include "engine/msg/encoder.hpp"

#include "base/saturating.hpp"
#include "engine/msg/decoder.hpp"
#include "engine/msg/frame.hpp"
#include "engine/msg/payload_layout.hpp"

namespace norva::codec {
namespace {

class PayloadWriter {
public:
    explicit PayloadWriter(Bytes& output) : output_(output) {}

    template <class... Fields>
    void operator()(const Fields&... fields) {
        (write(fields), ...);
    }

private:
    template <class Value>
    void write(const Value& value) {
        if constexpr (std::is_class_v<Value>) {
            layout(*this, value);
        } else if constexpr (std::is_enum_v<Value>) {
            append_le(output_, static_cast<std::underlying_type_t<Value>>(value));
        } else {
            append_le(output_, value);
        }
    }

    void write(const ContentHash& hash) { append_bytes(output_, hash); }

    void write(const LaneTarget& target) {
        const LaneTarget normalized = target.normalized();
        layout(*this, normalized);
    }

    // An off loop goes out without its ends.
    void write(const msg::SetLoop& loop) { (*this)(loop.on, loop.on ? loop.range : TickRange{}); }

    template <class Value>
    void write(const std::optional<Value>& optional) {
        (*this)(optional.has_value(), optional.value_or(Value{}));
    }

    template <class Entry>
    void write(const std::vector<Entry>& list) {
        (*this)(saturating_cast<std::uint32_t>(list.size()), Trailing{list});
    }

    template <class Entry>
    void write(const Trailing<const std::vector<Entry>>& list) {
        for (const Entry& entry : list.field) {
            write(entry);
        }
    }

    template <class Value>
    void write(const Trailing<const std::optional<Value>>& optional) {
        if (optional.field) {
            write(*optional.field);
        }
    }

    Bytes& output_;
};

Result<void, CodecError> append_frame(Bytes& output, const EngineMessage& message,
                                      std::uint16_t epoch, std::uint32_t index) {
    const std::size_t start = output.size();
    output.resize(start + FRAME_HEADER_BYTES);
    std::visit(PayloadWriter(output), message);

    const ByteView payload = ByteView(output).subspan(start + FRAME_HEADER_BYTES);
    const auto* reset = std::get_if<msg::Reset>(&message);
    const FrameHeader header{
        .kind = std::visit([]<class Message>(const Message&) { return Message::KIND; }, message),
        .epoch = reset != nullptr ? reset->epoch : epoch,
        .payload_length = saturating_cast<std::uint32_t>(payload.size()),
        .index = index,
    };
    if (header.payload_length > MAX_PAYLOAD_BYTES) {
        return fail(CodecError::TooLarge{header.payload_length});
    }
    NORVA_TRY(decode_payload(header.epoch, header.kind, payload));

    write_header(header, std::span(output).subspan(start).first<FRAME_HEADER_BYTES>());
    output.resize(start + header.padded_bytes());
    return {};
}

}  // namespace

Result<Bytes, CodecError> encode_batch(std::uint16_t epoch,
                                       std::span<const EngineMessage> messages) {
    Bytes output;
    std::uint32_t index = 0;
    for (const EngineMessage& message : messages) {
        NORVA_TRY(append_frame(output, message, epoch, index++));
    }
    return output;
}

}  // namespace norva::codec
