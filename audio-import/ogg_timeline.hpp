// Where an Ogg stream's own pages put its audio: each page's granule position says exactly where
// the audio of the packets that end on it ends, and a gap in the page sequence numbers says that a
// page was lost. The demuxer's packet timestamps are estimates of packet durations, which are
// wrong at block size changes, so gaps in Ogg are found here instead. Reads the pages alongside
// the demuxer, a little ahead of it, on the decoder's thread.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "platform/file.hpp"

namespace norva::audio_import {

// What the pages tell of one packet that the demuxer hands on.
struct OggPacketMark {
    // Where the audio of this packet starts, in granule units, when the packet before it was the
    // last to end on its page.
    std::optional<std::int64_t> starts_at;
    // The first packet after a page that is missing.
    bool after_loss = false;
    // The first packet of a chained stream, whose granule positions start again.
    bool new_chain = false;
    // A packet that the pages do not hold: the demuxer's join of what was left on both sides of
    // a missing page, which decodes to noise.
    bool damaged = false;
};

class OggTimeline {
public:
    // The file stays open and unmoved while the timeline lives. `stream` is the demuxer's number
    // of the logical stream, which numbers them in the order their first pages come; with
    // `only_stream`, the streams chained after it count as its continuation.
    OggTimeline(const platform::File& file, std::uint64_t file_size, int stream, bool only_stream);

    // The demuxer's next packet of the stream, by the file offset of the page it starts on and
    // its size in bytes.
    OggPacketMark next(std::int64_t page_offset, std::uint64_t size);

    // The granule position of the stream's last page: where its audio ends.
    std::optional<std::int64_t> end();

private:
    struct Packet {
        std::int64_t page_offset = 0;
        std::uint64_t size = 0;
        OggPacketMark mark;
    };
    struct Page;

    // Reads the next page of the stream into the packet list; false at the end of the file.
    bool read_page();
    std::optional<Page> next_page();
    // The file's bytes from `offset` on, `length` of them unless the file ends first.
    std::span<const std::uint8_t> bytes_at(std::uint64_t offset, std::size_t length);
    void add_page(const Page& page);

    const platform::File& file_;
    std::uint64_t file_size_;
    int stream_;
    bool only_stream_;
    std::uint64_t position_ = 0;
    bool done_ = false;

    // Bytes of the file read ahead, from `window_start_` on.
    std::vector<std::uint8_t> window_;
    std::uint64_t window_start_ = 0;

    // The serial numbers of the streams whose first pages open the file, in order.
    std::vector<std::uint32_t> first_serials_;
    bool data_seen_ = false;
    std::optional<std::uint32_t> serial_;
    std::optional<std::uint32_t> last_sequence_;
    std::int64_t last_page_ = -1;
    // The packet that a page left unfinished: the page it started on and its bytes so far.
    std::int64_t partial_page_ = -1;
    std::uint64_t partial_size_ = 0;
    OggPacketMark pending_;

    std::deque<Packet> packets_;
    // The pages that a missing page follows, of those still ahead of the demuxer.
    std::deque<std::int64_t> before_loss_;
    std::optional<std::int64_t> end_;
};

}  // namespace norva::audio_import
