#include "helper/app/log_file.hpp"

#include <memory>
#include <tuple>

#include "base/log.hpp"
#include "base/text.hpp"
#include "platform/file_system.hpp"

namespace norva::app {
namespace {

constexpr std::uint64_t ROTATE_OVER = 1'048'576;

std::optional<platform::Path> opened_path;

platform::IoResult<void> init_log_file(const platform::Path& data_folder, LogRotation rotation) {
    const platform::Path logs_folder = data_folder / "logs";
    NORVA_TRY(platform::create_private_folder(data_folder));
    NORVA_TRY(platform::create_folders(logs_folder));

    const platform::Path path = logs_folder / "helper.log";
    if (rotation == LogRotation::RotateWhenLarge) {
        if (const auto info = platform::file_info(path); info && info->size > ROTATE_OVER) {
            NORVA_TRY(platform::move_replacing(path, logs_folder / "helper.old.log"));
        }
    }

    NORVA_TRY_ASSIGN(auto opened, platform::File::open(path, platform::OpenMode::Append));
    process_file_log().open(
        [file = std::make_shared<platform::File>(std::move(opened))](std::string_view lines) {
            std::ignore = file->write(as_byte_view(lines));
        });
    if (!opened_path) {
        opened_path = path;
    }
    return {};
}

}  // namespace

void open_log(const platform::Path& data_folder, LogRotation rotation) {
    if (const auto opened = init_log_file(data_folder, rotation); !opened) {
        print_error_line(concat("cannot open the log file: ", to_string(opened.error())));
    }
}

const std::optional<platform::Path>& log_path() {
    return opened_path;
}

}  // namespace norva::app
