#include "helper/app/data_folder.hpp"

#include "platform/file_system.hpp"

namespace norva::app {

platform::Path data_folder() {
    return platform::user_data_folder().value_or(platform::temporary_folder()) / "norva";
}

}  // namespace norva::app
