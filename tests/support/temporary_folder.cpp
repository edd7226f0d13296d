#include "tests/support/temporary_folder.hpp"

#include <array>
#include <fstream>
#include <limits>

#include "base/hex.hpp"
#include "platform/file_system.hpp"
#include "platform/random.hpp"

namespace norva::test {

bool can_make_links() {
    static const bool can = [] {
        const TemporaryFolder folder;
        std::error_code error;
        std::filesystem::create_directory_symlink(folder.path(), folder / "link", error);
        return !error;
    }();
    return can;
}

TemporaryFolder::TemporaryFolder() {
    std::array<std::uint8_t, 8> unique{};
    platform::fill_random(unique);
    path_ = platform::temporary_folder() / platform::path_from_utf8("norva-é音-" + to_hex(unique));
    std::filesystem::create_directory(path_);
}

namespace {

// Removes a tree without ever following a link, which the standard library's removal does on some
// systems: a link back to its own folder would keep it walking.
void remove_tree(const platform::Path& path) {
    const auto info = platform::file_info(path);
    if (!info) {
        return;
    }
    if (info->kind == platform::FileKind::Directory) {
        if (const auto entries = platform::list_folder(path)) {
            for (const platform::Path& entry : *entries) {
                remove_tree(entry);
            }
        }
    }
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

}  // namespace

TemporaryFolder::~TemporaryFolder() {
    remove_tree(path_);
}

platform::Path TemporaryFolder::operator/(std::string_view relative) const {
    return (path_ / platform::path_from_utf8(relative)).make_preferred();
}

void TemporaryFolder::write(std::string_view relative, std::string_view contents) const {
    const platform::Path file = *this / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << contents;
}

std::string TemporaryFolder::read(std::string_view relative) const {
    return platform::read_file(*this / relative, std::numeric_limits<std::size_t>::max()).value();
}

}  // namespace norva::test
