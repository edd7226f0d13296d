#include "helper/storage/media_reads.hpp"

#include <algorithm>

#include "base/hex.hpp"
#include "base/text.hpp"
#include "helper/storage/import_job.hpp"
#include "platform/file.hpp"

namespace norva::disk {
namespace {

class SlotMediaFolder final : public MediaFolder {
public:
    explicit SlotMediaFolder(std::shared_ptr<const FolderSlot> slot) : slot_(std::move(slot)) {}

    std::uint64_t generation() const override { return slot_->generation(); }

    FolderRead read(const ReadRequest& request) override {
        const auto [folder, generation] = slot_->snapshot();
        if (!folder) {
            return {ReadFailure::NoFolder, std::nullopt};
        }
        FolderRead read = read_media_range(*folder, request);
        if (slot_->generation() != generation) {
            return {ReadFailure::NoFolder, std::nullopt};
        }
        return read;
    }

private:
    std::shared_ptr<const FolderSlot> slot_;
};

}  // namespace

FolderRead read_media_range(const ProjectFolder& folder, const ReadRequest& request) {
    const std::string hash = to_hex(ByteView(request.hash.data(), request.hash.size()));
    const auto path = request.file == MediaFile::Imported ? blob_path(folder.path, hash)
                                                          : pcm_cache_path(folder.path, hash);
    const auto file = platform::File::open(path, platform::OpenMode::ReadNoLink);
    if (!file) {
        return {ReadFailure::Failed, std::nullopt};
    }
    const auto info = file->info();
    if (!info || info->kind != platform::FileKind::Regular) {
        return {ReadFailure::Failed, std::nullopt};
    }
    const std::uint64_t available = info->size > request.offset ? info->size - request.offset : 0;
    const auto length = static_cast<std::size_t>(
        std::min<std::uint64_t>({request.length, MAX_READ_BYTES, available}));
    ReadData data{std::vector<std::uint8_t>(length), info->size};
    const auto count = file->read_at(request.offset, data.bytes);
    if (!count || *count != length) {
        return {ReadFailure::Failed, std::nullopt};
    }
    return {std::move(data), info->last_write_time};
}

std::shared_ptr<MediaFolder> media_folder(std::shared_ptr<const FolderSlot> slot) {
    return std::make_shared<SlotMediaFolder>(std::move(slot));
}

}  // namespace norva::disk
