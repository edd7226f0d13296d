#include "helper/storage/committed_file.hpp"

#include <array>

#include "base/hex.hpp"
#include "base/text.hpp"
#include "platform/file_system.hpp"
#include "platform/random.hpp"

namespace norva::disk {

using platform::IoError;
using platform::IoErrorKind;
using platform::IoResult;
using platform::Path;

IoResult<Path> plain_folder(const Path& root, std::initializer_list<std::string_view> components) {
    Path folder = root;
    for (const std::string_view component : components) {
        folder /= platform::path_from_utf8(component);
        auto info = platform::file_info(folder);
        if (!info && info.error().kind == IoErrorKind::NotFound) {
            if (auto made = platform::create_folders(folder); !made) {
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

void TemporaryFile::discard() noexcept {
    if (file_) {
        file_->close();
        file_.reset();
        (void)platform::remove_file(path_);
    }
}

IoResult<TemporaryFile> TemporaryFile::create(const Path& root) {
    NORVA_TRY_ASSIGN(const Path folder, plain_folder(root, {".norva", "tmp"}));
    std::array<std::uint8_t, 8> random{};
    platform::fill_random(random);
    Path path = folder / platform::path_from_utf8(concat("helper-", to_hex(random), ".tmp"));
    NORVA_TRY_ASSIGN(auto file, platform::File::open(path, platform::OpenMode::CreateNew));
    return TemporaryFile(std::move(file), std::move(path));
}

IoResult<void> TemporaryFile::flush_once() {
    if (!flushed_) {
        if (auto flushed = file_->flush(); !flushed) {
            discard();
            return fail(flushed.error());
        }
        file_->close();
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
    file_.reset();
    return Committed::Moved;
}

}  // namespace norva::disk
