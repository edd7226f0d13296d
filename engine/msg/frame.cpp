// Reads and writes frame headers.
// Pure functions, for any thread.
#include "engine/msg/frame.hpp"

#include "engine/msg/message.hpp"

namespace norva {
namespace {

constexpr std::uint8_t FRAME_VERSION = 1;

// Byte offsets within the header.
constexpr std::size_t VERSION_AT = 0;
constexpr std::size_t RESERVED_BYTE_AT = 1;
constexpr std::size_t KIND_AT = 2;
constexpr std::size_t EPOCH_AT = 4;
constexpr std::size_t RESERVED_WORD_AT = 6;
constexpr std::size_t PAYLOAD_LENGTH_AT = 8;
constexpr std::size_t INDEX_AT = 12;

}  // namespace

bool FrameHeader::is_reset() const noexcept {
    return kind == msg::Reset::KIND;
}

bool FrameHeader::fits_epoch(std::uint16_t current) const noexcept {
    return is_reset() ? codec::is_newer_epoch(epoch, current) : epoch == current;
}

namespace codec {

Result<FrameHeader, CodecError> read_header(ByteView bytes) {
    if (bytes.size() < FRAME_HEADER_BYTES) {
        return fail(CodecError::Truncated{.needed = FRAME_HEADER_BYTES, .available = bytes.size()});
    }
    if (bytes[VERSION_AT] != FRAME_VERSION) {
        return fail(CodecError::UnsupportedVersion{bytes[VERSION_AT]});
    }
    if (bytes[RESERVED_BYTE_AT] != 0 || load_le<std::uint16_t>(bytes, RESERVED_WORD_AT) != 0) {
        return fail(CodecError::Corrupt{});
    }

    const FrameHeader header{
        .kind = load_le<std::uint16_t>(bytes, KIND_AT),
        .epoch = load_le<std::uint16_t>(bytes, EPOCH_AT),
        .payload_length = load_le<std::uint32_t>(bytes, PAYLOAD_LENGTH_AT),
        .index = load_le<std::uint32_t>(bytes, INDEX_AT),
    };
    if (header.payload_length > MAX_PAYLOAD_BYTES) {
        return fail(CodecError::TooLarge{header.payload_length});
    }
    return header;
}

void write_header(const FrameHeader& header, std::span<std::uint8_t, FRAME_HEADER_BYTES> bytes) {
    std::ranges::fill(bytes, 0);
    bytes[VERSION_AT] = FRAME_VERSION;
    store_le(bytes, KIND_AT, header.kind);
    store_le(bytes, EPOCH_AT, header.epoch);
    store_le(bytes, PAYLOAD_LENGTH_AT, header.payload_length);
    store_le(bytes, INDEX_AT, header.index);
}

}  // namespace codec
}  // namespace norva
