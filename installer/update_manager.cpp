#include "installer/update_manager.hpp"

#include "base/text.hpp"
#include "installer/installer_log.hpp"
#include "platform/child_process.hpp"
#include "platform/file_system.hpp"
#include "platform/process.hpp"

namespace norva::installer {
namespace {

InstallerError version_error(std::string text) {
    return {.kind = InstallerError::Kind::Version, .text = std::move(text)};
}

}  // namespace

UpdateManager::UpdateManager(Installation installation, std::unique_ptr<UpdateSource> source)
    : installation_(std::move(installation)),
      source_(std::move(source)),
      store_(installation_.packages()) {}

InstallerResult<std::optional<FoundUpdate>> UpdateManager::check() {
    const InstalledPackage installed{std::string(PACKAGE_ID), current_version().text()};
    NORVA_TRY_ASSIGN(const Feed feed, source_->fetch_feed(installation_.channel, installed, ""));
    std::optional<FoundUpdate> newest;
    for (const FeedEntry& entry : feed) {
        if (!is_full(entry)) {
            continue;
        }
        auto version = parse_semver(entry.version);
        if (version && (!newest || *version > newest->version)) {
            newest = FoundUpdate{entry, std::move(*version)};
        }
    }
    if (!newest || newest->version <= current_version()) {
        return std::optional<FoundUpdate>();
    }
    return newest;
}

InstallerResult<void> UpdateManager::download(const FoundUpdate& update,
                                              const ProgressSender& progress) {
    if (auto made = platform::create_folders(store_.folder()); !made) {
        return fail(InstallerError{.kind = InstallerError::Kind::Io, .text = made.error().message});
    }
    const platform::Path partial = store_.partial_path(update.version);
    if (auto got = source_->download_package(update.target, partial, progress); !got) {
        (void)platform::remove_file(partial);
        return got;
    }
    return store_.keep(update.target, update.version);
}

std::optional<FeedEntry> UpdateManager::pending_update() const {
    return store_.newest_after(current_version());
}

std::vector<std::string> update_program_arguments(const SemVer& version,
                                                  std::span<const std::string> restart_args) {
    std::vector<std::string> arguments{"--apply", version.text(), "--wait",
                                       std::to_string(platform::current_process_id()), "--"};
    arguments.insert(arguments.end(), restart_args.begin(), restart_args.end());
    return arguments;
}

InstallerResult<FeedEntry> checked_package(const PackageStore& store, const SemVer& version) {
    const platform::Path package = store.package_path(version);
    auto entry = store.record(version);
    if (!entry) {
        store.discard(version);
        return entry;
    }
    if (auto verified = store.verify(*entry, package); !verified) {
        if (verified.error().kind == InstallerError::Kind::FileNotFound) {
            log(LogLevel::Error, log_target::UPDATE_MANAGER,
                concat("Package does not exist on disk: '", platform::path_to_utf8(package), "'"));
        }
        store.discard(version);
        return fail(std::move(verified).error());
    }
    return entry;
}

InstallerError UpdateManager::apply_and_restart(const FeedEntry& entry,
                                                std::span<const std::string> restart_args) {
    std::string why;
    const auto version = parse_semver(entry.version, &why);
    if (!version) {
        return version_error(why);
    }
    auto checked = checked_package(store_, *version);
    if (!checked) {
        return std::move(checked).error();
    }
    if (auto started = platform::start_program(installation_.update_program(),
                                               update_program_arguments(*version, restart_args));
        !started) {
        return {
            .kind = InstallerError::Kind::Io,
            .text = concat("cannot start ", platform::path_to_utf8(installation_.update_program()),
                           ": ", started.error().message)};
    }
    platform::exit_process(0);
}

}  // namespace norva::installer
