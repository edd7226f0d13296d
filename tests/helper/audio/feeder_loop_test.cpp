#include "helper/audio/feeder_loop.hpp"

#include <gtest/gtest.h>

#include "tests/helper/audio/fake_engine.hpp"

namespace norva {
namespace {

// Each read answers with the file as the test has it now; a read can replace the folder.
struct TestFolder final : MediaFolder {
    std::uint64_t folder_generation = 1;
    std::uint64_t file_length = 100;
    std::optional<std::int64_t> last_write = 5;
    bool failing = false;
    bool replaced_while_reading = false;

    std::uint64_t generation() const override { return folder_generation; }
    FolderRead read(const ReadRequest& request) override {
        if (replaced_while_reading) {
            ++folder_generation;
        }
        if (failing) {
            return {ReadFailure::Failed, std::nullopt};
        }
        return {ReadData{std::vector<std::uint8_t>(request.length, 7), file_length}, last_write};
    }
};

struct FeederFixture {
    std::shared_ptr<test::FakeEngineState> engine = std::make_shared<test::FakeEngineState>();
    std::shared_ptr<EngineSlot> slot = std::make_shared<EngineSlot>();
    std::shared_ptr<TestFolder> folder = std::make_shared<TestFolder>();
    SourceFeeder feeder{slot, folder};

    FeederFixture() {
        slot->install(LiveEngine(test::make_fake_engine(engine, 48000).control), 48000);
    }

    // The outcome of one read of the same file.
    ReadResult read_once(std::uint32_t id) {
        engine->wanted_reads = {
            ReadRequest{.offset = 0, .id = id, .length = 4, .file = MediaFile::PcmCache}};
        engine->finished_reads.clear();
        EXPECT_TRUE(feeder.pass(10));
        EXPECT_EQ(engine->finished_reads.size(), 1U);
        return engine->finished_reads.empty() ? ReadResult(ReadFailure::Failed)
                                              : engine->finished_reads[0].second;
    }
};

bool failed_as(const ReadResult& result, ReadFailure failure) {
    return std::holds_alternative<ReadFailure>(result) && std::get<ReadFailure>(result) == failure;
}

TEST(SourceFeeder, RefusesAFileThatChangedBetweenReads) {
    FeederFixture fixture;
    ASSERT_TRUE(std::holds_alternative<ReadData>(fixture.read_once(1)));
    EXPECT_EQ(std::get<ReadData>(fixture.read_once(2)).bytes, std::vector<std::uint8_t>(4, 7));

    fixture.folder->last_write = 6;
    EXPECT_TRUE(failed_as(fixture.read_once(3), ReadFailure::Changed));
    EXPECT_TRUE(std::holds_alternative<ReadData>(fixture.read_once(4)))
        << "the changed file is the one known now";

    fixture.folder->file_length = 99;
    fixture.folder->folder_generation = 2;
    EXPECT_TRUE(std::holds_alternative<ReadData>(fixture.read_once(5)))
        << "another folder starts afresh";
}

TEST(SourceFeeder, FailsAReadWhoseFolderWasReplacedMeanwhile) {
    FeederFixture fixture;
    fixture.folder->replaced_while_reading = true;
    EXPECT_TRUE(failed_as(fixture.read_once(1), ReadFailure::NoFolder));
    fixture.folder->replaced_while_reading = false;
    fixture.folder->failing = true;
    EXPECT_TRUE(failed_as(fixture.read_once(2), ReadFailure::Failed));
}

TEST(SourceFeeder, DropsResultsForAnEngineThatWasReplaced) {
    FeederFixture fixture;
    struct Replacing final : MediaFolder {
        std::function<void()> during_read;
        std::uint64_t generation() const override { return 1; }
        FolderRead read(const ReadRequest&) override {
            during_read();
            return {ReadData{{1, 2}, 2}, std::nullopt};
        }
    };
    auto replacing = std::make_shared<Replacing>();
    auto newer = std::make_shared<test::FakeEngineState>();
    replacing->during_read = [&] {
        fixture.slot->install(LiveEngine(test::make_fake_engine(newer, 48000).control), 48000);
    };
    SourceFeeder feeder(fixture.slot, replacing);
    fixture.engine->wanted_reads = {ReadRequest{.id = 9, .length = 2}};
    EXPECT_TRUE(feeder.pass(0));
    EXPECT_TRUE(fixture.engine->finished_reads.empty());
    EXPECT_TRUE(newer->finished_reads.empty());

    fixture.slot.reset();
    EXPECT_FALSE(feeder.pass(10));
}

}  // namespace
}  // namespace norva
