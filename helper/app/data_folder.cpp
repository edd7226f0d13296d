#include "helper/app/data_folder.hpp"

#include "platform/file_system.hpp"

namespace norva::app {

namespace {

constexpr std::string_view FOLDER_NAME = "norva";

}  // namespace

platform::Path data_folder() {
    return user_data_folder().value_or(platform::temporary_folder() / FOLDER_NAME);
}

std::optional<platform::Path> user_data_folder() {
    const auto folder = platform::user_data_folder();
    return folder ? std::optional(*folder / FOLDER_NAME) : std::nullopt;
}

}  // namespace norva::app
