// The audio-source feeder thread: every 10 ms, while the slot still exists, it asks the installed
// engine which media reads it wants, performs them in the session's project folder with the slot
// unlocked, and hands the results back. A file that changed between two reads is refused.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "engine/audio_source/read_request.hpp"
#include "helper/audio/engine_slot.hpp"
#include "platform/io_error.hpp"

namespace norva {

inline constexpr std::chrono::milliseconds FEEDER_PERIOD{10};

// What the file looked like when it was read.
struct FolderRead {
    ReadResult result = ReadFailure::Failed;
    std::optional<std::int64_t> last_write;
};

// The session's project folder, as the feeder reads it. Any thread.
class MediaFolder {
public:
    virtual ~MediaFolder() = default;

    // Changes whenever the session's folder is replaced or closed.
    [[nodiscard]] virtual std::uint64_t generation() const = 0;

    // `NoFolder` without a folder, or when it was replaced during the read.
    virtual FolderRead read(const ReadRequest& request) = 0;
};

class SourceFeeder {
public:
    SourceFeeder(std::weak_ptr<EngineSlot> slot, std::shared_ptr<MediaFolder> folder);

    // One pass at `now_ms` since the thread started; false once the slot is gone.
    bool pass(std::uint64_t now_ms);

private:
    struct Seen {
        std::uint64_t length = 0;
        std::optional<std::int64_t> last_write;
    };
    using FileKey = std::pair<MediaFile, ContentHash>;

    ReadResult checked(const ReadRequest& request, FolderRead read);

    std::weak_ptr<EngineSlot> slot_;
    std::shared_ptr<MediaFolder> folder_;
    std::map<FileKey, Seen> files_;
    std::uint64_t files_generation_ = 0;
};

namespace output {

// Ends by itself when the last strong holder drops the slot.
platform::IoResult<void> start_feeder_thread(std::weak_ptr<EngineSlot> slot,
                                             std::shared_ptr<MediaFolder> folder);

}  // namespace output
}  // namespace norva
