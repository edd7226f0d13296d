#include "audio-import/ogg_timeline.hpp"

extern "C" {
#include <libavutil/crc.h>
}

#include <algorithm>
#include <array>

namespace norva::audio_import {
namespace {

constexpr std::size_t HEADER_BYTES = 27;
constexpr std::size_t MOST_PAGE_BYTES = HEADER_BYTES + 255 + 255 * 255;
constexpr std::size_t WINDOW_BYTES = std::size_t{1} << 20;
constexpr std::uint8_t CONTINUED = 1;
constexpr std::uint8_t FIRST = 2;
constexpr std::int64_t NO_GRANULE = -1;
// The demuxer skips what it cannot place, so its next packet lies at most this many of ours
// ahead: the headers, or a packet that a missing page cut.
constexpr std::size_t MATCH_AHEAD = 64;

std::uint32_t little32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::uint32_t big32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[3]) | static_cast<std::uint32_t>(bytes[2]) << 8 |
           static_cast<std::uint32_t>(bytes[1]) << 16 | static_cast<std::uint32_t>(bytes[0]) << 24;
}

// The page's checksum, as the demuxer checks it: a page that fails is skipped by both.
bool checksum_holds(std::span<const std::uint8_t> page) {
    const AVCRC* table = av_crc_get_table(AV_CRC_32_IEEE);
    std::array<std::uint8_t, 4> zero{};
    std::uint32_t crc = av_crc(table, 0, page.data(), 22);
    crc = av_crc(table, crc, zero.data(), zero.size());
    crc = av_crc(table, crc, page.data() + 26, page.size() - 26);
    return crc == big32(page.data() + 22);
}

}  // namespace

struct OggTimeline::Page {
    std::int64_t offset = 0;
    std::uint8_t flags = 0;
    std::int64_t granule = NO_GRANULE;
    std::uint32_t serial = 0;
    std::uint32_t sequence = 0;
    std::vector<std::uint8_t> lacing;
};

OggTimeline::OggTimeline(const platform::File& file, std::uint64_t file_size, int stream,
                         bool only_stream)
    : file_(file), file_size_(file_size), stream_(stream), only_stream_(only_stream) {}

std::span<const std::uint8_t> OggTimeline::bytes_at(std::uint64_t offset, std::size_t length) {
    const std::uint64_t window_end = window_start_ + window_.size();
    const bool held =
        offset >= window_start_ &&
        (offset + length <= window_end || (window_end == file_size_ && offset <= window_end));
    if (!held) {
        window_.resize(std::max(WINDOW_BYTES, length));
        const auto count = file_.read_at(offset, window_);
        window_.resize(count ? *count : 0);
        window_start_ = offset;
        if (!count) {
            // A file that cannot be read ends here for the timeline; the decoder reports it.
            file_size_ = offset;
        }
    }
    const std::span<const std::uint8_t> from =
        std::span<const std::uint8_t>(window_).subspan(offset - window_start_);
    return from.first(std::min(length, from.size()));
}

std::optional<OggTimeline::Page> OggTimeline::next_page() {
    static constexpr std::array<std::uint8_t, 4> CAPTURE{'O', 'g', 'g', 'S'};
    while (position_ + HEADER_BYTES <= file_size_) {
        const auto ahead = bytes_at(position_, MOST_PAGE_BYTES);
        const auto found = std::ranges::search(ahead, CAPTURE);
        if (found.empty()) {
            // The last three bytes may begin a capture pattern that the next bytes complete.
            position_ +=
                std::max<std::size_t>(1, ahead.size() - std::min<std::size_t>(3, ahead.size()));
            continue;
        }
        position_ += static_cast<std::uint64_t>(found.begin() - ahead.begin());
        const auto header = bytes_at(position_, HEADER_BYTES + 255);
        if (header.size() < HEADER_BYTES || header.size() < HEADER_BYTES + header[26]) {
            return std::nullopt;
        }
        const std::size_t segments = header[26];
        std::size_t body = 0;
        for (std::size_t i = 0; i < segments; ++i) {
            body += header[HEADER_BYTES + i];
        }
        const auto page = bytes_at(position_, HEADER_BYTES + segments + body);
        if (page.size() < HEADER_BYTES + segments + body || page[4] != 0 || !checksum_holds(page)) {
            position_ += 1;
            continue;
        }
        position_ += page.size();
        return Page{.offset = static_cast<std::int64_t>(position_ - page.size()),
                    .flags = page[5],
                    .granule = static_cast<std::int64_t>(
                        static_cast<std::uint64_t>(little32(page.data() + 6)) |
                        static_cast<std::uint64_t>(little32(page.data() + 10)) << 32),
                    .serial = little32(page.data() + 14),
                    .sequence = little32(page.data() + 18),
                    .lacing = std::vector<std::uint8_t>(page.begin() + HEADER_BYTES,
                                                        page.begin() + HEADER_BYTES + segments)};
    }
    return std::nullopt;
}

bool OggTimeline::read_page() {
    if (done_) {
        return false;
    }
    while (true) {
        auto page = next_page();
        if (!page) {
            done_ = true;
            return false;
        }
        const bool first = (page->flags & FIRST) != 0;
        if (!data_seen_) {
            if (first) {
                first_serials_.push_back(page->serial);
                continue;
            }
            data_seen_ = true;
            if (stream_ >= 0 && static_cast<std::size_t>(stream_) < first_serials_.size()) {
                serial_ = first_serials_[static_cast<std::size_t>(stream_)];
            }
        }
        if (first && only_stream_ && page->serial != serial_) {
            serial_ = page->serial;
            last_sequence_.reset();
            partial_page_ = -1;
            partial_size_ = 0;
            pending_ = OggPacketMark{.new_chain = true};
        }
        if (!serial_ || page->serial != *serial_) {
            continue;
        }
        add_page(*page);
        return true;
    }
}

void OggTimeline::add_page(const Page& page) {
    if (last_sequence_ && page.sequence != *last_sequence_ + 1) {
        before_loss_.push_back(last_page_);
        partial_page_ = -1;
        partial_size_ = 0;
        pending_.starts_at.reset();
        pending_.after_loss = true;
    }
    last_sequence_ = page.sequence;
    last_page_ = page.offset;
    // A page that goes on with a packet whose start is not held: its rest is skipped, as the
    // demuxer skips it at the start of a stream.
    bool skipping = (page.flags & CONTINUED) != 0 && partial_page_ < 0;
    if ((page.flags & CONTINUED) == 0) {
        partial_page_ = -1;
        partial_size_ = 0;
    }
    bool ended_any = false;
    for (const std::uint8_t lace : page.lacing) {
        if (skipping) {
            skipping = lace == 255;
            continue;
        }
        if (partial_page_ < 0) {
            partial_page_ = page.offset;
        }
        partial_size_ += lace;
        if (lace < 255) {
            packets_.push_back({partial_page_, partial_size_, pending_});
            pending_ = {};
            partial_page_ = -1;
            partial_size_ = 0;
            ended_any = true;
        }
    }
    if (ended_any && page.granule != NO_GRANULE) {
        pending_.starts_at = page.granule;
    }
    if (page.granule != NO_GRANULE) {
        end_ = page.granule;
    }
}

OggPacketMark OggTimeline::next(std::int64_t page_offset, std::uint64_t size) {
    while (packets_.size() < MATCH_AHEAD && read_page()) {
    }
    while (!before_loss_.empty() && before_loss_.front() < page_offset) {
        before_loss_.pop_front();
    }
    const auto match = std::ranges::find_if(packets_, [&](const Packet& packet) {
        return packet.page_offset == page_offset && packet.size == size;
    });
    if (match == packets_.end()) {
        // What the demuxer joined across a missing page starts on the page before it.
        return OggPacketMark{.damaged =
                                 !before_loss_.empty() && before_loss_.front() == page_offset};
    }
    OggPacketMark mark = match->mark;
    for (auto skipped = packets_.begin(); skipped != match; ++skipped) {
        mark.after_loss = mark.after_loss || skipped->mark.after_loss;
        mark.new_chain = mark.new_chain || skipped->mark.new_chain;
    }
    packets_.erase(packets_.begin(), match + 1);
    return mark;
}

std::optional<std::int64_t> OggTimeline::end() {
    while (read_page()) {
        packets_.clear();
    }
    return end_;
}

}  // namespace norva::audio_import
