// Opening a folder, the remembered folders, committed writes and the job slot.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "helper/storage/committed_file.hpp"
#include "helper/storage/job_slot.hpp"
#include "helper/storage/project_folder.hpp"
#include "platform/file_system.hpp"
#include "tests/support/temporary_folder.hpp"

namespace norva::disk {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view PROJECT = "01HZX3V7Q4M8K2N6P9R3S5T7V9";
const std::string NONCE(32, 'b');

void make_project(const test::TemporaryFolder& folder, std::string_view id = PROJECT,
                  const std::string& nonce = NONCE) {
    folder.write("project.json", std::string(R"({"id":")") + std::string(id) + R"(","tracks":[]})");
    folder.write(".norva/link.json", R"({"nonce":")" + nonce + R"("})");
}

TEST(ProjectFolder, OpensOnlyTheFolderThatHoldsTheProjectAndItsNonce) {
    test::TemporaryFolder good;
    make_project(good);
    test::TemporaryFolder other;
    make_project(other, "01HZX3V7Q4M8K2N6P9R3S5T7VA");
    test::TemporaryFolder stale;
    make_project(stale, PROJECT, std::string(32, 'c'));
    test::TemporaryFolder empty;
    test::TemporaryFolder garbage;
    garbage.write("project.json", "[1,");
    test::TemporaryFolder no_link;
    no_link.write("project.json", std::string(R"({"id":")") + std::string(PROJECT) + "\"}");

    const std::pair<fs::path, FolderRefusal> refused[] = {
        {other.path(), FolderRefusal::OtherProject},
        {stale.path(), FolderRefusal::NotThisFolder},
        {no_link.path(), FolderRefusal::NotThisFolder},
        {empty.path(), FolderRefusal::NoProject},
        {garbage.path(), FolderRefusal::NoProject},
        {good / "project.json", FolderRefusal::Unreadable},
        {good / "missing", FolderRefusal::Unreadable},
    };
    for (const auto& [path, reason] : refused) {
        const auto checked = check_folder(path, PROJECT, NONCE);
        ASSERT_TRUE(std::holds_alternative<FolderRefusal>(checked)) << path;
        EXPECT_EQ(std::get<FolderRefusal>(checked), reason) << path;
    }
    const auto opened = check_folder(good.path(), PROJECT, NONCE);
    const auto& folder = std::get<std::shared_ptr<const ProjectFolder>>(opened);
    EXPECT_EQ(folder->project, PROJECT);
    EXPECT_EQ(folder->name, platform::path_to_utf8(good.path().filename()));
}

TEST(RememberedFolders, AnInvalidFileCountsAsEmptyAndAnAddedFolderIsSavedOnce) {
    test::TemporaryFolder data;
    // Absolute paths as this system writes them.
    const auto absolute = [&](std::string_view name) {
        return platform::path_to_utf8(data / name);
    };
    const std::string song = absolute("song");
    const std::pair<std::string, std::size_t> files[] = {
        {"not json", 0},
        {R"({"a":1})", 0},
        {R"(["relative/path"])", 0},
        {nlohmann::json{absolute("a"), absolute("b"), absolute("a")}.dump(), 2},
    };
    for (const auto& [text, count] : files) {
        data.write("folders.json", text);
        EXPECT_EQ(RememberedFolders::read(data.path())->paths().size(), count) << text;
    }
    data.write("folders.json", "[]");
    const auto remembered = RememberedFolders::read(data.path());
    remembered->add(song);
    remembered->add(song);
    EXPECT_EQ(data.read("folders.json"), nlohmann::json{song}.dump());
    EXPECT_FALSE(fs::exists(data / "folders.json.tmp"));
    EXPECT_EQ(RememberedFolders::read(data.path())->paths(), std::vector<std::string>{song});
}

TEST(CommittedFile, OnlyAWholeFileEverAppearsUnderItsName) {
    test::TemporaryFolder folder;
    make_project(folder);
    const auto target = folder / "exports/song.wav";
    fs::create_directories(folder / "exports");
    {
        auto file = TemporaryFile::create(folder.path());
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->file().write(ByteView(reinterpret_cast<const std::uint8_t*>("half"), 4)));
        // Dropped before its commit, as a failed or cancelled write is.
    }
    EXPECT_TRUE(fs::is_empty(folder / ".norva/tmp"));
    EXPECT_FALSE(fs::exists(target));

    folder.write("exports/song.wav", "old");
    auto file = TemporaryFile::create(folder.path());
    ASSERT_TRUE(file->file().write(ByteView(reinterpret_cast<const std::uint8_t*>("new"), 3)));
    EXPECT_EQ(*file->commit(target, false), Committed::KeptExisting);
    EXPECT_EQ(folder.read("exports/song.wav"), "old");
    EXPECT_TRUE(fs::is_empty(folder / ".norva/tmp"));
}

TEST(CommittedFile, OnlyTheTemporaryFilesThatNobodyWritesAreLeftovers) {
    test::TemporaryFolder folder;
    make_project(folder);
    auto writing = TemporaryFile::create(folder.path());
    ASSERT_TRUE(writing);
    ASSERT_TRUE(writing->file().write(ByteView(reinterpret_cast<const std::uint8_t*>("live"), 4)));
    // What a helper that was stopped left, beside files that are none of the helper's.
    folder.write(".norva/tmp/helper-0123456789abcdef.tmp", "left by a stopped helper");
    folder.write(".norva/tmp/helper-FEDCBA9876543210.tmp", "not a name the helper makes");
    folder.write(".norva/tmp/notes.txt", "the user's");

    const Leftovers removed = remove_leftovers(folder.path());
    EXPECT_EQ(removed.files, 1u);
    EXPECT_EQ(removed.bytes, 24u);
    EXPECT_FALSE(fs::exists(folder / ".norva/tmp/helper-0123456789abcdef.tmp"));
    EXPECT_TRUE(fs::exists(folder / ".norva/tmp/helper-FEDCBA9876543210.tmp"));
    EXPECT_TRUE(fs::exists(folder / ".norva/tmp/notes.txt"));
    EXPECT_TRUE(fs::exists(writing->path()));

    // The file being written is still whole once it is committed, and then no longer marked.
    const auto target = folder / "song.wav";
    ASSERT_TRUE(writing->commit(target, false));
    EXPECT_EQ(folder.read("song.wav"), "live");
    EXPECT_EQ(remove_leftovers(folder.path()).files, 0u);
    EXPECT_EQ(remove_leftovers(test::TemporaryFolder().path()).files, 0u);
}

TEST(CommittedFile, NothingIsWrittenThroughALinkedFolder) {
    if (!test::can_make_links()) {
        GTEST_SKIP() << "this system makes no symbolic links";
    }
    test::TemporaryFolder elsewhere;
    test::TemporaryFolder folder;
    make_project(folder);
    fs::create_directory_symlink(elsewhere.path(), folder / "blobs");
    EXPECT_FALSE(plain_folder(folder.path(), {"blobs"}));
    EXPECT_TRUE(plain_folder(folder.path(), {"exports", "deeper"}));
    EXPECT_TRUE(fs::is_directory(folder / "exports/deeper"));
    fs::remove_all(folder / ".norva");
    fs::create_directory_symlink(elsewhere.path(), folder / ".norva");
    EXPECT_FALSE(TemporaryFile::create(folder.path()));
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST(CommittedFile, AProjectFolderThatWentIsNeverMadeAgain) {
    test::TemporaryFolder parent;
    const auto root = parent / "song";
    parent.write("song/.norva/link.json", "{}");
    auto writing = TemporaryFile::create(root);
    ASSERT_TRUE(writing);
    ASSERT_TRUE(writing->file().write(ByteView(reinterpret_cast<const std::uint8_t*>("half"), 4)));
    fs::rename(root, parent / "moved");

    EXPECT_FALSE(folder_present(root));
    EXPECT_FALSE(plain_folder(root, {"exports"}));
    EXPECT_FALSE(TemporaryFile::create(root));
    EXPECT_FALSE(writing->commit(root / "song.wav", true));
    EXPECT_FALSE(fs::exists(root));
    // The file it still held is emptied where it went, and goes at the next open.
    const auto left = parent / "moved/.norva/tmp";
    ASSERT_EQ(std::distance(fs::directory_iterator(left), fs::directory_iterator()), 1);
    EXPECT_EQ(fs::file_size(fs::directory_iterator(left)->path()), 0u);
    EXPECT_EQ(remove_leftovers(parent / "moved").files, 1u);

    // A folder under the old name that holds no project is not taken for it.
    fs::create_directory(root);
    EXPECT_FALSE(plain_folder(root, {"blobs"}));
    EXPECT_TRUE(fs::is_empty(root));
}

// Wine refuses to delete a folder that a program holds open, where Windows lets it go once the
// last handle closes.
bool can_delete_a_watched_folder() {
    test::TemporaryFolder parent;
    parent.write("song/.norva/link.json", "{}");
    const FolderWatch watch(parent / "song");
    std::error_code error;
    fs::remove_all(parent / "song", error);
    return !error;
}

TEST(FolderWatch, TellsAFolderMadeAgainUnderItsNameFromTheOneItWatched) {
    if (!can_delete_a_watched_folder()) {
        GTEST_SKIP() << "this system keeps a folder that is open from being deleted";
    }
    // What the user does to the folder, and what the watch then says.
    const std::vector<std::pair<void (*)(const fs::path&), FolderChange>> cases{
        {[](const fs::path&) {}, FolderChange::None},
        {[](const fs::path& root) { fs::remove_all(root); }, FolderChange::Gone},
        // The system gives a folder made at once after another was deleted the same number.
        {[](const fs::path& root) {
             fs::remove_all(root);
             fs::create_directories(root / ".norva");
         },
         FolderChange::Replaced},
        {[](const fs::path& root) { fs::remove_all(root / ".norva"); }, FolderChange::DataGone},
        {[](const fs::path& root) {
             fs::remove_all(root / ".norva");
             fs::create_directory(root / ".norva");
         },
         FolderChange::DataGone},
    };
    for (const auto& [apply, expected] : cases) {
        test::TemporaryFolder parent;
        parent.write("song/.norva/link.json", "{}");
        const auto root = parent / "song";
        const FolderWatch watch(root);
        apply(root);
        EXPECT_EQ(watch.change(), expected) << folder_change_text(expected);
    }
}

TEST(JobSlot, ACancelledJobThatEndsLateLeavesTheNextJobOfTheSameIdInItsSlot) {
    JobSlot slot;
    const JobTicket first{.link = 7, .id = 1};
    ASSERT_TRUE(slot.try_fill(first));
    EXPECT_FALSE(slot.try_fill(JobTicket{.link = 7, .id = 2}));
    slot.cancel(8, 1);  // Another link's cancel changes nothing.
    slot.cancel(7, 2);
    EXPECT_FALSE(first.cancelled());
    slot.cancel(7, 1);
    EXPECT_TRUE(first.cancelled());

    const JobTicket second{.link = 7, .id = 1};
    ASSERT_TRUE(slot.try_fill(second));
    slot.release(first);  // The first job's thread ends now.
    EXPECT_FALSE(slot.empty());
    slot.release(second);
    EXPECT_TRUE(slot.empty());

    // A page that leaves takes its job along, whatever its id.
    const JobTicket third{.link = 7, .id = 5};
    ASSERT_TRUE(slot.try_fill(third));
    slot.cancel_link(8);
    EXPECT_FALSE(slot.empty());
    slot.cancel_link(7);
    EXPECT_TRUE(third.cancelled());
    EXPECT_TRUE(slot.empty());
}

}  // namespace
}  // namespace norva::disk
