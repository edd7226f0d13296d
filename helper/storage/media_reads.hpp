// The engine's reads of imported files and PCM caches in the session's project folder, for the
// feeder thread and the export's render. Any thread.
#pragma once

#include <memory>

#include "helper/audio/feeder_loop.hpp"
#include "helper/storage/project_folder.hpp"

namespace norva::disk {

// The most bytes that one read hands back.
inline constexpr std::uint32_t MAX_READ_BYTES = 16 * 1024 * 1024;

// Reads `blobs/<hash>` or `.norva/cache/pcm/<hash>.pcm` of the folder. Only regular files, never
// through a link as the last component.
FolderRead read_media_range(const ProjectFolder& folder, const ReadRequest& request);

// The folder that the slot holds at the time of each read.
std::shared_ptr<MediaFolder> media_folder(std::shared_ptr<const FolderSlot> slot);

}  // namespace norva::disk
