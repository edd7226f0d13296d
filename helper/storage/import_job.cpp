#include "helper/storage/import_job.hpp"

#include <array>
#include <optional>

#include "audio-import/decoder.hpp"
#include "audio-import/pcm_cache_file.hpp"
#include "audio-import/peaks_file.hpp"
#include "audio-import/sha256.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "engine/audio_source/layout.hpp"
#include "helper/storage/committed_file.hpp"
#include "helper/storage/path_rules.hpp"
#include "platform/file_system.hpp"

namespace norva::disk {
namespace {

using audio_import::AudioDecoder;
using audio_import::AudioFormat;
using platform::File;
using platform::IoError;
using platform::Path;

constexpr std::size_t COPY_CHUNK = 1 << 20;
// Shares of the whole progress: copying, then decoding.
constexpr double COPY_SHARE = 0.2;
// As much of a file as the engine looks at to decide whether it reads the file in place.
constexpr std::size_t PROBE_BYTES = 65'536;

struct Refusal {
    std::string code;
    std::string message;
};

Failure<Refusal> refuse(std::string_view code, std::string message) {
    return fail(Refusal{std::string(code), std::move(message)});
}

Failure<Refusal> write_failure(std::string_view what, const IoError& error) {
    return refuse("import.write", concat("cannot write the ", what, ": ", error.message));
}

Failure<Refusal> cancelled() {
    return refuse("import.cancelled", "the import was cancelled");
}

Refusal path_refusal(const PathRefusal& refusal) {
    switch (refusal.rule) {
        case PathRule::NotFound:
        case PathRule::IsDirectory:
        case PathRule::Io:
            return {"import.unreadable",
                    refusal.rule == PathRule::Io
                        ? concat("cannot read the file: ", refusal.io_text)
                        : concat("there is no file to read (", code(refusal.rule), ")")};
        case PathRule::FolderChanged:
            return {"import.folder_changed", "the folder was closed or replaced meanwhile"};
        default:
            return {"import.path", concat("the path is refused (", code(refusal.rule), ")")};
    }
}

struct Source {
    Path path;
    std::string name;
};

Result<Source, Refusal> find_source(const ImportJob& job) {
    if (const auto* picked = std::get_if<Path>(&job.source)) {
        return Source{*picked, platform::path_to_utf8(picked->filename())};
    }
    const auto& text = std::get<std::string>(job.source);
    auto relative = check_relative_path(text);
    if (!relative) {
        return fail(path_refusal(relative.error()));
    }
    auto resolved = resolve_file(job.folder->path, *relative);
    if (!resolved) {
        return fail(path_refusal(resolved.error()));
    }
    return Source{std::move(*resolved), relative->components.back()};
}

struct Copied {
    std::string hash;
    std::uint64_t size = 0;
};

// Copies the source into the folder's temporary file while hashing it.
Result<Copied, Refusal> copy_hashing(const Source& source, TemporaryFile& copy,
                                     const ImportHooks& hooks) {
    const auto file = File::open(source.path, platform::OpenMode::Read);
    if (!file) {
        return refuse("import.unreadable", concat("cannot read the file: ", file.error().message));
    }
    const auto info = file->info();
    if (!info || info->kind != platform::FileKind::Regular) {
        return refuse("import.unreadable", "the source is not a file");
    }
    audio_import::Sha256 hasher;
    std::vector<std::uint8_t> buffer(COPY_CHUNK);
    std::uint64_t offset = 0;
    for (;;) {
        if (hooks.cancelled()) {
            return cancelled();
        }
        const auto count = file->read_at(offset, buffer);
        if (!count) {
            return refuse("import.unreadable",
                          concat("cannot read the file: ", count.error().message));
        }
        if (*count == 0) {
            break;
        }
        const ByteView bytes(buffer.data(), *count);
        hasher.update(bytes);
        if (auto written = copy.file().write(bytes); !written) {
            return write_failure("copy of the file", written.error());
        }
        offset += *count;
        if (info->size > 0) {
            hooks.progress(COPY_SHARE * std::min(1.0, static_cast<double>(offset) /
                                                          static_cast<double>(info->size)));
        }
    }
    return Copied{audio_import::to_hex(hasher.finish()), offset};
}

struct Decoded {
    AudioFormat format;
    std::uint64_t frames = 0;
    bool peaks = false;
    bool cut_short = false;
    audio_import::FilledGaps gaps;
};

// Without `cache` the engine reads the file itself and only the peaks are written.
// The copy is read through the handle that wrote it, which follows the file wherever it goes.
Result<Decoded, Refusal> decode_copy(const File& copy, std::uint64_t byte_limit,
                                     TemporaryFile* cache, TemporaryFile& peaks,
                                     const ImportHooks& hooks) {
    auto decoder = AudioDecoder::open(copy);
    if (!decoder) {
        return refuse(audio_import::code(decoder.error().error), decoder.error().message);
    }
    const AudioFormat format = decoder->format();
    std::optional<audio_import::PcmCacheWriter> cache_writer;
    if (cache) {
        cache_writer.emplace(cache->file(), format);
    }
    std::uint64_t frames = 0;
    audio_import::PeaksWriter peaks_writer(peaks.file(), format);
    bool peaks_good = true;
    std::uint64_t bytes = 0;
    for (;;) {
        if (hooks.cancelled()) {
            return cancelled();
        }
        const auto block = decoder->next();
        if (!block) {
            return refuse(audio_import::code(block.error().error), block.error().message);
        }
        if (block->empty()) {
            break;
        }
        bytes += block->size_bytes();
        if (bytes > byte_limit) {
            return refuse("import.too_large",
                          concat("the file decodes to more than ", byte_limit, " bytes of audio"));
        }
        frames += block->size() / format.channels;
        if (cache_writer) {
            if (auto appended = cache_writer->append(*block); !appended) {
                return write_failure("audio cache", appended.error());
            }
        }
        if (peaks_good && !peaks_writer.append(*block)) {
            peaks_good = false;
        }
        hooks.progress(COPY_SHARE + (1 - COPY_SHARE) * decoder->progress());
    }
    if (frames == 0) {
        return refuse("import.corrupt", "the file holds no audio frames");
    }
    if (cache_writer) {
        if (auto finished = cache_writer->finish(); !finished) {
            return write_failure("audio cache", finished.error());
        }
    }
    peaks_good = peaks_good && peaks_writer.finish().has_value();
    return Decoded{format, frames, peaks_good, decoder->cut_short(), decoder->filled_gaps()};
}

// Whether the engine, reading the file itself, plays what the decoder found.
bool reads_alike(const SourceLayout& direct, const Decoded& decoded) {
    return direct.frames == decoded.frames && direct.sample_rate == decoded.format.sample_rate &&
           direct.channels == decoded.format.channels;
}

// What the engine's own reader makes of the file.
SourceLayout probe_in_place(const File& copy, std::uint64_t size) {
    std::vector<std::uint8_t> head(PROBE_BYTES);
    const auto count = copy.read_at(0, head);
    if (!count) {
        return {};
    }
    return layout::probe(ByteView(head.data(), *count), size);
}

// Whether the file holds exactly `size` bytes beginning with `header`.
bool holds(const Path& path, ByteView header, std::uint64_t size) {
    const auto file = File::open(path, platform::OpenMode::ReadNoLink);
    if (!file) {
        return false;
    }
    const auto info = file->info();
    if (!info || info->kind != platform::FileKind::Regular || info->size != size) {
        return false;
    }
    std::vector<std::uint8_t> start(header.size());
    const auto count = file->read_at(0, start);
    return count && *count == header.size() && std::ranges::equal(start, header);
}

std::uint64_t peaks_size(const Decoded& decoded) {
    const std::uint64_t runs =
        (decoded.frames + audio_import::FRAMES_PER_PEAK - 1) / audio_import::FRAMES_PER_PEAK;
    return audio_import::PEAKS_HEADER_BYTES + runs * decoded.format.channels * 8;
}

// A valid file already there stays; a missing or invalid one is replaced.
platform::IoResult<void> commit_unless_valid(TemporaryFile& file, const Path& target,
                                             ByteView header, std::uint64_t size) {
    if (holds(target, header, size)) {
        return {};
    }
    NORVA_TRY(file.commit(target, true));
    return {};
}

struct CommitOutcome {
    bool created = false;
    bool peaks = false;
};

Result<CommitOutcome, Refusal> commit(const Path& root, const Copied& copied,
                                      const Decoded& decoded, TemporaryFile& copy,
                                      TemporaryFile* cache, TemporaryFile& peaks) {
    const std::string& hash = copied.hash;
    if (auto made = plain_folder(root, {".norva", "cache", "pcm"}); !made) {
        return write_failure("audio cache", made.error());
    }
    if (auto made = plain_folder(root, {"blobs"}); !made) {
        return write_failure("file", made.error());
    }
    if (cache) {
        const auto header = audio_import::pcm_cache_header(decoded.format, decoded.frames);
        const std::uint64_t size = audio_import::PCM_CACHE_HEADER_BYTES +
                                   decoded.frames * decoded.format.channels * sizeof(float);
        if (auto done = commit_unless_valid(*cache, pcm_cache_path(root, hash), header, size);
            !done) {
            return write_failure("audio cache", done.error());
        }
    }
    CommitOutcome committed;
    if (decoded.peaks) {
        const auto header = audio_import::peaks_header(decoded.format, decoded.frames);
        const auto done =
            commit_unless_valid(peaks, peaks_path(root, hash), header, peaks_size(decoded));
        if (!done) {
            log_line(
                concat("import: cannot write the peaks of ", hash, ": ", done.error().message));
        }
        committed.peaks = done.has_value();
    }
    // A blob is named by its contents; one of another size under that name is damaged.
    const Path blob = blob_path(root, hash);
    if (!holds(blob, {}, copied.size)) {
        const auto moved = copy.commit(blob, true);
        if (!moved) {
            return write_failure("file", moved.error());
        }
        committed.created = true;
    }
    return committed;
}

Result<server::ImportDone, Refusal> import_file(const ImportJob& job, const ImportHooks& hooks) {
    NORVA_TRY_ASSIGN(const Source source, find_source(job));
    const Path& root = job.folder->path;
    const auto temporary = [&](std::string_view what) -> Result<TemporaryFile, Refusal> {
        auto file = TemporaryFile::create(root);
        if (!file) {
            return write_failure(what, file.error());
        }
        return std::move(*file);
    };
    NORVA_TRY_ASSIGN(auto copy, temporary("copy of the file"));
    NORVA_TRY_ASSIGN(const Copied copied, copy_hashing(source, copy, hooks));
    const std::string& hash = copied.hash;
    const SourceLayout direct = probe_in_place(copy.file(), copied.size);
    // A data size of 0, as a recorder leaves a file that it was stopped writing, shows the
    // engine's reader no frames, while the decoder reads on to the file's end: the engine plays
    // what the decoder found from the cache.
    const bool in_place = direct.encoding != SampleEncoding::Unknown && direct.frames > 0;
    std::optional<TemporaryFile> cache;
    if (!in_place) {
        NORVA_TRY_ASSIGN(auto made, temporary("audio cache"));
        cache.emplace(std::move(made));
    }
    std::optional<TemporaryFile> peaks;
    {
        NORVA_TRY_ASSIGN(auto made, temporary("peaks"));
        peaks.emplace(std::move(made));
    }
    NORVA_TRY_ASSIGN(Decoded decoded, decode_copy(copy.file(), job.byte_limit,
                                                  cache ? &*cache : nullptr, *peaks, hooks));
    if (!cache && !reads_alike(direct, decoded)) {
        // However else the two tell the file's audio apart, the engine must play the frames that
        // the page is told of and that the peaks show: decoded again, into a cache.
        NORVA_TRY_ASSIGN(auto made, temporary("audio cache"));
        cache.emplace(std::move(made));
        peaks.reset();
        NORVA_TRY_ASSIGN(auto again, temporary("peaks"));
        peaks.emplace(std::move(again));
        const ImportHooks unreported{hooks.cancelled, [](double) {}};
        NORVA_TRY_ASSIGN(decoded,
                         decode_copy(copy.file(), job.byte_limit, &*cache, *peaks, unreported));
    }
    TemporaryFile* cache_file = cache ? &*cache : nullptr;
    if (decoded.cut_short) {
        log_line(concat("import: ", hash, " ends in audio that does not decode; its first ",
                        decoded.frames, " frames are imported"));
    }
    if (decoded.gaps.count > 0) {
        log_line(concat("import: ", hash, " has ", decoded.gaps.count,
                        " gaps in its timestamps, where audio is missing; they are kept as ",
                        decoded.gaps.frames, " frames of silence"));
    }
    if (hooks.cancelled()) {
        return cancelled();
    }
    if (job.slot && job.slot->current() != job.folder) {
        return refuse("import.folder_changed", "the folder was closed or replaced meanwhile");
    }
    NORVA_TRY_ASSIGN(const CommitOutcome committed,
                     commit(root, copied, decoded, copy, cache_file, *peaks));
    if (!cache_file) {
        // The engine reads such a file in place, so it must see what its probe sees.
        return server::ImportDone{
            job.id,      hash, direct.sample_rate, direct.channels, direct.frames,
            source.name, true, committed.created,  committed.peaks};
    }
    return server::ImportDone{
        job.id,      hash,  decoded.format.sample_rate, decoded.format.channels, decoded.frames,
        source.name, false, committed.created,          committed.peaks};
}

}  // namespace

Path blob_path(const Path& root, std::string_view hash) {
    return root / "blobs" / platform::path_from_utf8(hash);
}

Path pcm_cache_path(const Path& root, std::string_view hash) {
    return root / ".norva" / "cache" / "pcm" / platform::path_from_utf8(concat(hash, ".pcm"));
}

Path peaks_path(const Path& root, std::string_view hash) {
    return root / ".norva" / "cache" / "pcm" / platform::path_from_utf8(concat(hash, ".peaks"));
}

ServerMessage run_import(const ImportJob& job, const ImportHooks& hooks) {
    FolderWatch watch(job.folder->path);
    const ImportHooks watched{[&] { return hooks.cancelled() || watch.changed(); }, hooks.progress};
    auto done = import_file(job, watched);
    if (!done) {
        // Whatever failed first, a folder that went or changed meanwhile is the cause to tell.
        if (const FolderChange change = watch.final_change(FOLDER_SETTLE);
            !hooks.cancelled() && change != FolderChange::None) {
            return server::ImportFailed{job.id, "import.folder_changed",
                                        std::string(folder_change_text(change))};
        }
        return server::ImportFailed{job.id, done.error().code, done.error().message};
    }
    return *done;
}

}  // namespace norva::disk
