// The engine's reads in the project folder: ranges, links and a folder replaced meanwhile.

#include <gtest/gtest.h>

#include <filesystem>

#include "helper/storage/media_reads.hpp"
#include "tests/support/temporary_folder.hpp"

namespace norva::disk {
namespace {

namespace fs = std::filesystem;

TEST(MediaReads, ARangeIsCutAtTheFileEndAndOnlyPlainFilesAreRead) {
    if (!test::can_make_links()) {
        GTEST_SKIP() << "this system makes no symbolic links";
    }
    test::TemporaryFolder project;
    test::TemporaryFolder outside;
    ContentHash hash{};
    hash[0] = 0xab;
    const std::string name = "ab" + std::string(62, '0');
    project.write("blobs/" + name, "0123456789");
    project.write(".norva/cache/pcm/" + name + ".pcm", "NVPCM001");
    outside.write("x", "secret");
    ContentHash linked{};
    linked[0] = 0xcd;
    fs::create_symlink(outside / "x", project / ("blobs/cd" + std::string(62, '0')));

    auto slot = std::make_shared<FolderSlot>();
    const auto folder = media_folder(slot);
    const ReadRequest blob{hash, 4, 1, 100, MediaFile::Imported};
    EXPECT_EQ(std::get<ReadFailure>(folder->read(blob).result), ReadFailure::NoFolder);

    slot->replace(std::make_shared<ProjectFolder>(ProjectFolder{project.path(), "p", "n"}));
    const auto read = folder->read(blob);
    const auto& data = std::get<ReadData>(read.result);
    EXPECT_EQ(std::string(data.bytes.begin(), data.bytes.end()), "456789");
    EXPECT_EQ(data.file_length, 10u);
    EXPECT_TRUE(read.last_write);

    const auto cache = folder->read({hash, 0, 2, 4, MediaFile::PcmCache});
    EXPECT_EQ(std::get<ReadData>(cache.result).bytes.size(), 4u);
    const auto past_end = folder->read({hash, 20, 3, 4, MediaFile::Imported});
    EXPECT_TRUE(std::get<ReadData>(past_end.result).bytes.empty());
    EXPECT_EQ(std::get<ReadFailure>(folder->read({linked, 0, 4, 4, MediaFile::Imported}).result),
              ReadFailure::Failed);
    EXPECT_EQ(std::get<ReadFailure>(folder->read({linked, 0, 4, 4, MediaFile::PcmCache}).result),
              ReadFailure::Failed);

    const auto before = folder->generation();
    slot->replace(nullptr);
    EXPECT_NE(folder->generation(), before);
    EXPECT_EQ(std::get<ReadFailure>(folder->read(blob).result), ReadFailure::NoFolder);
}

}  // namespace
}  // namespace norva::disk
