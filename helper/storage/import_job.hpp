// One import into the project folder: the source copied to a temporary file while it is hashed,
// that copy decoded into a PCM cache and a peaks file, then cache, peaks and blob committed.
// "norva-import" thread. Memory stays the same whatever the length of the audio.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "helper/link/server_message.hpp"
#include "helper/storage/project_folder.hpp"

namespace norva::disk {

// The most decoded audio, in bytes, that one import may produce.
inline constexpr std::uint64_t IMPORT_BYTE_LIMIT = 17'179'869'184;

struct ImportJob {
    std::uint32_t id = 0;
    std::shared_ptr<const ProjectFolder> folder;
    // Checked again before the commit, since the folder may be closed or replaced meanwhile.
    std::shared_ptr<const FolderSlot> slot;
    // A path relative to the folder as the page sent it, or the full path of a picked file.
    std::variant<std::string, platform::Path> source;
    std::uint64_t byte_limit = IMPORT_BYTE_LIMIT;
};

struct ImportHooks {
    std::function<bool()> cancelled;
    // 0 to 1; called often, the caller thins it out.
    std::function<void(double)> progress;
};

// "import.done" or "import.failed".
ServerMessage run_import(const ImportJob& job, const ImportHooks& hooks);

// Where an imported file's parts live in the folder.
platform::Path blob_path(const platform::Path& root, std::string_view hash);
platform::Path pcm_cache_path(const platform::Path& root, std::string_view hash);
platform::Path peaks_path(const platform::Path& root, std::string_view hash);

}  // namespace norva::disk
