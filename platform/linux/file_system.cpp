#include "platform/file_system.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/linux/system_call.hpp"
#include "platform/process.hpp"

namespace norva::platform {
namespace {

constexpr mode_t OWNER_ONLY = 0700;

// The XDG rules take a relative path in a variable as no value at all.
std::optional<Path> absolute_path_variable(const std::string& name) {
    const auto value = environment_variable(name);
    if (!value || !value->starts_with('/')) {
        return std::nullopt;
    }
    return Path(*value);
}

// A new name survives a power cut only once its folder is on the disk too.
void flush_parent_folder(const Path& path) {
    const int folder = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

}  // namespace

IoResult<FileInfo> file_info(const Path& path) {
    struct stat status {};
    NORVA_TRY(checked(::lstat(path.c_str(), &status)));
    return to_file_info(status);
}

IoResult<Path> resolve_path(const Path& path) {
    std::error_code code;
    Path resolved = std::filesystem::canonical(path, code);
    if (code) {
        return fail(os_error(code.value()));
    }
    return resolved;
}

IoResult<void> create_folders(const Path& folder) {
    std::error_code code;
    std::filesystem::create_directories(folder, code);
    if (code) {
        return fail(os_error(code.value()));
    }
    return {};
}

IoResult<void> create_folder(const Path& folder) {
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
        return fail(last_os_error());
    }
    return {};
}

IoResult<void> create_private_folder(const Path& folder) {
    NORVA_TRY(create_folders(folder.parent_path()));
    if (::mkdir(folder.c_str(), OWNER_ONLY) != 0 && errno != EEXIST) {
        return fail(last_os_error());
    }

    struct stat parent {};
    struct stat own {};
    NORVA_TRY(checked(::stat(folder.parent_path().c_str(), &parent)));
    NORVA_TRY(checked(::lstat(folder.c_str(), &own)));
    const bool others_could_plant_it = (parent.st_mode & S_IWOTH) != 0;
    if (others_could_plant_it && (S_ISLNK(own.st_mode) || own.st_uid != ::geteuid())) {
        return fail(IoError{IoErrorKind::PermissionDenied, "it is a link or another user's"});
    }

    if (S_ISREG(own.st_mode)) {
        return fail(os_error(ENOTDIR));
    }
    return checked(::chmod(folder.c_str(), OWNER_ONLY));
}

IoResult<void> remove_file(const Path& path) {
    return checked(::unlink(path.c_str()));
}

IoResult<void> move_replacing(const Path& from, const Path& to) {
    NORVA_TRY(checked(::rename(from.c_str(), to.c_str())));
    flush_parent_folder(to);
    return {};
}

IoResult<void> move_new(const Path& from, const Path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno != EINVAL && errno != ENOSYS) {
            return fail(last_os_error());
        }
        // Some network file systems lack the flag; a hard link refuses a taken name as well.
        NORVA_TRY(checked(::link(from.c_str(), to.c_str())));
        ::unlink(from.c_str());
    }
    flush_parent_folder(to);
    return {};
}

std::optional<Path> user_data_folder() {
    if (auto data_home = absolute_path_variable("XDG_DATA_HOME")) {
        return data_home;
    }
    if (const auto home = absolute_path_variable("HOME")) {
        return *home / ".local" / "share";
    }
    return std::nullopt;
}

Path temporary_folder() {
    return absolute_path_variable("TMPDIR").value_or("/tmp");
}

}  // namespace norva::platform
