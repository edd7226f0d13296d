// The WAV and AIFF walks, and the sample decoding shared by chunk and stream reads.
#include "engine/audio_source/layout.hpp"

#include <bit>
#include <cstring>
#include <string_view>

namespace norva::layout {

namespace {

bool has_id(ByteView bytes, std::uint64_t at, std::string_view id) {
    return at + 4 <= bytes.size() && std::memcmp(bytes.data() + at, id.data(), 4) == 0;
}

std::uint32_t le32(ByteView b, std::uint64_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}
std::uint16_t le16(ByteView b, std::uint64_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::uint32_t be32(ByteView b, std::uint64_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
           std::uint32_t{b[at + 2]} << 8 | std::uint32_t{b[at + 3]};
}
std::uint16_t be16(ByteView b, std::uint64_t at) {
    return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

float clean(float value) noexcept {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    const auto exponent = (bits >> 23) & 0xFF;
    return exponent == 0 || exponent == 0xFF ? 0.0F : value;
}

SourceLayout wav(ByteView b, std::uint64_t file_size) {
    const std::uint64_t n = b.size();
    if (n < 20) {
        return {};
    }
    SourceLayout format;
    bool have_format = false;
    std::uint64_t header = 12;
    while (header + 8 <= n) {
        const std::uint64_t size = le32(b, header + 4);
        const std::uint64_t body = header + 8;
        if (has_id(b, header, "fmt ")) {
            if (body + 16 > n) {
                return {};
            }
            std::uint16_t tag = le16(b, body);
            const std::uint16_t channels = le16(b, body + 2);
            const std::uint32_t rate = le32(b, body + 4);
            const std::uint16_t align = le16(b, body + 12);
            const std::uint16_t bits = le16(b, body + 14);
            if (tag == 0xFFFE) {
                // Every field of the extension must lie inside what was read.
                if (size < 40 || body + 26 > n || le16(b, body + 18) != bits) {
                    return {};
                }
                tag = le16(b, body + 24);
            }
            SourceLayout next{.sample_rate = rate, .channels = channels};
            if (tag == 1 && (bits == 16 || bits == 24 || bits == 32)) {
                next.encoding = SampleEncoding::IntLittle;
                next.width = static_cast<std::uint8_t>(bits / 8);
            } else if (tag == 3 && bits == 32) {
                next.encoding = SampleEncoding::Float;
                next.width = 0;
            } else {
                return {};
            }
            if (channels == 0 || align != next.frame_bytes()) {
                return {};
            }
            format = next;
            have_format = true;
        } else if (has_id(b, header, "data")) {
            if (!have_format || body > file_size) {
                return {};
            }
            format.data_offset = body;
            format.frames = std::min(size, file_size - body) / format.frame_bytes();
            return format;
        }
        header = body + size + (size & 1);
    }
    return {};
}

// An 80-bit extended rate; only whole rates of at most 32 bits are taken.
bool whole_rate(ByteView b, std::uint64_t at, std::uint32_t& rate) {
    const std::uint16_t sign_exponent = be16(b, at);
    if ((sign_exponent & 0x8000) != 0) {
        return false;
    }
    const int shift = static_cast<int>(sign_exponent & 0x7FFF) - 16383;
    if (shift < 0 || shift > 31) {
        return false;
    }
    const std::uint64_t mantissa = std::uint64_t{be32(b, at + 2)} << 32 | be32(b, at + 6);
    const int drop = 63 - shift;
    if ((mantissa & ((std::uint64_t{1} << drop) - 1)) != 0) {
        return false;
    }
    rate = static_cast<std::uint32_t>(mantissa >> drop);
    return true;
}

SourceLayout aiff(ByteView b, std::uint64_t file_size, bool compressed) {
    const std::uint64_t n = b.size();
    if (n < 20) {
        return {};
    }
    SourceLayout format;
    std::uint64_t comm_frames = 0;
    bool have_format = false;
    std::uint64_t header = 12;
    while (header + 8 <= n) {
        const std::uint64_t size = be32(b, header + 4);
        const std::uint64_t body = header + 8;
        if (has_id(b, header, "COMM")) {
            if (body + 18 > n) {
                return {};
            }
            SourceLayout next{.channels = be16(b, body)};
            const std::uint32_t frames = be32(b, body + 2);
            const std::uint16_t bits = be16(b, body + 6);
            if (!whole_rate(b, body + 8, next.sample_rate)) {
                return {};
            }
            std::string_view compression = "NONE";
            if (compressed) {
                if (body + 22 > n) {
                    return {};
                }
                compression =
                    std::string_view(reinterpret_cast<const char*>(b.data() + body + 18), 4);
            }
            if ((bits == 16 || bits == 24 || bits == 32) &&
                (compression == "NONE" || compression == "sowt")) {
                next.encoding =
                    compression == "NONE" ? SampleEncoding::IntBig : SampleEncoding::IntLittle;
                next.width = static_cast<std::uint8_t>(bits / 8);
            } else if (bits == 32 && (compression == "fl32" || compression == "FL32")) {
                next.encoding = SampleEncoding::Float;
                next.width = 1;
            } else {
                return {};
            }
            if (next.channels == 0) {
                return {};
            }
            format = next;
            comm_frames = frames;
            have_format = true;
        } else if (has_id(b, header, "SSND")) {
            if (!have_format || body + 4 > n) {
                return {};
            }
            const std::uint64_t offset = body + 8 + be32(b, body);
            const std::uint64_t end = std::min(body + size, file_size);
            if (offset > end) {
                return {};
            }
            format.data_offset = offset;
            format.frames = std::min((end - offset) / format.frame_bytes(), comm_frames);
            return format;
        }
        header = body + size + (size & 1);
    }
    return {};
}

}  // namespace

SourceLayout probe(ByteView head, std::uint64_t file_size) noexcept {
    if (head.size() >= 12 && has_id(head, 0, "RIFF") && has_id(head, 8, "WAVE")) {
        return wav(head, file_size);
    }
    if (head.size() >= 12 && has_id(head, 0, "FORM") && has_id(head, 8, "AIFF")) {
        return aiff(head, file_size, false);
    }
    if (head.size() >= 12 && has_id(head, 0, "FORM") && has_id(head, 8, "AIFC")) {
        return aiff(head, file_size, true);
    }
    return {};
}

float decode_sample(SampleEncoding encoding, std::uint8_t width, const std::uint8_t* p) noexcept {
    if (encoding == SampleEncoding::Float) {
        std::uint32_t bits = width == 1 ? (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
                                           std::uint32_t{p[2]} << 8 | p[3])
                                        : (std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 |
                                           std::uint32_t{p[1]} << 8 | p[0]);
        return clean(std::bit_cast<float>(bits));
    }
    const bool big = encoding == SampleEncoding::IntBig;
    std::uint32_t raw = 0;
    for (std::uint8_t i = 0; i < width; ++i) {
        const std::uint8_t byte = big ? p[i] : p[width - 1 - i];
        raw = raw << 8 | byte;
    }
    switch (width) {
        case 2:
            return clean(static_cast<float>(static_cast<std::int16_t>(raw)) * 0x1p-15F);
        case 3: {
            const auto value = static_cast<std::int32_t>(raw << 8) >> 8;
            return clean(static_cast<float>(value) * 0x1p-23F);
        }
        case 4:
            return clean(
                static_cast<float>(static_cast<double>(static_cast<std::int32_t>(raw)) * 0x1p-31));
        default:
            return 0.0F;
    }
}

float decode_cached(const std::uint8_t* p) noexcept {
    return decode_sample(SampleEncoding::Float, 0, p);
}

}  // namespace norva::layout
