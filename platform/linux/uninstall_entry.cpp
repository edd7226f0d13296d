#include "platform/uninstall_entry.hpp"

namespace norva::platform {

IoResult<void> show_installed_version(std::string_view, const Path&, std::string_view) {
    return {};
}

}  // namespace norva::platform
