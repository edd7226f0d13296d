// The thread that runs one import or one export: below-normal priority, its reports to the page
// session while the job's link owns it, its slot emptied before its result goes out, so that the
// page may start the next job as soon as it reads the result.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "helper/link/server_message.hpp"
#include "helper/storage/job_slot.hpp"

namespace norva::server {
class ServerState;
}

namespace norva::disk {

inline constexpr std::chrono::milliseconds PROGRESS_INTERVAL{100};

// Queues the message for the page session while `link` owns it.
void send_to_link(server::ServerState& state, std::uint64_t link, ServerMessage message);

class JobReporter {
public:
    JobReporter(std::shared_ptr<server::ServerState> state, std::uint64_t link);

    // True at most once in each progress interval, the first time at once.
    bool progress_due();
    void send(ServerMessage message);

private:
    std::shared_ptr<server::ServerState> state_;
    std::uint64_t link_;
    std::chrono::steady_clock::time_point next_progress_{};
};

// Returns the job's last message: its result or its failure.
using JobBody = std::function<ServerMessage(const JobTicket&, JobReporter&)>;

// False when the thread could not start; the caller then empties the slot itself.
bool start_job_thread(std::string name, std::shared_ptr<JobSlot> slot, JobTicket ticket,
                      std::shared_ptr<server::ServerState> state, JobBody body,
                      ServerMessage stopped);

}  // namespace norva::disk
