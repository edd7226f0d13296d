// Files must behave alike on both systems: this runs on Linux and under Wine.

#include <gtest/gtest.h>

#include "platform/file_system.hpp"
#include "tests/support/temporary_folder.hpp"

namespace norva::platform {
namespace {

TEST(Files, MoveNewNeverReplacesAndReplaceFileLeavesNoTemporary) {
    const test::TemporaryFolder folder;
    folder.write("old", "kept");
    folder.write("new", "other");
    EXPECT_EQ(move_new(folder / "new", folder / "old").error().kind, IoErrorKind::AlreadyExists);
    EXPECT_EQ(folder.read("old"), "kept");

    ASSERT_TRUE(replace_file(folder / "old", folder / "new", "replaced"));
    EXPECT_EQ(folder.read("old"), "replaced");
    EXPECT_FALSE(replace_file(folder / "missing/target", folder / "new", "lost"));
    EXPECT_EQ(list_folder(folder.path())->size(), 1u);
}

TEST(Files, ReadingTellsWhyItFailed) {
    const test::TemporaryFolder folder;
    folder.write("file", "12345");
    EXPECT_EQ(read_file(folder / "none", 5).error().kind, IoErrorKind::NotFound);
    EXPECT_EQ(read_file(folder.path(), 5).error().kind, IoErrorKind::IsDirectory);
    EXPECT_FALSE(read_file(folder / "file", 4));

    Bytes buffer(8);
    const auto file = File::open(folder / "file", OpenMode::ReadNoLink);
    EXPECT_EQ(*file->read_at(3, buffer), 2u);
    EXPECT_EQ(*file->read_at(9, buffer), 0u);
}

TEST(Files, PathsMayBeLongerThan260Characters) {
    const test::TemporaryFolder folder;
    const Path deep = folder / std::string(200, 'a') / std::string(200, 'b');
    ASSERT_TRUE(create_folders(deep));
    ASSERT_TRUE(replace_file(deep / "file", deep / "file.tmp", "deep"));
    EXPECT_EQ(*read_file(deep / "file", 4), "deep");
}

}  // namespace
}  // namespace norva::platform
