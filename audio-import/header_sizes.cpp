#include "audio-import/header_sizes.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

namespace norva::audio_import {
namespace {

// Far more chunks than any real file has before its audio; a walk stops there.
constexpr int MOST_CHUNKS = 4096;
constexpr std::uint64_t MOST_32_BITS = 0xFFFF'FFFF;

enum class Order { Little, Big };

struct Chunk {
    std::array<char, 4> id{};
    std::uint64_t size = 0;
    std::uint64_t body = 0;

    [[nodiscard]] bool is(std::string_view name) const {
        return std::string_view(id.data(), id.size()) == name;
    }
    // The next chunk's header, after the pad byte of an odd size.
    [[nodiscard]] std::uint64_t next() const { return body + size + (size & 1); }
};

std::uint64_t number(const std::uint8_t* bytes, int count, Order order) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) {
        const int at = order == Order::Little ? count - 1 - i : i;
        value = value << 8 | bytes[at];
    }
    return value;
}

BytePatch patch(std::uint64_t offset, std::uint64_t value, int count, Order order) {
    BytePatch made{.offset = offset, .length = static_cast<std::uint8_t>(count)};
    for (int i = 0; i < count; ++i) {
        const int shift = 8 * (order == Order::Little ? i : count - 1 - i);
        made.bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> shift);
    }
    return made;
}

class Reader {
public:
    Reader(const platform::File& file, std::uint64_t size) : file_(file), size_(size) {}

    [[nodiscard]] std::uint64_t size() const { return size_; }

    bool read(std::uint64_t offset, std::span<std::uint8_t> into) const {
        const auto count = file_.read_at(offset, into);
        return count && *count == into.size();
    }

    std::optional<Chunk> chunk(std::uint64_t at, Order order) const {
        std::array<std::uint8_t, 8> header{};
        if (at > size_ || size_ - at < header.size() || !read(at, header)) {
            return std::nullopt;
        }
        Chunk found{.size = number(header.data() + 4, 4, order), .body = at + 8};
        std::memcpy(found.id.data(), header.data(), 4);
        return found;
    }

    // The chunk of that name, walking from `at`, or nothing when the file ends first.
    std::optional<Chunk> find(std::uint64_t at, std::string_view name, Order order) const {
        for (int walked = 0; walked < MOST_CHUNKS; ++walked) {
            const auto found = chunk(at, order);
            if (!found || found->is(name)) {
                return found;
            }
            at = found->next();
        }
        return std::nullopt;
    }

    // Whether whole chunks with names of printable characters fill the file from `at` to its
    // end, as they do after an empty data chunk and never where audio lies.
    [[nodiscard]] bool chunks_to_end(std::uint64_t at, Order order) const {
        for (int walked = 0; walked < MOST_CHUNKS; ++walked) {
            const auto found = chunk(at, order);
            if (!found ||
                !std::ranges::all_of(found->id, [](char c) { return c >= 0x20 && c < 0x7F; })) {
                return false;
            }
            // A writer may leave out the pad byte of the last chunk.
            if (found->body + found->size == size_ || found->next() == size_) {
                return true;
            }
            if (found->next() > size_) {
                return false;
            }
            at = found->next();
        }
        return false;
    }

private:
    const platform::File& file_;
    std::uint64_t size_;
};

// An extensible format names the bits that its samples use beside the width of their containers:
// 24 valid bits in 32-bit containers, as 24-bit converters and drivers write them, hold the value
// in the top 24 bits. The library takes the valid bits for the width and reads such samples as
// packed 24-bit ones, which is noise: it is given the containers' width instead, and the padding
// below the value reads as the zeros it holds.
void container_width(const Reader& file, std::uint64_t at, HeaderSizes& sizes) {
    constexpr std::uint16_t EXTENSIBLE = 0xFFFE;
    constexpr std::uint16_t PCM = 1;
    constexpr std::size_t EXTENSIBLE_BYTES = 26;
    const auto format = file.find(at, "fmt ", Order::Little);
    std::array<std::uint8_t, EXTENSIBLE_BYTES> body{};
    if (!format || format->size < 40 || !file.read(format->body, body) ||
        number(body.data(), 2, Order::Little) != EXTENSIBLE ||
        number(body.data() + 24, 2, Order::Little) != PCM) {
        return;
    }
    const std::uint64_t width = number(body.data() + 14, 2, Order::Little);
    const std::uint64_t valid = number(body.data() + 18, 2, Order::Little);
    if (width % 8 == 0 && valid > 0 && valid < width) {
        sizes.patches.push_back(patch(format->body + 18, width, 2, Order::Little));
    }
}

// RIFF: a data size of 0 reads to the end already; it only needs telling apart from an empty one.
HeaderSizes riff(const Reader& file) {
    HeaderSizes sizes;
    container_width(file, 12, sizes);
    const auto data = file.find(12, "data", Order::Little);
    if (data && (data->size == 0 || data->size == MOST_32_BITS)) {
        sizes.empty_data = file.chunks_to_end(data->body, Order::Little);
    }
    return sizes;
}

// RF64 keeps its sizes in the "ds64" chunk that comes first; a data size of 0 there reads as none.
HeaderSizes rf64(const Reader& file) {
    HeaderSizes sizes;
    const auto ds64 = file.chunk(12, Order::Little);
    std::array<std::uint8_t, 16> held{};
    if (!ds64 || !ds64->is("ds64") || ds64->size < held.size() || !file.read(ds64->body, held)) {
        return sizes;
    }
    container_width(file, ds64->next(), sizes);
    const auto data = file.find(ds64->next(), "data", Order::Little);
    if (!data || number(held.data() + 8, 8, Order::Little) != 0) {
        return sizes;
    }
    if (file.chunks_to_end(data->body, Order::Little)) {
        sizes.empty_data = true;
        return sizes;
    }
    if (number(held.data(), 8, Order::Little) == 0) {
        sizes.patches.push_back(patch(ds64->body, file.size() - 8, 8, Order::Little));
    }
    sizes.patches.push_back(patch(ds64->body + 8, file.size() - data->body, 8, Order::Little));
    return sizes;
}

// AIFF counts on its FORM and SSND sizes, and refuses a file where they are 0.
HeaderSizes aiff(const Reader& file, std::uint64_t form_size) {
    HeaderSizes sizes;
    if (form_size == 0) {
        sizes.patches.push_back(patch(4, std::min(file.size() - 8, MOST_32_BITS), 4, Order::Big));
    }
    const auto sound = file.find(12, "SSND", Order::Big);
    if (sound && sound->size == 0) {
        sizes.patches.push_back(patch(
            sound->body - 4, std::min(file.size() - sound->body, MOST_32_BITS), 4, Order::Big));
    }
    return sizes;
}

}  // namespace

HeaderSizes unsized_headers(const platform::File& file, std::uint64_t file_size) {
    const Reader reader(file, file_size);
    std::array<std::uint8_t, 12> head{};
    if (!reader.read(0, head)) {
        return {};
    }
    const std::string_view kind(reinterpret_cast<const char*>(head.data()), 4);
    const std::string_view form(reinterpret_cast<const char*>(head.data() + 8), 4);
    if (kind == "RIFF" && form == "WAVE") {
        return riff(reader);
    }
    if ((kind == "RF64" || kind == "BW64") && form == "WAVE") {
        return rf64(reader);
    }
    if (kind == "FORM" && (form == "AIFF" || form == "AIFC")) {
        return aiff(reader, number(head.data() + 4, 4, Order::Big));
    }
    return {};
}

void apply_patches(const std::vector<BytePatch>& patches, std::uint64_t offset,
                   std::span<std::uint8_t> buffer) {
    const std::uint64_t end = offset + buffer.size();
    for (const BytePatch& change : patches) {
        for (std::uint64_t i = 0; i < change.length; ++i) {
            const std::uint64_t at = change.offset + i;
            if (at >= offset && at < end) {
                buffer[at - offset] = change.bytes[i];
            }
        }
    }
}

}  // namespace norva::audio_import
