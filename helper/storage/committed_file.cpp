#include "helper/storage/committed_file.hpp"

#include <array>
#include <thread>

#include "base/hex.hpp"
#include "base/text.hpp"
#include "platform/file_system.hpp"
#include "platform/random.hpp"

namespace norva::disk {

using platform::IoError;
using platform::IoErrorKind;
using platform::IoResult;
using platform::Path;

namespace {

bool is_folder(const Path& path) {
    const auto info = platform::file_info(path);
    return info && info->kind == platform::FileKind::Directory;
}

}  // namespace

bool folder_present(const Path& root) {
    return is_folder(root) && is_folder(root / ".norva");
}

std::string_view folder_change_text(FolderChange change) {
    switch (change) {
        case FolderChange::None:
            break;
        case FolderChange::Gone:
            return "the project folder was moved or deleted meanwhile";
        case FolderChange::Replaced:
            return "the project folder was moved or deleted meanwhile, and another folder now has "
                   "its name";
        case FolderChange::DataGone:
            return "the project folder's .norva folder was deleted meanwhile";
    }
    return "the project folder is as it was";
}

namespace {

std::optional<platform::File> held_folder(const Path& path) {
    auto folder = platform::File::open(path, platform::OpenMode::Folder);
    return folder ? std::optional(std::move(*folder)) : std::nullopt;
}

// Whether the folder under `path` is the one held open, or none is held.
bool same_folder(const std::optional<platform::File>& held, const platform::FileInfo& now) {
    if (!held) {
        return true;
    }
    const auto then = held->info();
    return !then || then->identity == now.identity;
}

}  // namespace

FolderWatch::FolderWatch(Path root)
    : root_(std::move(root)), folder_(held_folder(root_)), data_(held_folder(root_ / ".norva")) {}

bool FolderWatch::changed() {
    // A few lookups of names every few milliseconds of work at most.
    constexpr std::uint32_t CALLS_PER_LOOK = 256;
    return ++calls_ % CALLS_PER_LOOK == 0 && change() != FolderChange::None;
}

FolderChange FolderWatch::final_change(std::chrono::milliseconds settle) const {
    constexpr auto STEP = std::chrono::milliseconds(20);
    FolderChange found = change();
    for (auto waited = std::chrono::milliseconds(0);
         found == FolderChange::DataGone && waited < settle; waited += STEP) {
        std::this_thread::sleep_for(STEP);
        found = change();
    }
    return found;
}

FolderChange FolderWatch::change() const {
    const auto folder = platform::file_info(root_);
    if (!folder || folder->kind != platform::FileKind::Directory) {
        return FolderChange::Gone;
    }
    if (!same_folder(folder_, *folder)) {
        return FolderChange::Replaced;
    }
    const auto data = platform::file_info(root_ / ".norva");
    if (!data || data->kind != platform::FileKind::Directory || !same_folder(data_, *data)) {
        return FolderChange::DataGone;
    }
    return FolderChange::None;
}

IoResult<Path> plain_folder(const Path& root, std::initializer_list<std::string_view> components) {
    if (!folder_present(root)) {
        return fail(
            IoError{IoErrorKind::NotFound,
                    concat("the project folder ", platform::path_to_utf8(root), " is gone")});
    }
    Path folder = root;
    for (const std::string_view component : components) {
        folder /= platform::path_from_utf8(component);
        auto info = platform::file_info(folder);
        // One level at a time: a project folder that goes meanwhile is not made again.
        if (!info && info.error().kind == IoErrorKind::NotFound) {
            if (auto made = platform::create_folder(folder); !made) {
                return fail(made.error());
            }
            info = platform::file_info(folder);
        }
        if (!info) {
            return fail(info.error());
        }
        if (info->kind != platform::FileKind::Directory) {
            return fail(IoError{IoErrorKind::Other,
                                concat(platform::path_to_utf8(folder), " is not a plain folder")});
        }
    }
    return folder;
}

TemporaryFile::TemporaryFile(platform::File file, Path path)
    : file_(std::move(file)), path_(std::move(path)) {}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : file_(std::exchange(other.file_, std::nullopt)),
      path_(std::move(other.path_)),
      flushed_(other.flushed_) {}

TemporaryFile::~TemporaryFile() {
    discard();
}

namespace {

constexpr std::string_view TEMPORARY_PREFIX = "helper-";
constexpr std::string_view TEMPORARY_SUFFIX = ".tmp";
constexpr std::size_t TEMPORARY_RANDOM_BYTES = 8;
// A new file that another helper took for a leftover before it was marked is given up for a new
// name; that takes a second attempt at most, short of a folder that is opened over and over.
constexpr int CREATE_ATTEMPTS = 8;

bool is_temporary_name(std::string_view name) {
    if (!name.starts_with(TEMPORARY_PREFIX) || !name.ends_with(TEMPORARY_SUFFIX)) {
        return false;
    }
    const std::string_view digits = name.substr(
        TEMPORARY_PREFIX.size(), name.size() - TEMPORARY_PREFIX.size() - TEMPORARY_SUFFIX.size());
    return digits.size() == 2 * TEMPORARY_RANDOM_BYTES &&
           digits.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

// The name goes first, while the mark is still held: whoever marks a file afterwards finds its
// name gone.
void TemporaryFile::discard() noexcept {
    if (file_) {
        if (!platform::remove_file(path_)) {
            (void)file_->set_size(0);
        }
        file_->close();
        file_.reset();
    }
}

IoResult<TemporaryFile> TemporaryFile::create(const Path& root) {
    NORVA_TRY_ASSIGN(const Path folder, plain_folder(root, {".norva", "tmp"}));
    for (int attempt = 0; attempt < CREATE_ATTEMPTS; ++attempt) {
        std::array<std::uint8_t, TEMPORARY_RANDOM_BYTES> random{};
        platform::fill_random(random);
        Path path = folder / platform::path_from_utf8(
                                 concat(TEMPORARY_PREFIX, to_hex(random), TEMPORARY_SUFFIX));
        NORVA_TRY_ASSIGN(auto file, platform::File::open(path, platform::OpenMode::CreateNew));
        const auto marked = file.try_mark_in_use();
        if (!marked) {
            (void)platform::remove_file(path);
            return fail(marked.error());
        }
        // Between its creation and the mark, another helper opening the folder may have taken
        // the file for a leftover, and removes it.
        if (*marked && platform::file_info(path)) {
            return TemporaryFile(std::move(file), std::move(path));
        }
    }
    return fail(IoError{IoErrorKind::Other, concat("no temporary file could be made in ",
                                                   platform::path_to_utf8(folder))});
}

// The file stays open, and so marked, until it has its final name.
IoResult<void> TemporaryFile::flush_once() {
    if (!flushed_) {
        if (auto flushed = file_->flush(); !flushed) {
            discard();
            return fail(flushed.error());
        }
        flushed_ = true;
    }
    return {};
}

IoResult<bool> TemporaryFile::commit_new(const Path& target) {
    NORVA_TRY(flush_once());
    const auto moved = platform::move_new(path_, target);
    if (!moved) {
        if (moved.error().kind == IoErrorKind::AlreadyExists) {
            return false;
        }
        discard();
        return fail(moved.error());
    }
    file_->close();
    file_.reset();
    return true;
}

IoResult<Committed> TemporaryFile::commit(const Path& target, bool replace) {
    NORVA_TRY(flush_once());
    const auto moved =
        replace ? platform::move_replacing(path_, target) : platform::move_new(path_, target);
    if (!moved) {
        discard();
        if (!replace && moved.error().kind == IoErrorKind::AlreadyExists) {
            return Committed::KeptExisting;
        }
        return fail(moved.error());
    }
    file_->close();
    file_.reset();
    return Committed::Moved;
}

Leftovers remove_leftovers(const Path& root) {
    Leftovers removed;
    Path folder = root;
    for (const std::string_view component : {".norva", "tmp"}) {
        folder /= platform::path_from_utf8(component);
        const auto info = platform::file_info(folder);
        if (!info || info->kind != platform::FileKind::Directory) {
            return removed;
        }
    }
    const auto entries = platform::list_folder(folder);
    if (!entries) {
        return removed;
    }
    for (const Path& path : *entries) {
        if (!is_temporary_name(platform::path_to_utf8(path.filename()))) {
            continue;
        }
        auto file = platform::File::open(path, platform::OpenMode::ReadNoLink);
        const auto info = file ? file->info() : IoResult<platform::FileInfo>(fail(file.error()));
        if (!info || info->kind != platform::FileKind::Regular) {
            continue;
        }
        // The mark is held until the name is gone, as a writer's is.
        const auto unused = file->try_mark_in_use();
        if (unused && *unused && platform::remove_file(path)) {
            ++removed.files;
            removed.bytes += info->size;
        }
    }
    return removed;
}

}  // namespace norva::disk
