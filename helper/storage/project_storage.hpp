// The page's project folder, its imports and its exports: which request the open folder belongs
// to, the dialogs, the picked files and the two job slots. The session dispatcher calls it on the
// runtime's workers; folder checks and dialogs go on threads of their own, jobs on theirs.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "helper/link/page_storage.hpp"
#include "helper/storage/job_slot.hpp"
#include "helper/storage/project_folder.hpp"
#include "platform/dialogs.hpp"

namespace norva::disk {

inline constexpr std::chrono::seconds PICKED_FILE_LIFETIME{600};

struct StorageConfig {
    std::shared_ptr<RememberedFolders> remembered;
    std::shared_ptr<platform::DialogProvider> dialogs;
    bool french = false;
    std::uint64_t import_byte_limit = 0;  // 0: the usual limit.
    std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

class ProjectStorage final : public PageStorage,
                             public std::enable_shared_from_this<ProjectStorage> {
public:
    explicit ProjectStorage(StorageConfig config);

    std::vector<ServerMessage> folder_open(server::ServerState& state, std::uint64_t link,
                                           client::FolderOpen request) override;
    std::vector<ServerMessage> folder_choose(server::ServerState& state, std::uint64_t link,
                                             client::FolderChoose request) override;
    std::vector<ServerMessage> folder_close(server::ServerState& state,
                                            std::uint64_t link) override;
    std::vector<ServerMessage> export_start(server::ServerState& state, std::uint64_t link,
                                            client::ExportStart request) override;
    void export_cancel(server::ServerState& state, std::uint64_t link, std::uint32_t id) override;
    std::vector<ServerMessage> import_choose(server::ServerState& state, std::uint64_t link,
                                             std::uint32_t id) override;
    std::vector<ServerMessage> import_start(server::ServerState& state, std::uint64_t link,
                                            client::ImportStart request) override;
    void import_cancel(server::ServerState& state, std::uint64_t link, std::uint32_t id) override;
    void release_link(server::ServerState& state, std::uint64_t link) override;

    // Shared with the audio-source reads.
    [[nodiscard]] const std::shared_ptr<FolderSlot>& folder_slot() const { return slot_; }

    struct FolderRequest {
        std::string project;
        std::string nonce;
        std::uint64_t link = 0;
        std::uint64_t number = 0;
    };

private:
    struct PickedFile {
        std::string token;
        platform::Path path;
        std::chrono::steady_clock::time_point picked_at;
        std::uint64_t link = 0;
    };

    std::optional<FolderRequest> check_request(std::uint64_t link, std::string_view project,
                                               std::string_view nonce, std::string_view name);
    bool claim_folder(server::ServerState& state, const FolderRequest& request);
    void close_folder(std::uint64_t link);
    std::shared_ptr<const ProjectFolder> folder_for_link(std::uint64_t link,
                                                         const std::string* project);
    void start_open_task(server::ServerState& state, FolderRequest request);
    void open_folder(server::ServerState& state, const FolderRequest& request);
    void choose_folder(server::ServerState& state, const FolderRequest& request,
                       const std::string& title);
    // Applies the outcome and sends it while the request is still the current one. False when
    // the request is no longer current.
    bool apply_outcome(server::ServerState& state, const FolderRequest& request,
                       std::shared_ptr<const ProjectFolder> folder, FolderStatus status);
    // Once a dialog closes: a "folder.choose" that found it on screen is answered as
    // "folder.open" would be.
    void answer_waiting_choose(server::ServerState& state);
    void choose_files(server::ServerState& state, std::uint32_t id, std::uint64_t link,
                      const std::string& title);
    void drop_expired_picks();

    StorageConfig config_;
    std::shared_ptr<FolderSlot> slot_ = std::make_shared<FolderSlot>();

    std::mutex link_mutex_;  // "link lock"
    std::optional<FolderRequest> folder_link_;
    std::optional<FolderRequest> waiting_choose_;

    std::atomic<std::uint64_t> next_request_{1};
    std::atomic<bool> dialog_open_{false};

    std::mutex picked_mutex_;
    std::vector<PickedFile> picked_;

    std::shared_ptr<JobSlot> import_slot_ = std::make_shared<JobSlot>();
    std::shared_ptr<JobSlot> export_slot_ = std::make_shared<JobSlot>();
};

}  // namespace norva::disk

namespace norva::disk {

// The program's storage: the folders remembered in the data folder and the system's dialogs.
std::shared_ptr<ProjectStorage> program_storage(const platform::Path& data_folder, bool french);

}  // namespace norva::disk
