#include "installer/package_store.hpp"

#include <vector>

#include "audio-import/sha256.hpp"
#include "base/text.hpp"
#include "platform/file_system.hpp"

namespace norva::installer {
namespace {

constexpr std::size_t RECORD_LIMIT = 65'536;
constexpr std::string_view PACKAGE_SUFFIX = ".package";

InstallerError io_error(const platform::IoError& error) {
    return {.kind = InstallerError::Kind::Io, .text = error.message};
}

// The version whose release a file of the folder belongs to.
std::optional<SemVer> version_of_package(const platform::Path& path) {
    const std::string name = platform::path_to_utf8(path.filename());
    if (!name.ends_with(PACKAGE_SUFFIX)) {
        return std::nullopt;
    }
    return parse_semver(std::string_view(name).substr(0, name.size() - PACKAGE_SUFFIX.size()));
}

InstallerResult<std::string> sha256_of(const platform::Path& path, std::uint64_t* size) {
    auto file = platform::File::open(path, platform::OpenMode::ReadNoLink);
    if (!file) {
        if (file.error().kind == platform::IoErrorKind::NotFound) {
            return fail(InstallerError{.kind = InstallerError::Kind::FileNotFound,
                                       .text = platform::path_to_utf8(path)});
        }
        return fail(io_error(file.error()));
    }
    audio_import::Sha256 hasher;
    std::vector<std::uint8_t> buffer(1 << 16);
    std::uint64_t offset = 0;
    while (true) {
        auto read = file->read_at(offset, buffer);
        if (!read) {
            return fail(io_error(read.error()));
        }
        hasher.update(ByteView(buffer.data(), *read));
        offset += *read;
        if (*read < buffer.size()) {
            break;
        }
    }
    *size = offset;
    return audio_import::to_hex(hasher.finish());
}

}  // namespace

platform::Path PackageStore::package_path(const SemVer& version) const {
    return folder_ / platform::path_from_utf8(concat(version.text(), PACKAGE_SUFFIX));
}

platform::Path PackageStore::partial_path(const SemVer& version) const {
    return folder_ / platform::path_from_utf8(concat(version.text(), ".partial"));
}

platform::Path PackageStore::record_path(const SemVer& version) const {
    return folder_ / platform::path_from_utf8(concat(version.text(), ".json"));
}

InstallerResult<void> PackageStore::verify(const FeedEntry& entry,
                                           const platform::Path& package) const {
    if (!entry.size || !entry.sha256) {
        return fail(InstallerError{
            .kind = InstallerError::Kind::InvalidPackage,
            .text = concat("the release ", entry.version, " states no Size or SHA256")});
    }
    std::uint64_t size = 0;
    NORVA_TRY_ASSIGN(const std::string digest, sha256_of(package, &size));
    const std::string name = platform::path_to_utf8(package.filename());
    if (size != *entry.size) {
        return fail(InstallerError{.kind = InstallerError::Kind::SizeMismatch,
                                   .text = name,
                                   .expected = std::to_string(*entry.size),
                                   .actual = std::to_string(size)});
    }
    if (!equal_ignoring_ascii_case(digest, *entry.sha256)) {
        return fail(InstallerError{.kind = InstallerError::Kind::ChecksumMismatch,
                                   .text = name,
                                   .expected = to_ascii_lower(*entry.sha256),
                                   .actual = digest});
    }
    return {};
}

InstallerResult<void> PackageStore::keep(const FeedEntry& entry, const SemVer& version) {
    const platform::Path partial = partial_path(version);
    if (auto checked = verify(entry, partial); !checked) {
        (void)platform::remove_file(partial);
        return checked;
    }
    const platform::Path record_file = record_path(version);
    if (auto written = platform::replace_file(
            record_file, folder_ / platform::path_from_utf8(concat(version.text(), ".json.new")),
            entry_json(entry));
        !written) {
        (void)platform::remove_file(partial);
        return fail(io_error(written.error()));
    }
    if (auto moved = platform::move_replacing(partial, package_path(version)); !moved) {
        (void)platform::remove_file(partial);
        return fail(io_error(moved.error()));
    }
    return {};
}

InstallerResult<FeedEntry> PackageStore::record(const SemVer& version) const {
    auto text = platform::read_file(record_path(version), RECORD_LIMIT);
    if (!text) {
        return fail(io_error(text.error()));
    }
    return parse_entry(*text);
}

std::optional<FeedEntry> PackageStore::newest_after(const SemVer& running) const {
    auto entries = platform::list_folder(folder_);
    if (!entries) {
        return std::nullopt;
    }
    std::optional<SemVer> newest;
    for (const platform::Path& path : *entries) {
        const auto version = version_of_package(path);
        if (version && *version > running && (!newest || *version > *newest) && record(*version)) {
            newest = version;
        }
    }
    if (!newest) {
        return std::nullopt;
    }
    auto entry = record(*newest);
    return entry ? std::optional(std::move(*entry)) : std::nullopt;
}

void PackageStore::discard(const SemVer& version) const {
    (void)platform::remove_file(package_path(version));
    (void)platform::remove_file(record_path(version));
}

void PackageStore::discard_up_to(const SemVer& running) const {
    auto entries = platform::list_folder(folder_);
    if (!entries) {
        return;
    }
    for (const platform::Path& path : *entries) {
        const std::string name = platform::path_to_utf8(path.filename());
        if (name.ends_with(".partial")) {
            (void)platform::remove_file(path);
        } else if (const auto version = version_of_package(path); version && *version <= running) {
            discard(*version);
        }
    }
}

}  // namespace norva::installer
