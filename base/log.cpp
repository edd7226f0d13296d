#include "base/log.hpp"

#include <atomic>
#include <cstdio>
#include <utility>

#include "base/clock.hpp"
#include "base/text.hpp"

namespace norva {
namespace {

// A standard error that is missing or closed is no failure: the line is just not shown.
void write_bytes(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

std::atomic<StandardErrorWriter> standard_error_writer = write_bytes;

void write_standard_error(std::string_view line) {
    standard_error_writer.load(std::memory_order_acquire)(line);
}

}  // namespace

void set_standard_error_writer(StandardErrorWriter writer) {
    standard_error_writer.store(writer, std::memory_order_release);
}

void FileLog::open(Writer writer) {
    const std::scoped_lock lock(mutex_);
    if (!writer_) {
        writer_ = std::move(writer);
        write_within_limit(std::exchange(early_lines_, {}));
    }
}

void FileLog::write(std::string_view line) {
    const std::scoped_lock lock(mutex_);
    if (writer_) {
        write_within_limit(line);
    } else if (early_lines_.size() + line.size() <= EARLY_LIMIT) {
        early_lines_ += line;
    }
}

void FileLog::write_within_limit(std::string_view lines) {
    const bool was_within_limit = bytes_ <= LOG_LIMIT;
    bytes_ += lines.size();
    if (bytes_ <= LOG_LIMIT) {
        writer_(lines);
    } else if (was_within_limit) {
        writer_("log full: further lines go to stderr only until the helper restarts\n");
    }
}

FileLog& process_file_log() {
    // Never destroyed: threads still log while the process ends.
    static FileLog& log = *new FileLog;
    return log;
}

void log_line(std::string_view text) {
    const std::string line = concat("[", unix_seconds(), "] ", text, "\n");
    write_standard_error(line);
    process_file_log().write(line);
}

void print_error_line(std::string_view text) {
    write_standard_error(concat(text, "\n"));
}

}  // namespace norva
