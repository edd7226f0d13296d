// The one import or the one export that runs, as the requests, the cancels and the job's own
// thread see it. Its mutex is "import lock" or "export lock"; any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace norva::disk {

// A job's identity is its cancel flag: a page may start a new job under the id of a cancelled
// one, and the two must not be taken for each other.
struct JobTicket {
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    std::uint64_t link = 0;
    std::uint32_t id = 0;

    [[nodiscard]] bool cancelled() const { return cancel->load(std::memory_order_relaxed); }
};

class JobSlot {
public:
    // False when a job holds the slot.
    bool try_fill(const JobTicket& ticket);
    // Cancels and lets go of the link's job, when it has this id.
    void cancel(std::uint64_t link, std::uint32_t id);
    // Cancels and lets go of whatever job the link has.
    void cancel_link(std::uint64_t link);
    // Empties the slot when it still holds this very job.
    void release(const JobTicket& ticket);
    [[nodiscard]] bool empty() const;

private:
    mutable std::mutex mutex_;
    std::optional<JobTicket> held_;
};

}  // namespace norva::disk
