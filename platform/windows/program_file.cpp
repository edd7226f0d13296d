#include "platform/program_file.hpp"

#include "platform/windows/win32.hpp"

namespace norva::platform {

IoResult<void> mark_executable(const Path&) {
    return {};
}

// The build puts them in as resources of the raw data type; a loaded resource stays mapped with
// the program's image.
std::optional<ByteView> carried_file(std::string_view name) {
    const std::wstring resource = widen(name);
    // RT_RCDATA, in its wide form.
    const wchar_t* const raw_data = MAKEINTRESOURCEW(10);
    HRSRC found = FindResourceW(nullptr, resource.c_str(), raw_data);
    if (found == nullptr) {
        return std::nullopt;
    }
    const DWORD size = SizeofResource(nullptr, found);
    HGLOBAL loaded = LoadResource(nullptr, found);
    const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (bytes == nullptr) {
        return std::nullopt;
    }
    return ByteView(static_cast<const std::uint8_t*>(bytes), size);
}

}  // namespace norva::platform
