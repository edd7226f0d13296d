#include "platform/uninstall_entry.hpp"

namespace norva::platform {

IoResult<int> run_uninstaller_in_place(const Path&, bool) {
    return fail(IoError{IoErrorKind::NotFound, "there is no uninstaller on this system"});
}

bool has_uninstall_entry(std::string_view, const Path&) {
    return false;
}

IoResult<void> show_installed_release(std::string_view, const Path&, std::string_view) {
    return {};
}

}  // namespace norva::platform
