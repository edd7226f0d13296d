#include "helper/storage/project_storage.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "base/text.hpp"
#include "helper/app/security.hpp"
#include "helper/link/export_request.hpp"
#include "helper/server/state.hpp"
#include "helper/storage/committed_file.hpp"
#include "helper/storage/export_job.hpp"
#include "helper/storage/import_job.hpp"
#include "helper/storage/job_thread.hpp"
#include "helper/storage/path_rules.hpp"
#include "platform/thread.hpp"
#include "project/id.hpp"

namespace norva::disk {
namespace {

using server::ServerState;

using server::SessionRecord;

bool same_folder(const ProjectStorage::FolderRequest& a, const ProjectStorage::FolderRequest& b) {
    return a.link == b.link && a.project == b.project && a.nonce == b.nonce;
}

bool same_request(const ProjectStorage::FolderRequest& a, const ProjectStorage::FolderRequest& b) {
    return same_folder(a, b) && a.number == b.number;
}

std::string folder_title(bool french, const std::string& name) {
    return french ? concat("Norva : choisis le dossier « ", name, " » ouvert dans la page")
                  : concat("Norva: choose the folder \u201c", name, "\u201d open in the page");
}

std::string import_title(bool french, const std::string& name) {
    return french ? concat("Norva : choisis les fichiers audio \u00e0 importer dans « ", name, " »")
                  : concat("Norva: choose audio files to import into \u201c", name, "\u201d");
}

// Runs the body on a thread of its own, which holds the state and the storage while it runs.
void run_detached(std::string name, std::function<void()> body) {
    auto started = platform::start_thread(std::move(name), std::move(body));
    if (started) {
        started->detach();
    } else {
        log_line(concat("cannot start a folder task: ", started.error().message));
    }
}

bool token_equal(std::string_view held, std::string_view asked) {
    return held.size() == asked.size() && security::constant_time_equal(held, asked);
}

// A folder that opens loses what a helper stopped during an import or an export left in it.
void clear_leftovers(const ProjectFolder& folder) {
    if (const Leftovers removed = remove_leftovers(folder.path); removed.files > 0) {
        log_line(concat("folder: removed ", removed.files, " temporary files (", removed.bytes,
                        " bytes) that a stopped helper left"));
    }
}

}  // namespace

ProjectStorage::ProjectStorage(StorageConfig config) : config_(std::move(config)) {
    if (config_.import_byte_limit == 0) {
        config_.import_byte_limit = IMPORT_BYTE_LIMIT;
    }
}

std::optional<ProjectStorage::FolderRequest> ProjectStorage::check_request(std::uint64_t link,
                                                                           std::string_view project,
                                                                           std::string_view nonce,
                                                                           std::string_view name) {
    if (!folder_message_valid(project, nonce, name)) {
        return std::nullopt;
    }
    return FolderRequest{std::string(project), std::string(nonce), link,
                         next_request_.fetch_add(1)};
}

bool ProjectStorage::claim_folder(ServerState& state, const FolderRequest& request) {
    return state.session().with_owner(request.link, [&](const SessionRecord&) {
        const std::scoped_lock lock(link_mutex_);
        if (!folder_link_ || !same_folder(*folder_link_, request)) {
            slot_->replace(nullptr);
        }
        folder_link_ = request;
    });
}

void ProjectStorage::close_folder(std::uint64_t link) {
    const std::scoped_lock lock(link_mutex_);
    if (waiting_choose_ && waiting_choose_->link == link) {
        waiting_choose_.reset();
    }
    if (!folder_link_) {
        slot_->replace(nullptr);
    } else if (folder_link_->link == link) {
        folder_link_.reset();
        slot_->replace(nullptr);
    }
}

std::shared_ptr<const ProjectFolder> ProjectStorage::folder_for_link(std::uint64_t link,
                                                                     const std::string* project) {
    bool matched = false;
    {
        const std::scoped_lock lock(link_mutex_);
        matched = folder_link_ && folder_link_->link == link &&
                  (!project || folder_link_->project == *project);
    }
    auto folder = slot_->current();
    if (!matched || !folder || (project && folder->project != *project)) {
        return nullptr;
    }
    return folder;
}

bool ProjectStorage::apply_outcome(ServerState& state, const FolderRequest& request,
                                   std::shared_ptr<const ProjectFolder> folder,
                                   FolderStatus status) {
    bool applied = false;
    state.session().with_owner(request.link, [&](const SessionRecord& session) {
        {
            const std::scoped_lock lock(link_mutex_);
            if (!folder_link_ || !same_request(*folder_link_, request)) {
                return;
            }
            slot_->replace(std::move(folder));
        }
        session.sender.send(
            LinkEvent{ServerMessage{server::FolderState{request.project, std::move(status)}}});
        applied = true;
    });
    return applied;
}

void ProjectStorage::open_folder(ServerState& state, const FolderRequest& request) {
    std::vector<std::shared_ptr<const ProjectFolder>> found;
    for (const auto& path : config_.remembered->paths()) {
        auto checked = check_folder(platform::path_from_utf8(path), request.project, request.nonce);
        if (auto* folder = std::get_if<std::shared_ptr<const ProjectFolder>>(&checked)) {
            found.push_back(std::move(*folder));
        }
    }
    if (found.size() == 1) {
        const std::string name = found.front()->name;
        clear_leftovers(*found.front());
        apply_outcome(state, request, std::move(found.front()), folder_status::Open{name});
    } else if (found.empty()) {
        apply_outcome(state, request, nullptr, folder_status::Unknown{});
    } else {
        const auto count = static_cast<std::uint32_t>(
            std::min<std::size_t>(found.size(), std::numeric_limits<std::uint32_t>::max()));
        apply_outcome(state, request, nullptr, folder_status::Ambiguous{count});
    }
}

void ProjectStorage::start_open_task(ServerState& state, FolderRequest request) {
    auto shared_state = state.weak_from_this().lock();
    if (!shared_state) {
        return;
    }
    run_detached("norva-folder",
                 [self = shared_from_this(), shared_state, request = std::move(request)] {
                     self->open_folder(*shared_state, request);
                 });
}

void ProjectStorage::answer_waiting_choose(ServerState& state) {
    std::optional<FolderRequest> waiting;
    {
        const std::scoped_lock lock(link_mutex_);
        waiting = std::exchange(waiting_choose_, std::nullopt);
        if (waiting && (!folder_link_ || !same_request(*folder_link_, *waiting))) {
            waiting.reset();
        }
    }
    if (waiting) {
        open_folder(state, *waiting);
    }
}

void ProjectStorage::choose_folder(ServerState& state, const FolderRequest& request,
                                   const std::string& title) {
    const auto outcome = config_.dialogs->choose_folder(title);
    dialog_open_.store(false);
    std::shared_ptr<const ProjectFolder> folder;
    FolderStatus status = folder_status::Refused{FolderRefusal::Cancelled};
    if (std::holds_alternative<platform::dialog::Unavailable>(outcome)) {
        status = folder_status::Refused{FolderRefusal::Unavailable};
    } else if (const auto* chosen = std::get_if<platform::dialog::Chosen>(&outcome)) {
        auto checked = check_folder(chosen->paths.front(), request.project, request.nonce);
        if (auto* opened = std::get_if<std::shared_ptr<const ProjectFolder>>(&checked)) {
            folder = std::move(*opened);
            config_.remembered->add(platform::path_to_utf8(folder->path));
            clear_leftovers(*folder);
            status = folder_status::Open{folder->name};
        } else {
            status = folder_status::Refused{std::get<FolderRefusal>(checked)};
        }
    }
    if (apply_outcome(state, request, std::move(folder), std::move(status))) {
        answer_waiting_choose(state);
        return;
    }
    // The page asked again meanwhile: answer its current request as "folder.open" would.
    std::optional<FolderRequest> current;
    {
        const std::scoped_lock lock(link_mutex_);
        waiting_choose_.reset();
        if (folder_link_ && folder_link_->link == request.link) {
            current = folder_link_;
        }
    }
    if (current) {
        open_folder(state, *current);
    }
}

std::vector<ServerMessage> ProjectStorage::folder_open(ServerState& state, std::uint64_t link,
                                                       client::FolderOpen message) {
    auto request = check_request(link, message.project, message.nonce, message.name);
    if (!request) {
        return {folder_message_error()};
    }
    if (claim_folder(state, *request)) {
        start_open_task(state, std::move(*request));
    }
    return {};
}

std::vector<ServerMessage> ProjectStorage::folder_choose(ServerState& state, std::uint64_t link,
                                                         client::FolderChoose message) {
    auto request = check_request(link, message.project, message.nonce, message.name);
    if (!request) {
        return {folder_message_error()};
    }
    if (!claim_folder(state, *request)) {
        return {};
    }
    // Queued before the dialog's thread or a finished dialog can answer, so that the outcome
    // always comes after it.
    send_to_link(state, link, server::FolderState{request->project, folder_status::Choosing{}});
    if (dialog_open_.exchange(true)) {
        const std::scoped_lock lock(link_mutex_);
        waiting_choose_ = *request;
        return {};
    }
    auto shared_state = state.weak_from_this().lock();
    if (!shared_state) {
        dialog_open_.store(false);
        return {};
    }
    run_detached("norva-folder",
                 [self = shared_from_this(), shared_state, request = std::move(*request),
                  title = folder_title(config_.french, message.name)] {
                     self->choose_folder(*shared_state, request, title);
                 });
    return {};
}

std::vector<ServerMessage> ProjectStorage::folder_close(ServerState& state, std::uint64_t link) {
    if (!state.session().with_owner(link, [&](const SessionRecord&) { close_folder(link); })) {
        return {};
    }
    return {server::FolderState{std::nullopt, folder_status::Closed{}}};
}

void ProjectStorage::drop_expired_picks() {
    const auto now = config_.now();
    std::erase_if(picked_, [&](const PickedFile& file) {
        return now - file.picked_at >= PICKED_FILE_LIFETIME;
    });
}

void ProjectStorage::choose_files(ServerState& state, std::uint32_t id, std::uint64_t link,
                                  const std::string& title) {
    const auto outcome = config_.dialogs->choose_files(title);
    dialog_open_.store(false);
    answer_waiting_choose(state);
    if (std::holds_alternative<platform::dialog::Unavailable>(outcome)) {
        send_to_link(state, link,
                     server::ImportFailed{id, "import.dialog_unavailable",
                                          "this system has no file dialog the helper can show"});
        return;
    }
    server::ImportChosen chosen{id, {}};
    if (const auto* files = std::get_if<platform::dialog::Chosen>(&outcome)) {
        const std::scoped_lock lock(picked_mutex_);
        drop_expired_picks();
        for (const auto& path : files->paths) {
            PickedFile picked{security::random_hex(security::TOKEN_BYTES), path, config_.now(),
                              link};
            chosen.files.push_back({picked.token, platform::path_to_utf8(path.filename())});
            picked_.push_back(std::move(picked));
        }
    }
    send_to_link(state, link, std::move(chosen));
}

std::vector<ServerMessage> ProjectStorage::import_choose(ServerState& state, std::uint64_t link,
                                                         std::uint32_t id) {
    std::string name;
    std::vector<ServerMessage> refused;
    const bool owned = state.session().with_owner(link, [&](const SessionRecord&) {
        const auto folder = folder_for_link(link, nullptr);
        if (!folder) {
            refused = {server::ImportFailed{id, "import.no_folder",
                                            "the helper has no folder open for this session"}};
        } else if (dialog_open_.exchange(true)) {
            refused = {
                server::ImportFailed{id, "import.busy", "a dialog of the helper is open already"}};
        } else {
            name = folder->name;
        }
    });
    if (!owned || !refused.empty()) {
        return refused;
    }
    auto shared_state = state.weak_from_this().lock();
    if (!shared_state) {
        dialog_open_.store(false);
        return {};
    }
    run_detached("norva-dialog", [self = shared_from_this(), shared_state, id, link,
                                  title = import_title(config_.french, name)] {
        self->choose_files(*shared_state, id, link, title);
    });
    return {};
}

std::vector<ServerMessage> ProjectStorage::import_start(ServerState& state, std::uint64_t link,
                                                        client::ImportStart request) {
    const auto failed = [&](std::string_view code, std::string_view message) {
        return std::vector<ServerMessage>{
            server::ImportFailed{request.id, std::string(code), std::string(message)}};
    };
    if (!Id::parse(request.project)) {
        return failed("import.invalid", "the project id is not a ULID");
    }
    ImportJob job;
    JobTicket ticket;
    std::vector<ServerMessage> refused;
    const bool owned = state.session().with_owner(link, [&](const SessionRecord&) {
        job.folder = folder_for_link(link, &request.project);
        if (!job.folder) {
            refused = failed("import.no_folder", "the helper has no folder open for this project");
            return;
        }
        if (auto* folder = std::get_if<ImportSource::Folder>(&request.source.source)) {
            job.source = std::move(folder->path);
        } else {
            const auto& token = std::get<ImportSource::Picked>(request.source.source).token;
            if (!is_hex_nonce(token)) {
                refused = failed("import.invalid", "a token is 32 lowercase hex digits");
                return;
            }
            const std::scoped_lock lock(picked_mutex_);
            drop_expired_picks();
            const auto found = std::ranges::find_if(picked_, [&](const PickedFile& file) {
                return file.link == link && token_equal(file.token, token);
            });
            if (found == picked_.end()) {
                refused =
                    failed("import.unreadable",
                           "no file of this session has this token (used, expired or unknown)");
                return;
            }
            job.source = found->path;
            picked_.erase(found);
        }
        ticket.link = link;
        ticket.id = request.id;
        if (!import_slot_->try_fill(ticket)) {
            refused = failed("import.busy", "an import runs already");
        }
    });
    if (!owned || !refused.empty()) {
        return refused;
    }
    job.id = request.id;
    job.slot = slot_;
    job.byte_limit = config_.import_byte_limit;
    const std::uint32_t id = request.id;
    auto body = [job = std::move(job)](const JobTicket& running, JobReporter& reporter) {
        const ImportHooks hooks{
            [&running] { return running.cancelled(); },
            [&](double fraction) {
                if (reporter.progress_due()) {
                    reporter.send(server::ImportProgress{job.id, fraction});
                }
            },
        };
        return run_import(job, hooks);
    };
    if (!start_job_thread(
            "norva-import", import_slot_, ticket, state.weak_from_this().lock(), std::move(body),
            server::ImportFailed{id, "import.write", "the import's thread stopped"})) {
        import_slot_->release(ticket);
        return failed("import.write", "the import's thread did not start");
    }
    return {};
}

void ProjectStorage::import_cancel(ServerState&, std::uint64_t link, std::uint32_t id) {
    import_slot_->cancel(link, id);
}

namespace {

// Checks 4 and 5 of an export request: the folder's path rules on its file.
std::optional<std::string> export_name_rules(std::string_view name) {
    if (auto path = check_relative_path(concat("exports/", name, ".wav")); !path) {
        return std::string(code(path.error().rule));
    }
    if (auto alone = is_reserved_name(name); !alone) {
        return std::string(code(alone.error().rule));
    }
    return std::nullopt;
}

SampleFormat sample_format(std::uint32_t bits) {
    return bits == 24   ? SampleFormat::Int24
           : bits == 32 ? SampleFormat::Float32
                        : SampleFormat::Int16;
}

}  // namespace

std::vector<ServerMessage> ProjectStorage::export_start(ServerState& state, std::uint64_t link,
                                                        client::ExportStart request) {
    const auto failed = [&](std::string_view code, std::string message) {
        return std::vector<ServerMessage>{
            server::ExportFailed{request.id, std::string(code), std::move(message)}};
    };
    auto streams = check_export_request(request, export_name_rules);
    if (!streams) {
        return {streams.error()};
    }
    ExportJob job{.id = request.id,
                  .name = request.name,
                  .setup = std::move(streams->setup),
                  .start = std::move(streams->start),
                  .stop = std::move(streams->stop),
                  .body_frames = request.body_frames,
                  .sample_rate = request.sample_rate,
                  .format = sample_format(request.bits)};
    JobTicket ticket{.link = link, .id = request.id};
    std::vector<ServerMessage> refused;
    const bool owned = state.session().with_owner(link, [&](const SessionRecord&) {
        job.folder = folder_for_link(link, &request.project);
        if (!job.folder) {
            refused = failed("export.no_folder", "the helper has no folder open for this project");
        } else if (!export_slot_->try_fill(ticket)) {
            refused = failed("export.busy", "an export runs already");
        }
    });
    if (!owned || !refused.empty()) {
        return refused;
    }
    job.slot = slot_;
    const std::uint32_t id = request.id;
    auto body = [job = std::move(job)](const JobTicket& running, JobReporter& reporter) {
        const ExportHooks hooks{
            [&running] { return running.cancelled(); },
            [&](std::uint64_t rendered, bool tail) {
                if (reporter.progress_due()) {
                    reporter.send(server::ExportProgress{job.id, rendered, job.body_frames, tail});
                }
            },
        };
        return run_export(job, hooks);
    };
    if (!start_job_thread(
            "norva-export", export_slot_, ticket, state.weak_from_this().lock(), std::move(body),
            server::ExportFailed{id, "export.render", "the export's thread stopped"})) {
        export_slot_->release(ticket);
        return failed("export.render", "the export's thread did not start");
    }
    return {};
}

void ProjectStorage::export_cancel(ServerState&, std::uint64_t link, std::uint32_t id) {
    export_slot_->cancel(link, id);
}

void ProjectStorage::release_link(ServerState&, std::uint64_t link) {
    close_folder(link);
    import_slot_->cancel_link(link);
    export_slot_->cancel_link(link);
    const std::scoped_lock lock(picked_mutex_);
    std::erase_if(picked_, [&](const PickedFile& file) { return file.link == link; });
}

}  // namespace norva::disk

namespace norva::disk {

std::shared_ptr<ProjectStorage> program_storage(const platform::Path& data_folder, bool french) {
    return std::make_shared<ProjectStorage>(StorageConfig{
        .remembered = RememberedFolders::read(data_folder),
        .dialogs = platform::system_dialogs(),
        .french = french,
    });
}

}  // namespace norva::disk
