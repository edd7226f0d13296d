// Exports into a real folder: a song of one audio clip rendered to WAV, the files it leaves, and
// the encodings of the request and the file.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/msg/encoder.hpp"
#include "helper/storage/export_job.hpp"
#include "tests/helper/storage/wav_fixture.hpp"
#include "tests/support/temporary_folder.hpp"

namespace norva::disk {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t EXPORT_RATE = 48000;
constexpr std::uint64_t BODY = 24000;

Bytes frames(std::vector<EngineMessage> messages) {
    return *codec::encode_batch(1, messages);
}

template <class T>
T read_at(const std::string& bytes, std::size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

class Export : public ::testing::Test {
protected:
    Export() {
        folder_->path = project_.path();
        project_.write(".norva/link.json", "{}");
        slot_->replace(folder_);
        // The 16-bit file of the fixture holds 1000 frames at 22050 Hz: the clip plays it once.
        hash_.fill(0xab);
        project_.write("blobs/" + std::string(64, 'a').replace(0, 64, hex(hash_)),
                       test::wav_file());
    }

    static std::string hex(const ContentHash& hash) {
        std::string text;
        for (const auto byte : hash) {
            text += "0123456789abcdef"[byte >> 4];
            text += "0123456789abcdef"[byte & 15];
        }
        return text;
    }

    ExportJob job(SampleFormat format = SampleFormat::Int16) {
        msg::SetTrackPlacements placements{.track = 0};
        placements.placements = ListChunk<WirePlacement>::whole(
            {{.id = 1, .clip = 5, .start = 0, .unit = SpanUnit::Frames, .length = 1000}});
        ExportJob made;
        made.id = 9;
        made.folder = folder_;
        made.slot = slot_;
        made.name = "song";
        made.setup =
            frames({msg::Reset{.epoch = 1}, msg::AddTrack{.track = 0, .kind = TrackKind::Audio},
                    msg::AddAudioSource{.source = 0,
                                        .sample_rate = test::RATE,
                                        .channels = 2,
                                        .frames = test::FRAMES,
                                        .hash = hash_},
                    msg::SetAudioClip{.clip = 5, .source = 0, .frames = test::FRAMES},
                    std::move(placements)});
        made.start = frames({msg::Play{.tick = 0}});
        made.stop = frames({msg::StopPlaying{}});
        made.body_frames = BODY;
        made.sample_rate = EXPORT_RATE;
        made.format = format;
        return made;
    }

    ServerMessage run(
        const ExportJob& made, std::function<bool()> cancelled = [] { return false; }) {
        return run_export(made, {std::move(cancelled), [this](std::uint64_t rendered, bool tail) {
                                     progress_.emplace_back(rendered, tail);
                                 }});
    }

    std::vector<std::string> exports() {
        std::vector<std::string> names;
        if (fs::exists(project_ / "exports")) {
            for (const auto& entry : fs::directory_iterator(project_ / "exports")) {
                names.push_back(platform::path_to_utf8(entry.path().filename()));
            }
        }
        std::ranges::sort(names);
        return names;
    }

    test::TemporaryFolder project_;
    std::shared_ptr<ProjectFolder> folder_ = std::make_shared<ProjectFolder>();
    std::shared_ptr<FolderSlot> slot_ = std::make_shared<FolderSlot>();
    ContentHash hash_{};
    std::vector<std::pair<std::uint64_t, bool>> progress_;
};

TEST_F(Export, TheSongLandsAsAWholeWavFileUnderAFreeName) {
    const auto done = std::get<server::ExportDone>(run(job()));
    EXPECT_EQ(done.path, "exports/song.wav");
    EXPECT_EQ(done.written, BODY);  // What follows the clip is silence: no tail.
    EXPECT_FALSE(done.tail_cut);
    EXPECT_TRUE(done.missing.empty());
    const std::string file = project_.read("exports/song.wav");
    EXPECT_EQ(done.bytes, file.size());
    ASSERT_EQ(file.size(), 44 + BODY * 4);
    EXPECT_EQ(file.substr(0, 4), "RIFF");
    EXPECT_EQ(read_at<std::uint32_t>(file, 4), file.size() - 8);
    EXPECT_EQ(read_at<std::uint32_t>(file, 24), EXPORT_RATE);
    EXPECT_EQ(read_at<std::uint32_t>(file, 40), BODY * 4);
    // The clip is heard, and nothing is heard after its end.
    int heard = 0;
    for (std::size_t frame = 0; frame < 2000; ++frame) {
        heard += read_at<std::int16_t>(file, 44 + frame * 4) != 0 ? 1 : 0;
    }
    EXPECT_GT(heard, 1000);
    EXPECT_EQ(read_at<std::int16_t>(file, 44 + 10000 * 4), 0);
    EXPECT_GT(done.peak, 0.0F);
    // The render went on for 5 s of silence after the body before it knew the file's end.
    EXPECT_TRUE(progress_.back().second);
    EXPECT_LE(progress_.back().first, BODY + 5 * EXPORT_RATE);
    EXPECT_GE(progress_.back().first, BODY + 5 * EXPORT_RATE - 128);

    EXPECT_EQ(std::get<server::ExportDone>(run(job())).path, "exports/song (2).wav");
    EXPECT_EQ(exports(), (std::vector<std::string>{"song (2).wav", "song.wav"}));
    EXPECT_TRUE(fs::is_empty(project_ / ".norva/tmp"));
}

TEST_F(Export, TheDiskNeverHoldsMoreThanTheFinishedFile) {
    // Sound until the clip ends, then the 5 quiet seconds that end the render: for a short song
    // they are many times the file that is kept.
    std::uintmax_t largest = 0;
    const auto message = run_export(
        job(), {[] { return false; },
                [&](std::uint64_t, bool) {
                    for (const auto& entry : fs::directory_iterator(project_ / ".norva/tmp")) {
                        largest = std::max(largest, fs::file_size(entry.path()));
                    }
                }});
    const auto done = std::get<server::ExportDone>(message);
    EXPECT_EQ(done.bytes, 44 + BODY * 4);
    EXPECT_LE(largest, done.bytes);

    // The quiet gaps between an echo's repeats are held back too, and written once sound follows
    // them: the file is the same as one whose body lasts past the echo.
    auto echoed = job(SampleFormat::Float32);
    const auto setup = frames({msg::InsertDevice{
        .track = 0, .slot = 0, .kind = DeviceKind::Echo, .params = {{3, 0.5F}}}});
    echoed.setup.insert(echoed.setup.end(), setup.begin(), setup.end());
    const auto tail = std::get<server::ExportDone>(run(echoed));
    echoed.body_frames = 20 * EXPORT_RATE;
    const auto whole = std::get<server::ExportDone>(run(echoed));
    ASSERT_GT(tail.written, BODY + EXPORT_RATE);
    ASSERT_LT(tail.written, whole.written);
    const std::string file = project_.read(tail.path);
    ASSERT_EQ(file.size(), tail.bytes);
    EXPECT_EQ(file.substr(44), project_.read(whole.path).substr(44, file.size() - 44));
}

TEST_F(Export, AMissingSourceIsNamedAndABrokenStreamFailsTheRender) {
    fs::remove_all(project_ / "blobs");
    const auto message = run(job(SampleFormat::Float32));
    ASSERT_TRUE(std::holds_alternative<server::ExportDone>(message)) << serialize_message(message);
    const auto done = std::get<server::ExportDone>(message);
    EXPECT_EQ(done.missing, std::vector<std::string>{hex(hash_)});
    EXPECT_EQ(done.peak, 0.0F);
    EXPECT_EQ(done.bytes, 44 + BODY * 8);

    auto broken = job();
    broken.setup.resize(broken.setup.size() - 10);
    const auto refused = run(broken);
    ASSERT_TRUE(std::holds_alternative<server::ExportFailed>(refused))
        << serialize_message(refused);
    const auto failed = std::get<server::ExportFailed>(refused);
    EXPECT_EQ(failed.code, "export.render");
    EXPECT_TRUE(failed.message.starts_with("the render failed: Stream(Truncated"))
        << failed.message;
}

TEST_F(Export, ACancelOrAClosedFolderLeavesNoFile) {
    int blocks = 0;
    EXPECT_EQ(std::get<server::ExportFailed>(run(job(), [&] { return ++blocks > 20; })).code,
              "export.cancelled");
    EXPECT_EQ(std::get<server::ExportFailed>(run(job(),
                                                 [this] {
                                                     slot_->replace(nullptr);
                                                     return false;
                                                 }))
                  .code,
              "export.folder_changed");
    EXPECT_EQ(exports(), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_empty(project_ / ".norva/tmp"));
}

TEST_F(Export, EchoesThatOutlastThirtySecondsAreCutThere) {
    auto echoed = job(SampleFormat::Float32);
    // An echo of the clip that fades by 5% every 0.3 s needs about a minute to fall to -90 dBFS.
    constexpr std::uint32_t FEEDBACK = 3;
    const auto setup = frames({msg::InsertDevice{
        .track = 0, .slot = 0, .kind = DeviceKind::Echo, .params = {{FEEDBACK, 0.95F}}}});
    echoed.setup.insert(echoed.setup.end(), setup.begin(), setup.end());
    const auto done = std::get<server::ExportDone>(run(echoed));
    EXPECT_TRUE(done.tail_cut);
    // The file ends on the last frame above the floor within the 30 s.
    EXPECT_LE(done.written, BODY + MAX_TAIL_SECONDS * EXPORT_RATE);
    EXPECT_GT(done.written, BODY + (MAX_TAIL_SECONDS - 1) * EXPORT_RATE);
    const std::string file = project_.read(done.path);
    ASSERT_EQ(file.size(), 44 + done.written * 8);
    const float last = std::fmax(std::fabs(read_at<float>(file, file.size() - 8)),
                                 std::fabs(read_at<float>(file, file.size() - 4)));
    EXPECT_GE(last, std::pow(10.0F, -90.0F / 20));
}

TEST_F(Export, ADeviceThatDelaysTheSoundLeavesTheFileInTime) {
    // The clip rises to its loudest sample on its last frame, where its fade-out begins.
    const auto loudest = [this](const std::string& path) {
        const std::string file = project_.read(path);
        std::size_t frame = 0;
        float most = 0.0F;
        for (std::size_t at = 44; at + 8 <= file.size(); at += 8) {
            if (const float size = std::fabs(read_at<float>(file, at)); size > most) {
                most = size;
                frame = (at - 44) / 8;
            }
        }
        return frame;
    };
    const auto plain = std::get<server::ExportDone>(run(job(SampleFormat::Float32)));
    auto limited = job(SampleFormat::Float32);
    // A limiter that looks 1.5 ms ahead delays its track by 72 frames.
    const auto setup = frames(
        {msg::InsertDevice{.track = 0, .slot = 0, .kind = DeviceKind::Ceiling, .params = {}}});
    limited.setup.insert(limited.setup.end(), setup.begin(), setup.end());
    const auto delayed = std::get<server::ExportDone>(run(limited));
    ASSERT_GT(loudest(plain.path), 0u);
    EXPECT_EQ(loudest(delayed.path), loudest(plain.path));
    EXPECT_EQ(delayed.written, plain.written);
}

// A device behind a synth, with a lane on one of its parameters.
struct LanedParam {
    std::string_view name;
    DeviceKind kind;
    // The device's other settings.
    std::vector<ParamValue> settings;
    std::uint32_t param;
    // Where the device is inserted, where its lane starts and where the lane is after two bars.
    float own;
    float lane_start;
    float lane_end;
    // Where the export starts and the lane's value there.
    Tick tick;
    float there;
};

// A synth through the device of `laned`, whose parameter is set to `inserted` and moved by a lane,
// played from the case's tick. A song played live stands at its start before it plays, where the
// device takes its lane's value.
ExportJob laned_song(const ExportJob& base, const LanedParam& laned, float inserted) {
    msg::SetMidiClip clip{.clip = 0, .length = 4 * 3840};
    std::vector<WireNote> notes;
    for (Tick beat = 0; beat < 16; ++beat) {
        notes.push_back({.start = beat * 960, .length = 900, .pitch = 48, .velocity = 100});
    }
    clip.notes = ListChunk<WireNote>::whole(std::move(notes));
    msg::SetTrackPlacements placements{.track = 0};
    placements.placements =
        ListChunk<WirePlacement>::whole({{.id = 1, .clip = 0, .start = 0, .length = 4 * 3840}});
    msg::SetAutomationLane lane{
        .lane = 1,
        .owner = 0,
        .target = {.kind = LaneTargetKind::DeviceParam, .slot = 1, .param = laned.param}};
    lane.points = ListChunk<WirePoint>::whole({{.tick = 0, .value = laned.lane_start, .shape = 1},
                                               {.tick = 7680, .value = laned.lane_end}});
    std::vector<ParamValue> params = laned.settings;
    params.push_back({.id = laned.param, .value = inserted});
    ExportJob made;
    made.id = base.id;
    made.folder = base.folder;
    made.slot = base.slot;
    made.name = "laned";
    made.setup = frames(
        {msg::Reset{.epoch = 1}, msg::AddTrack{.track = 0},
         msg::InsertDevice{.track = 0, .slot = 0, .kind = DeviceKind::OscSynth},
         msg::InsertDevice{.track = 0, .slot = 1, .kind = laned.kind, .params = std::move(params)},
         std::move(clip), std::move(placements), std::move(lane)});
    made.start = frames({msg::Play{.tick = laned.tick}});
    made.stop = frames({msg::StopPlaying{}});
    made.body_frames = BODY;
    made.sample_rate = EXPORT_RATE;
    made.format = SampleFormat::Float32;
    return made;
}

// Where a lane starts, not where its device was inserted, is heard from the first frame of the
// file, from the song's start or from a later tick, also for the values that glide by a rule of
// their device's own: the echo's delay time, the reverb's pre-delay, the gate's attenuation. The
// filter's cutoff holds only the float's rounding of a log-domain glide apart.
TEST_F(Export, DeviceLanesHoldTheirValueFromTheFirstFrame) {
    const auto samples = [this](const server::ExportDone& done) {
        const std::string file = project_.read(done.path);
        std::vector<float> values((file.size() - 44) / 4);
        std::memcpy(values.data(), file.data() + 44, values.size() * 4);
        return values;
    };
    // At tick 1920 the cutoff's lane stands at 200 x 20^(1/4) Hz.
    const float cutoff_later = 200.0F * std::pow(20.0F, 0.25F);
    // Echo: 0 mode, 2 division, 9 a whole note (2 s at 120 BPM), 0 a thirty-second. Reverb:
    // 2 pre-delay, 3 mix. Bloom: 1 sync, 3 division. Sluice: 6 invert, 0 threshold, 5 release.
    const std::vector<LanedParam> cases{
        {"filter cutoff", DeviceKind::Filter, {}, 1, 1000, 200, 4000, 0, 200},
        {"filter cutoff later", DeviceKind::Filter, {}, 1, 1000, 200, 4000, 1920, cutoff_later},
        {"echo mode", DeviceKind::Echo, {{.id = 2, .value = 9}}, 0, 0, 1, 1, 0, 1},
        {"echo division", DeviceKind::Echo, {}, 2, 0, 9, 9, 0, 9},
        {"reverb pre-delay",
         DeviceKind::Reverb,
         {{.id = 3, .value = 0.5F}},
         2,
         0,
         0.2F,
         0.2F,
         0,
         0.2F},
        {"bloom division", DeviceKind::Bloom, {{.id = 1, .value = 1}}, 3, 0, 9, 9, 0, 9},
        {"sluice invert",
         DeviceKind::Sluice,
         {{.id = 0, .value = 0}, {.id = 5, .value = 5}},
         6,
         0,
         1,
         1,
         0,
         1},
    };
    for (const LanedParam& laned : cases) {
        const auto settled =
            samples(std::get<server::ExportDone>(run(laned_song(job(), laned, laned.there))));
        const auto elsewhere =
            samples(std::get<server::ExportDone>(run(laned_song(job(), laned, laned.own))));
        EXPECT_EQ(settled.size(), elsewhere.size()) << laned.name;
        float largest = 0.0F;
        float loudest = 0.0F;
        for (std::size_t i = 0; i < std::min(settled.size(), elsewhere.size()); ++i) {
            largest = std::max(largest, std::fabs(settled[i] - elsewhere[i]));
            loudest = std::max(loudest, std::fabs(settled[i]));
        }
        RecordProperty(std::string(laned.name), std::to_string(largest));
        EXPECT_GT(loudest, 0.05F) << laned.name;
        EXPECT_LT(largest, 1e-4F) << laned.name;
    }
}

// Floats are kept as they are, but for those that are not finite, which are written as 0 and left
// out of the peak but for an infinity.
TEST(WavWriter, SamplesAreRoundedAndClampedWithoutDither) {
    test::TemporaryFolder folder;
    struct Case {
        SampleFormat format;
        float sample;
        std::int32_t stored;
    };
    const Case cases[] = {
        {SampleFormat::Int16, 0.5F, 16384},
        {SampleFormat::Int16, 1.0F, 32767},
        {SampleFormat::Int16, -1.0F, -32768},
        {SampleFormat::Int16, -2.0F, -32768},
        {SampleFormat::Int16, 1.4F / 32768, 1},
        {SampleFormat::Int16, 1.6F / 32768, 2},
        {SampleFormat::Int24, 0.25F, 2097152},
        {SampleFormat::Int24, 3.0F, 8388607},
        {SampleFormat::Int24, -1.0F / 8388608, -1},
        {SampleFormat::Float32, -0.75F, std::bit_cast<std::int32_t>(-0.75F)},
        {SampleFormat::Float32, 1.5F, std::bit_cast<std::int32_t>(1.5F)},
        {SampleFormat::Float32, std::nanf(""), 0},
        {SampleFormat::Float32, -HUGE_VALF, 0},
    };
    for (const auto& [format, sample, stored] : cases) {
        auto file = platform::File::open(folder / "x.wav", platform::OpenMode::CreateNew);
        ASSERT_TRUE(file);
        WavWriter writer(*file, 44100, format);
        const float left[] = {sample};
        const float right[] = {0.0F};
        ASSERT_TRUE(writer.append(left, right));
        const auto figures = writer.finish(1);
        ASSERT_TRUE(figures);
        file->close();
        const std::string bytes = folder.read("x.wav");
        std::int32_t value = 0;
        if (format == SampleFormat::Int16) {
            value = read_at<std::int16_t>(bytes, 44);
        } else if (format == SampleFormat::Float32) {
            value = static_cast<std::int32_t>(read_at<std::uint32_t>(bytes, 44));
        } else {
            value = static_cast<std::int32_t>(read_at<std::uint32_t>(bytes, 44) << 8) >> 8;
        }
        EXPECT_EQ(value, stored) << sample;
        EXPECT_EQ(figures->clipped, std::fabs(sample) > 1.0F ? 1u : 0u);
        EXPECT_EQ(figures->peak, std::isnan(sample) ? 0.0F : std::fabs(sample)) << sample;
        fs::remove(folder / "x.wav");
    }
}

// The same rules over whole blocks, where frames are taken several at a time: each odd sample
// in every place of a frame and of a group of frames, blocks whose lengths leave frames over.
TEST(WavWriter, BlocksOfFloatsKeepTheRulesOfEachSample) {
    test::TemporaryFolder folder;
    const float odd[] = {std::nanf(""), HUGE_VALF, -HUGE_VALF, 1.0F, -1.0000001F, 3.5F, -0.25F};
    for (const std::size_t frames : {4U, 7U, 9U, 13U}) {
        for (std::size_t at = 0; at < 2 * frames; ++at) {
            for (const float sample : odd) {
                std::vector<float> sides[2]{std::vector<float>(frames), std::vector<float>(frames)};
                for (std::size_t i = 0; i < 2 * frames; ++i) {
                    sides[i % 2][i / 2] = static_cast<float>(i % 5) * 0.125F - 0.25F;
                }
                sides[at % 2][at / 2] = sample;
                auto file = platform::File::open(folder / "x.wav", platform::OpenMode::CreateNew);
                ASSERT_TRUE(file);
                WavWriter writer(*file, 48000, SampleFormat::Float32);
                ASSERT_TRUE(writer.append(sides[0], sides[1]));
                const auto figures = writer.finish(frames);
                ASSERT_TRUE(figures);
                file->close();
                const std::string bytes = folder.read("x.wav");
                ASSERT_EQ(bytes.size(), WAV_HEADER_BYTES + frames * 8);
                float peak = 0.0F;
                std::uint64_t clipped = 0;
                for (std::size_t i = 0; i < 2 * frames; ++i) {
                    const float given = sides[i % 2][i / 2];
                    const float stored = std::bit_cast<float>(
                        read_at<std::uint32_t>(bytes, WAV_HEADER_BYTES + 4 * i));
                    EXPECT_EQ(std::bit_cast<std::uint32_t>(stored),
                              std::bit_cast<std::uint32_t>(std::isfinite(given) ? given : 0.0F))
                        << frames << " frames, sample " << i;
                    peak = std::isnan(given) ? peak : std::max(peak, std::fabs(given));
                    clipped += std::fabs(given) > 1.0F ? 1 : 0;
                }
                EXPECT_EQ(figures->peak, peak) << frames << " frames, " << sample << " at " << at;
                EXPECT_EQ(figures->clipped, clipped)
                    << frames << " frames, " << sample << " at " << at;
                fs::remove(folder / "x.wav");
            }
        }
    }
}

}  // namespace
}  // namespace norva::disk
