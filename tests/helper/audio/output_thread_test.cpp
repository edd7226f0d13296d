// The audio output thread against an output that the test switches, with timings in milliseconds.

#include "helper/audio/output_thread.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "tests/helper/audio/fake_audio_system.hpp"
#include "tests/helper/audio/fake_engine.hpp"

namespace norva {
namespace {

using std::chrono::milliseconds;

TEST(OutputBackoff, DoublesWithEachQuickFailureUpToTheCap) {
    const OutputTimings timings;
    // 1 s x 2^(failures - 1), at most 30 s.
    const std::uint32_t failures[] = {0, 1, 2, 3, 4, 5, 6, 7, 100};
    const std::int64_t seconds[] = {1, 1, 2, 4, 8, 16, 30, 30, 30};
    for (std::size_t i = 0; i < std::size(failures); ++i) {
        EXPECT_EQ(output::backoff_delay(failures[i], timings), milliseconds(seconds[i] * 1000))
            << failures[i] << " failures";
    }
    OutputTimings huge;
    huge.backoff_base = milliseconds::max() / 4;
    huge.backoff_cap = milliseconds(1);
    EXPECT_EQ(output::backoff_delay(20, huge), huge.backoff_base) << "an overflow stops at the cap";
}

// What the thread told main through its callbacks.
struct Reports {
    std::mutex mutex;
    std::vector<std::string> calls;

    void add(std::string call) {
        const std::scoped_lock lock(mutex);
        calls.push_back(std::move(call));
    }
    std::size_t count() {
        const std::scoped_lock lock(mutex);
        return calls.size();
    }
    std::vector<std::string> taken() {
        const std::scoped_lock lock(mutex);
        return std::exchange(calls, {});
    }
};

class OutputThreadTest : public ::testing::Test {
protected:
    OutputThreadTest() {
        OutputSupervisor supervisor{
            .stop = std::make_shared<StopSignal>(),
            .timings = {milliseconds(2), milliseconds(10), milliseconds(400), milliseconds(20),
                        milliseconds(10'000), milliseconds(300)},
            .context = {audio_,
                        [this](float rate) -> Result<EngineHalves, CodecError> {
                            ++engines_built_;
                            return test::make_fake_engine(engine_, rate);
                        },
                        slot_, status_, [this] { reports_.add("stream error"); }},
            .on_engine_ready = [this] { reports_.add("engine ready"); },
            .on_output_available =
                [this](bool open) { reports_.add(open ? "output" : "no output"); },
        };
        supervisor_ = std::move(supervisor);
    }

    void start() { thread_ = OutputThread::start(supervisor_).value(); }

    // The id and rate of the installed engine once the stream is open; 0 for none.
    std::pair<std::uint64_t, float> installed() {
        auto guard = slot_->lock();
        return guard.engine() ? std::pair(guard.engine_id(), guard.output_rate())
                              : std::pair(std::uint64_t{0}, 0.0F);
    }

    // Waits until the fake system holds a stream, then plays one buffer into it.
    void wait_for_stream() {
        std::vector<float> buffer(960);
        wait_until(
            [&] { return audio_->play(buffer, {.callback_ns = 1000, .playback_ns = 21'000}); });
    }

    // Waits until the thread has told main something. It tells of a stream only after the
    // stream's first callbacks may have come, so a stream played into is not yet reported.
    void wait_for_report() {
        wait_until([&] { return reports_.count() > 0; });
    }

    // Each step takes the thread a few milliseconds; the bound is for a machine that runs other
    // work on every core, and only a thread that hangs reaches it.
    template <class Condition>
    static void wait_until(Condition condition) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!condition()) {
            ASSERT_LT(std::chrono::steady_clock::now(), end)
                << "the output thread did not get there in 10 s";
            std::this_thread::sleep_for(milliseconds(1));
        }
    }

    std::shared_ptr<test::FakeAudioSystem> audio_ = std::make_shared<test::FakeAudioSystem>();
    std::shared_ptr<test::FakeEngineState> engine_ = std::make_shared<test::FakeEngineState>();
    std::shared_ptr<EngineSlot> slot_ = std::make_shared<EngineSlot>();
    std::shared_ptr<OutputStatus> status_ = std::make_shared<OutputStatus>();
    std::atomic<int> engines_built_ = 0;
    Reports reports_;
    OutputSupervisor supervisor_;
    OutputThread thread_;
};

TEST_F(OutputThreadTest, KeepsTheEngineWhenTheNextOutputComesWithinTheGrace) {
    audio_->set_device(platform::OutputFormat{2, 48000});
    start();
    wait_for_stream();
    wait_for_report();
    const auto [engine_id, rate] = installed();
    ASSERT_NE(engine_id, 0U);
    EXPECT_EQ(rate, 48000);
    EXPECT_EQ(status_->latency_us, 20U);
    EXPECT_EQ(status_->buffer_frames, 480U);
    EXPECT_EQ(reports_.taken(), std::vector<std::string>{"output"})
        << "a new engine gets no hello here";

    audio_->set_device(platform::OutputFormat{2, 44100});
    audio_->break_stream();
    wait_for_stream();
    wait_until([&] { return installed().second == 44100; });
    EXPECT_EQ(installed().first, engine_id) << "the page's engine goes on at the new rate";
    EXPECT_EQ(engine_->rate, 44100U);
    EXPECT_EQ(engines_built_, 1);
    wait_for_report();
    EXPECT_EQ(reports_.taken(), std::vector<std::string>{"engine ready"})
        << "the tray never heard that the output was gone";
}

TEST_F(OutputThreadTest, MovesWhatWasQueuedIntoTheRingWhenTheEngineReturnsAtItsRate) {
    audio_->set_device(platform::OutputFormat{2, 48000});
    start();
    wait_for_stream();
    wait_for_report();
    const auto engine_id = installed().first;
    EXPECT_EQ(engine_->flushes, 0);

    audio_->break_stream();
    wait_for_stream();
    wait_until([&] { return engine_->flushes > 0; });
    EXPECT_EQ(engine_->flushes, 1) << "the edits sent while it waited reach the audio side";
    EXPECT_EQ(installed().first, engine_id);
    EXPECT_EQ(engine_->rate, 48000U);
}

TEST_F(OutputThreadTest, GivesTheEngineUpWhenNoOutputComesInTime) {
    audio_->set_device(platform::OutputFormat{2, 48000});
    start();
    wait_for_stream();
    wait_for_report();
    EXPECT_EQ(reports_.taken(), std::vector<std::string>{"output"});

    audio_->set_device(std::nullopt);
    audio_->break_stream();
    wait_until([&] { return installed().first == 0; });
    EXPECT_EQ(reports_.taken(), (std::vector<std::string>{"no output", "stream error"}));
    EXPECT_EQ(status_->buffer_frames, 0U);

    audio_->set_device(platform::OutputFormat{1, 96000});
    wait_for_stream();
    EXPECT_EQ(installed().second, 96000);
    EXPECT_EQ(engines_built_, 2) << "a new engine for the new output";
}

TEST_F(OutputThreadTest, BuildsANewEngineWhenTheOldOneRefusesTheRate) {
    audio_->set_device(platform::OutputFormat{2, 48000});
    start();
    wait_for_stream();
    wait_for_report();
    const auto first_id = installed().first;
    EXPECT_EQ(reports_.taken(), std::vector<std::string>{"output"});

    engine_->refuse_rate_change = true;
    audio_->set_device(platform::OutputFormat{2, 44100});
    audio_->break_stream();
    wait_until([&] { return installed().first > first_id; });
    EXPECT_EQ(installed().second, 44100);
    EXPECT_EQ(reports_.taken(), std::vector<std::string>{"stream error"})
        << "the page learns of it";
}

TEST_F(OutputThreadTest, WaitsForAnOutputAndStopsAtOnce) {
    start();
    wait_for_report();
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(reports_.taken(), std::vector<std::string>{"no output"})
        << "once, however many tries";
    EXPECT_EQ(audio_->streams_opened(), 0);

    audio_->set_device(platform::OutputFormat{2, 48000});
    wait_for_stream();
    const auto before = std::chrono::steady_clock::now();
    thread_.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, milliseconds(200));
    EXPECT_EQ(installed().first, 0U);
    EXPECT_EQ(status_->buffer_frames, 0U);
}

}  // namespace
}  // namespace norva
