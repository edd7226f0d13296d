#include "platform/file_system.hpp"

#include <tuple>

#include "base/text.hpp"

namespace norva::platform {
namespace {

IoResult<void> write_new_file(const Path& path, std::string_view contents) {
    NORVA_TRY_ASSIGN(File file, File::open(path, OpenMode::CreateNewPrivate));
    NORVA_TRY(file.write(as_byte_view(contents)));
    return file.flush();
}

IoError to_io_error(std::error_code code) {
    const bool missing = code == std::errc::no_such_file_or_directory;
    return {missing ? IoErrorKind::NotFound : IoErrorKind::Other, code.message()};
}

}  // namespace

IoResult<std::vector<Path>> list_folder(const Path& folder) {
    std::vector<Path> entries;
    std::error_code code;
    for (std::filesystem::directory_iterator entry(folder, code), end; !code && entry != end;
         entry.increment(code)) {
        entries.push_back(entry->path());
    }
    if (code) {
        return fail(to_io_error(code));
    }
    return entries;
}

IoResult<std::string> read_file(const Path& path, std::size_t size_limit) {
    NORVA_TRY_ASSIGN(const File file, File::open(path, OpenMode::Read));
    NORVA_TRY_ASSIGN(const FileInfo info, file.info());
    if (info.size > size_limit) {
        return fail(IoError{IoErrorKind::Other, concat("it is over ", size_limit, " bytes long")});
    }

    Bytes contents(info.size);
    NORVA_TRY_ASSIGN(const std::size_t length, file.read_at(0, contents));
    return std::string(as_text(contents).substr(0, length));
}

IoResult<void> replace_file(const Path& target, const Path& temporary, std::string_view contents) {
    // A run that was killed may have left one behind.
    std::ignore = remove_file(temporary);

    auto outcome = write_new_file(temporary, contents);
    if (outcome) {
        outcome = move_replacing(temporary, target);
    }
    if (!outcome) {
        std::ignore = remove_file(temporary);
    }
    return outcome;
}

}  // namespace norva::platform
