#include "platform/uninstall_entry.hpp"

namespace norva::platform {

IoResult<int> run_uninstaller_in_place(const Path&, bool) {
    return fail(IoError{IoErrorKind::NotFound, "there is no uninstaller on this system"});
}

bool has_uninstall_entry(std::string_view, const Path&) {
    return false;
}

IoResult<void> write_uninstall_entry(std::string_view, const UninstallEntry&, EntryOwner) {
    return {};
}

}  // namespace norva::platform
