// Paths from a hostile page, inside a project folder that holds a file, a folder, the helper's own
// data and links that point out of it. Whatever resolves must be a regular file inside the folder.
#include <unistd.h>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

#include "helper/storage/path_rules.hpp"

namespace norva {
namespace {

namespace fs = std::filesystem;

fs::path make_folder() {
    const fs::path root =
        fs::temp_directory_path() / ("norva-path-fuzz-" + std::to_string(getpid()));
    const fs::path folder = root / "project";
    fs::create_directories(folder / "audio" / "deep");
    fs::create_directories(folder / ".norva" / "cache");
    std::ofstream(folder / "audio" / "a.wav") << "x";
    std::ofstream(folder / ".norva" / "cache" / "own.pcm") << "x";
    std::ofstream(root / "outside.wav") << "x";
    std::error_code ignored;
    fs::create_symlink(root / "outside.wav", folder / "out.wav", ignored);
    fs::create_symlink("audio/a.wav", folder / "in.wav", ignored);
    fs::create_directory_symlink(root, folder / "up", ignored);
    fs::create_directory_symlink(folder / ".norva", folder / "own", ignored);
    return fs::canonical(folder);
}

}  // namespace
}  // namespace norva

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace norva;
    static const fs::path folder = make_folder();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto checked = disk::check_relative_path(text);
    if (!checked) {
        return 0;
    }
    if (checked->components.empty() || disk::names_own_data(checked->components)) {
        return 0;
    }
    auto resolved = disk::resolve_file(folder, *checked);
    if (!resolved) {
        return 0;
    }
    std::error_code error;
    const fs::path real = fs::canonical(*resolved, error);
    const auto [end, rest] = std::mismatch(folder.begin(), folder.end(), real.begin(), real.end());
    if (error || end != folder.end() || !fs::is_regular_file(real) ||
        real.string().find("/.norva/") != std::string::npos) {
        std::abort();
    }
    return 0;
}
