// The one log line writer. Any thread but the audio callback may call it, before or after the
// log file is open.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace norva {

// The most that one run writes to the log file.
inline constexpr std::uint64_t LOG_LIMIT = 4'194'304;

// The file's copy of the log. Lines that come before the file is open wait in a small buffer,
// because a program without a console has no other record of them.
class FileLog {
public:
    using Writer = std::function<void(std::string_view)>;

    // Only the first call counts.
    void open(Writer writer);

    // `line` ends with its line feed.
    void write(std::string_view line);

private:
    static constexpr std::size_t EARLY_LIMIT = 65'536;

    void write_within_limit(std::string_view lines);

    std::mutex mutex_;
    Writer writer_;
    std::string early_lines_;
    std::uint64_t bytes_ = 0;
};

FileLog& process_file_log();

// Writes "[<Unix seconds>] <text>" to standard error and to the log file.
void log_line(std::string_view text);

// Writes a line that is no part of the log: no time stamp, and never to the file.
void print_error_line(std::string_view text);

// How both reach standard error: its UTF-8 bytes unless the platform knows better, as for a
// console that shows another code page. Set on the main thread before others start.
using StandardErrorWriter = void (*)(std::string_view text);
void set_standard_error_writer(StandardErrorWriter writer);

}  // namespace norva
