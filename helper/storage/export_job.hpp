// One WAV export: the page's song rendered offline by an engine of its own, into a temporary file
// that becomes "exports/<name>.wav" (or "<name> (2).wav" and so on: no file is replaced) once it
// is whole. "norva-export" thread. Memory stays the same whatever the length of the song.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/bytes.hpp"
#include "helper/link/server_message.hpp"
#include "helper/storage/project_folder.hpp"
#include "helper/storage/wav_writer.hpp"

namespace norva::disk {

// The file ends after its last frame at or above this level.
inline constexpr double TAIL_FLOOR_DB = -90.0;
// The tail ends after this long in a row below the floor: echoes leave gaps of up to 4 s.
inline constexpr std::uint32_t QUIET_TAIL_SECONDS = 5;
inline constexpr std::uint32_t MAX_TAIL_SECONDS = 30;

struct ExportJob {
    std::uint32_t id = 0;
    std::shared_ptr<const ProjectFolder> folder;
    std::shared_ptr<const FolderSlot> slot;
    std::string name;  // Without "exports/" and ".wav"; its rules are checked.
    Bytes setup;
    Bytes start;
    Bytes stop;
    std::uint64_t body_frames = 0;
    std::uint32_t sample_rate = 48000;
    SampleFormat format = SampleFormat::Int16;
};

struct ExportHooks {
    std::function<bool()> cancelled;
    // Frames rendered so far, and whether the render is past the body.
    std::function<void(std::uint64_t rendered, bool tail)> progress;
};

// "export.done" or "export.failed".
ServerMessage run_export(const ExportJob& job, const ExportHooks& hooks);

}  // namespace norva::disk
