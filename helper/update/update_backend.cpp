#include "helper/update/update_backend.hpp"

namespace norva {
namespace {

class ManagerBackend final : public UpdateBackend {
public:
    explicit ManagerBackend(std::unique_ptr<installer::UpdateManager> manager)
        : manager_(std::move(manager)) {}

    std::string current_version() override { return manager_->current_version().text(); }

    installer::InstallerResult<std::optional<installer::FoundUpdate>> check() override {
        return manager_->check();
    }

    installer::InstallerResult<void> download(const installer::FoundUpdate& update,
                                              const installer::ProgressSender& progress) override {
        return manager_->download(update, progress);
    }

    std::optional<installer::FeedEntry> pending_update() override {
        return manager_->pending_update();
    }

    installer::InstallerError apply_and_restart(const installer::FeedEntry& entry,
                                                std::span<const std::string> arguments) override {
        return manager_->apply_and_restart(entry, arguments);
    }

private:
    std::unique_ptr<installer::UpdateManager> manager_;
};

}  // namespace

std::shared_ptr<UpdateBackend> manager_backend(std::unique_ptr<installer::UpdateManager> manager) {
    return std::make_shared<ManagerBackend>(std::move(manager));
}

}  // namespace norva
