// Imports into a real folder: what lands under the final names, and that a failed, cancelled or
// refused import leaves nothing behind.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "audio-import/sha256.hpp"
#include "helper/storage/import_job.hpp"
#include "tests/helper/storage/wav_fixture.hpp"
#include "tests/support/temporary_folder.hpp"

namespace norva::disk {
namespace {

namespace fs = std::filesystem;
using test::FRAMES;
using test::RATE;
using test::wav_file;

template <class T>
T read_at(const std::string& bytes, std::size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

class Import : public ::testing::Test {
protected:
    Import() {
        folder_->path = project_.path();
        project_.write(".norva/link.json", "{}");
        folder_->project = "01HZX3V7Q4M8K2N6P9R3S5T7V9";
        slot_->replace(folder_);
    }

    ServerMessage run(
        std::variant<std::string, platform::Path> source,
        std::function<bool()> cancelled = [] { return false; },
        std::uint64_t limit = IMPORT_BYTE_LIMIT) {
        const ImportJob job{5, folder_, slot_, std::move(source), limit};
        return run_import(job,
                          {std::move(cancelled), [this](double f) { fractions_.push_back(f); }});
    }

    // The files of the folder, less the sources the test put there.
    std::vector<std::string> written() {
        std::vector<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(project_.path())) {
            const auto name = entry.path().lexically_relative(project_.path()).generic_string();
            if (entry.is_regular_file() && !name.starts_with("imports/") &&
                name != ".norva/link.json") {
                files.push_back(name);
            }
        }
        std::ranges::sort(files);
        return files;
    }

    std::string code_of(const ServerMessage& message) {
        const auto* failed = std::get_if<server::ImportFailed>(&message);
        return failed ? failed->code : "done";
    }

    test::TemporaryFolder project_;
    std::shared_ptr<ProjectFolder> folder_ = std::make_shared<ProjectFolder>();
    std::shared_ptr<FolderSlot> slot_ = std::make_shared<FolderSlot>();
    std::vector<double> fractions_;
};

TEST_F(Import, AFileLandsAsBlobCacheAndPeaksNamedByItsHash) {
    const std::string wav = wav_file(8);
    project_.write("imports/tone.wav", wav);
    const auto message = run(std::string("imports/tone.wav"));
    const auto& done = std::get<server::ImportDone>(message);

    audio_import::Sha256 hasher;
    hasher.update(ByteView(reinterpret_cast<const std::uint8_t*>(wav.data()), wav.size()));
    const std::string hash = audio_import::to_hex(hasher.finish());
    EXPECT_EQ(done, (server::ImportDone{5, hash, RATE, 2, FRAMES, "tone.wav", false, true, true}));
    EXPECT_EQ(written(),
              (std::vector<std::string>{".norva/cache/pcm/" + hash + ".pcm",
                                        ".norva/cache/pcm/" + hash + ".peaks", "blobs/" + hash}));
    EXPECT_EQ(project_.read("blobs/" + hash), wav);

    const std::string cache = project_.read(".norva/cache/pcm/" + hash + ".pcm");
    ASSERT_EQ(cache.size(), 32 + FRAMES * 2 * 4);
    EXPECT_EQ(cache.substr(0, 8), "NVPCM001");
    EXPECT_EQ(read_at<std::uint64_t>(cache, 16), FRAMES);
    EXPECT_EQ(read_at<float>(cache, 32 + 8 * 999), 99 / 128.0f);
    EXPECT_EQ(read_at<float>(cache, 32 + 8 * 999 + 4), -99 / 128.0f);

    const std::string peaks = project_.read(".norva/cache/pcm/" + hash + ".peaks");
    ASSERT_EQ(peaks.size(), 32 + 4 * 2 * 8);  // 1000 frames make four runs of up to 256.
    // The last run, frames 768 to 999: the left channel's lowest and highest.
    EXPECT_EQ(read_at<float>(peaks, 32 + 3 * 16), 0.0f);
    EXPECT_EQ(read_at<float>(peaks, 32 + 3 * 16 + 4), 99 / 128.0f);
    EXPECT_TRUE(std::ranges::is_sorted(fractions_));
    EXPECT_DOUBLE_EQ(fractions_.back(), 1.0);

    // The same file again: nothing is new, and a damaged cache is made whole.
    project_.write(".norva/cache/pcm/" + hash + ".pcm", "NVPCM001 cut short");
    const auto again = std::get<server::ImportDone>(run(std::string("imports/tone.wav")));
    EXPECT_FALSE(again.created);
    EXPECT_EQ(project_.read(".norva/cache/pcm/" + hash + ".pcm"), cache);
    EXPECT_EQ(written().size(), 3u);
}

TEST_F(Import, AFileThatTheEngineReadsInPlaceGetsNoCache) {
    project_.write("imports/tone.wav", wav_file());
    const auto done = std::get<server::ImportDone>(run(std::string("imports/tone.wav")));
    EXPECT_TRUE(done.direct);
    EXPECT_EQ(done.sample_rate, RATE);
    EXPECT_EQ(done.channels, 2);
    EXPECT_EQ(done.frames, FRAMES);
    EXPECT_EQ(written(), (std::vector<std::string>{".norva/cache/pcm/" + done.hash + ".peaks",
                                                   "blobs/" + done.hash}));
}

TEST_F(Import, AFileCutShortOrWithoutItsDataSizeImportsTheAudioItHolds) {
    const std::string whole = wav_file();
    constexpr std::size_t DATA_SIZE_AT = 40;
    const auto with_data_size = [&](std::uint32_t size, std::size_t length) {
        std::string file = whole.substr(0, length);
        std::memcpy(file.data() + DATA_SIZE_AT, &size, sizeof size);
        return file;
    };
    const std::uint32_t full = FRAMES * 4;
    struct Case {
        std::string name;
        std::string file;
        std::uint64_t frames;
        bool direct;
    };
    // A recorder that was stopped leaves its placeholder sizes, a download its first part.
    const Case cases[] = {
        {"unsized.wav", with_data_size(0, whole.size()), FRAMES, false},
        {"open-ended.wav", with_data_size(0xFFFFFFFF, whole.size()), FRAMES, true},
        {"open-ended-cut.wav", with_data_size(0xFFFFFFFF, whole.size() - 3), FRAMES - 1, true},
        {"in-a-frame.wav", with_data_size(full, whole.size() - 2), FRAMES - 1, true},
        {"half.wav", with_data_size(full, 44 + 501 * 4 + 1), 501, true},
    };
    for (const auto& [name, file, frames, direct] : cases) {
        project_.write("imports/" + name, file);
        const auto message = run("imports/" + name);
        ASSERT_TRUE(std::holds_alternative<server::ImportDone>(message))
            << name << ": " << serialize_message(message);
        const auto& done = std::get<server::ImportDone>(message);
        EXPECT_EQ(done.frames, frames) << name;
        EXPECT_EQ(done.direct, direct) << name;
        const std::string peaks = project_.read(".norva/cache/pcm/" + done.hash + ".peaks");
        EXPECT_EQ(read_at<std::uint64_t>(peaks, 16), frames) << name;
        const auto cache = project_.path() / ".norva/cache/pcm" / (done.hash + ".pcm");
        ASSERT_EQ(fs::exists(cache), !direct) << name;
        if (!direct) {
            const std::string pcm = project_.read(".norva/cache/pcm/" + done.hash + ".pcm");
            EXPECT_EQ(read_at<std::uint64_t>(pcm, 16), frames) << name;
            ASSERT_EQ(pcm.size(), 32 + frames * 8) << name;
            EXPECT_EQ(read_at<float>(pcm, 32 + 8 * 999), 999 * 16 / 32768.0f) << name;
        }
    }

    // Two "fmt " chunks: the engine's reader takes the later, stereo one, the decoder the first,
    // mono one. The engine then plays the decoder's view from a cache, as the peaks show it.
    std::string twice = whole.substr(0, 36);
    twice.replace(22, 2, std::string("\x01\x00", 2));  // mono
    twice.replace(32, 2, std::string("\x02\x00", 2));  // block align of mono 16-bit
    twice += whole.substr(12);
    twice.replace(4, 4, std::string(4, '\0'));
    const auto riff_size = static_cast<std::uint32_t>(twice.size() - 8);
    std::memcpy(twice.data() + 4, &riff_size, sizeof riff_size);
    project_.write("imports/twice.wav", twice);
    const auto two_formats = std::get<server::ImportDone>(run(std::string("imports/twice.wav")));
    EXPECT_EQ(two_formats.channels, 1);
    EXPECT_EQ(two_formats.frames, 2 * FRAMES);
    EXPECT_FALSE(two_formats.direct);
    const std::string pcm = project_.read(".norva/cache/pcm/" + two_formats.hash + ".pcm");
    EXPECT_EQ(read_at<std::uint64_t>(pcm, 16), 2 * FRAMES);
    EXPECT_EQ(read_at<std::uint64_t>(
                  project_.read(".norva/cache/pcm/" + two_formats.hash + ".peaks"), 16),
              2 * FRAMES);

    project_.write("imports/empty.wav", with_data_size(0, 44));
    const auto empty = std::get<server::ImportFailed>(run(std::string("imports/empty.wav")));
    EXPECT_EQ(empty.code, "import.corrupt");
    EXPECT_EQ(empty.message, "the file holds no audio frames");
}

TEST_F(Import, EveryFailureLeavesNothingBehind) {
    if (!test::can_make_links()) {
        GTEST_SKIP() << "this system makes no symbolic links";
    }
    project_.write("imports/tone.wav", wav_file());
    project_.write("imports/noise.wav", "RIFF and then nothing that decodes");
    project_.write("imports/empty.mp3", "");
    test::TemporaryFolder outside;
    outside.write("away.wav", wav_file());
    fs::create_symlink(outside / "away.wav", project_ / "imports/away.wav");

    int polls = 0;
    const auto cancel_late = [&polls] { return ++polls > 3; };
    const auto wav = std::string("imports/tone.wav");
    struct Case {
        ServerMessage message;
        std::string_view code;
    };
    const Case cases[] = {
        {run(std::string("imports/noise.wav")), "import.unsupported_format"},
        {run(std::string("imports/empty.mp3")), "import.unsupported_format"},
        {run(std::string("imports/missing.wav")), "import.unreadable"},
        {run(std::string("imports")), "import.unreadable"},
        {run(std::string("imports/away.wav")), "import.path"},
        {run(std::string("../tone.wav")), "import.path"},
        {run(std::string(".norva/link.json")), "import.path"},
        {run(project_ / "imports/missing.wav"), "import.unreadable"},
        {run(wav, cancel_late), "import.cancelled"},
        {run(
             wav, [] { return false; }, FRAMES * 8 - 1),
         "import.too_large"},
    };
    for (const auto& [message, code] : cases) {
        EXPECT_EQ(code_of(message), code);
    }
    EXPECT_EQ(std::get<server::ImportFailed>(cases[4].message).message,
              "the path is refused (path.escapes)");
    EXPECT_EQ(written(), std::vector<std::string>{});
}

TEST_F(Import, AFolderClosedDuringTheImportKeepsItsFiles) {
    project_.write("imports/tone.wav", wav_file());
    const auto message = run(std::string("imports/tone.wav"), [this] {
        slot_->replace(nullptr);
        return false;
    });
    EXPECT_EQ(code_of(message), "import.folder_changed");
    EXPECT_EQ(written(), std::vector<std::string>{});
}

TEST_F(Import, APickedFileOutsideTheFolderIsCopiedIn) {
    test::TemporaryFolder downloads;
    downloads.write("take.wav", wav_file());
    const auto done = std::get<server::ImportDone>(run(downloads / "take.wav"));
    EXPECT_EQ(done.name, "take.wav");
    EXPECT_EQ(project_.read("blobs/" + done.hash), wav_file());
}

}  // namespace
}  // namespace norva::disk
