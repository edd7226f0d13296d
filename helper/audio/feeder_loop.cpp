#include "helper/audio/feeder_loop.hpp"

#include <thread>

#include "platform/thread.hpp"

namespace norva {

SourceFeeder::SourceFeeder(std::weak_ptr<EngineSlot> slot, std::shared_ptr<MediaFolder> folder)
    : slot_(std::move(slot)), folder_(std::move(folder)) {}

ReadResult SourceFeeder::checked(const ReadRequest& request, FolderRead read) {
    const FileKey key{request.file, request.hash};
    const auto* data = std::get_if<ReadData>(&read.result);
    if (data == nullptr) {
        files_.erase(key);
        return read.result;
    }
    const Seen now{data->file_length, read.last_write};
    const auto [seen, first] = files_.try_emplace(key, now);
    const bool same =
        first || (seen->second.length == now.length && seen->second.last_write == now.last_write);
    seen->second = now;
    return same ? std::move(read.result) : ReadResult(ReadFailure::Changed);
}

bool SourceFeeder::pass(std::uint64_t now_ms) {
    const auto slot = slot_.lock();
    if (!slot) {
        return false;
    }
    std::vector<ReadRequest> requests;
    std::uint64_t engine_id = 0;
    {
        auto guard = slot->lock();
        if (LiveEngine* engine = guard.engine()) {
            requests = engine->control().plan_reads(now_ms);
            engine_id = guard.engine_id();
        }
    }
    for (const ReadRequest& request : requests) {
        const std::uint64_t generation = folder_->generation();
        if (generation != files_generation_) {
            files_.clear();
            files_generation_ = generation;
        }
        FolderRead read = folder_->read(request);
        if (folder_->generation() != generation) {
            read = {ReadFailure::NoFolder, std::nullopt};
        }
        const ReadResult result = checked(request, std::move(read));

        auto guard = slot->lock();
        LiveEngine* engine = guard.engine();
        if (engine != nullptr && guard.engine_id() == engine_id) {
            engine->control().finish_read(request.id, result);
        }
    }
    return true;
}

namespace output {

platform::IoResult<void> start_feeder_thread(std::weak_ptr<EngineSlot> slot,
                                             std::shared_ptr<MediaFolder> folder) {
    NORVA_TRY_ASSIGN(std::thread thread,
                     platform::start_thread(
                         "", [feeder = SourceFeeder(std::move(slot), std::move(folder))]() mutable {
                             const auto start = std::chrono::steady_clock::now();
                             while (feeder.pass(static_cast<std::uint64_t>(
                                 std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - start)
                                     .count()))) {
                                 std::this_thread::sleep_for(FEEDER_PERIOD);
                             }
                         }));
    thread.detach();
    return {};
}

}  // namespace output
}  // namespace norva
