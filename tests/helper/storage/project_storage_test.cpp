// The folder, import and export requests of a page session, with dialogs that the test answers.

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <thread>

#include "helper/audio/engine_slot.hpp"
#include "helper/audio/output_stream.hpp"
#include "helper/server/state.hpp"
#include "helper/storage/project_storage.hpp"
#include "tests/helper/storage/wav_fixture.hpp"
#include "tests/support/temporary_folder.hpp"

namespace norva::disk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view PROJECT = "01HZX3V7Q4M8K2N6P9R3S5T7V9";
const std::string NONCE(32, 'b');
constexpr std::uint64_t LINK = 7;

// Each dialog waits until the test answers it.
class AnsweredDialogs final : public platform::DialogProvider {
public:
    platform::DialogOutcome choose_folder(const std::string& title) override { return wait(title); }
    platform::DialogOutcome choose_files(const std::string& title) override { return wait(title); }

    // Answers the dialog on screen, once one is.
    void answer(platform::DialogOutcome outcome) {
        std::unique_lock lock(mutex_);
        ASSERT_TRUE(changed_.wait_for(lock, 10s, [&] { return showing_; }));
        answer_ = std::move(outcome);
        changed_.notify_all();
    }
    int shown() {
        const std::scoped_lock lock(mutex_);
        return shown_;
    }
    std::string last_title() {
        const std::scoped_lock lock(mutex_);
        return title_;
    }

private:
    platform::DialogOutcome wait(const std::string& title) {
        std::unique_lock lock(mutex_);
        ++shown_;
        title_ = title;
        showing_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return answer_.has_value(); });
        showing_ = false;
        return *std::exchange(answer_, std::nullopt);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool showing_ = false;
    int shown_ = 0;
    std::string title_;
    std::optional<platform::DialogOutcome> answer_;
};

class Storage : public ::testing::Test {
protected:
    Storage() {
        project_.write("project.json", R"({"id":")" + std::string(PROJECT) + R"("})");
        project_.write(".norva/link.json", R"({"nonce":")" + NONCE + R"("})");
        project_.write("imports/tone.wav", test::wav_file());
        data_.write(
            "folders.json",
            nlohmann::json::array({platform::path_to_utf8(fs::canonical(project_.path()))}).dump());
        storage_ = std::make_shared<ProjectStorage>(StorageConfig{
            .remembered = RememberedFolders::read(data_.path()),
            .dialogs = dialogs_,
            .french = false,
            .import_byte_limit = 0,
            .now = [this] { return now_; },
        });
        state_ = std::make_shared<server::ServerState>(
            server::ServerConfig{47800, {}, std::string(32, 'a'), data_.path()},
            std::make_shared<EngineSlot>(), std::make_shared<OutputStatus>(),
            EventSink(std::make_shared<AppEventChannel>(), [] {}), nullptr, std::nullopt, storage_);
        state_->session().replace(server::SessionRecord{server::SessionPhase::Announced, 1,
                                                        server::LinkSender(queue_), nullptr, LINK},
                                  [](const std::optional<server::SessionRecord>&) {});
    }

    // The next message for the page session, looked for every millisecond for up to 10 s by the
    // clock: a millisecond's sleep lasts far longer on some systems.
    ServerMessage next() {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto event = queue_->try_pop()) {
                return std::get<ServerMessage>(*event);
            }
            std::this_thread::sleep_for(1ms);
        }
        ADD_FAILURE() << "nothing arrived";
        return server::Error{};
    }

    // The next message that is not an import's progress.
    ServerMessage result() {
        ServerMessage message = next();
        while (std::holds_alternative<server::ImportProgress>(message)) {
            message = next();
        }
        return message;
    }

    std::vector<ServerMessage> open(std::uint64_t link = LINK) {
        return storage_->folder_open(*state_, link, {std::string(PROJECT), NONCE, "song"});
    }
    // A folder choice, whose "choosing" goes on the link before the dialog's thread can answer.
    void choose() {
        EXPECT_TRUE(
            storage_->folder_choose(*state_, LINK, {std::string(PROJECT), NONCE, "song"}).empty());
        EXPECT_EQ(next(), folder_state(folder_status::Choosing{}));
    }
    std::vector<ServerMessage> start(std::uint32_t id, ImportSource source) {
        return storage_->import_start(*state_, LINK, {id, std::string(PROJECT), std::move(source)});
    }
    ImportSource folder_file(std::string path = "imports/tone.wav") {
        return {ImportSource::Folder{std::move(path)}};
    }
    void open_project() {
        storage_->folder_open(*state_, LINK, {std::string(PROJECT), NONCE, "song"});
        ASSERT_EQ(next(), folder_state(folder_status::Open{name()}));
    }
    static ServerMessage folder_state(FolderStatus status) {
        return server::FolderState{std::string(PROJECT), std::move(status)};
    }
    static std::vector<ServerMessage> replies(ServerMessage message) {
        return {std::move(message)};
    }
    std::string name() { return platform::path_to_utf8(project_.path().filename()); }
    static std::string code_of(const std::vector<ServerMessage>& replies) {
        if (replies.size() != 1 || !std::holds_alternative<server::ImportFailed>(replies[0])) {
            return "no failure";
        }
        return std::get<server::ImportFailed>(replies[0]).code;
    }

    test::TemporaryFolder data_;
    test::TemporaryFolder project_;
    std::shared_ptr<AnsweredDialogs> dialogs_ = std::make_shared<AnsweredDialogs>();
    std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
    std::shared_ptr<ProjectStorage> storage_;
    std::shared_ptr<server::ServerState> state_;
    std::shared_ptr<server::LinkQueue> queue_ = std::make_shared<server::LinkQueue>();
};

TEST_F(Storage, AFolderIsFoundAmongTheRememberedOnesAndClosedAgain) {
    EXPECT_TRUE(
        storage_->folder_open(*state_, LINK, {std::string(PROJECT), std::string(32, 'c'), ""})
            .empty());
    EXPECT_EQ(next(), folder_state(folder_status::Unknown{}));
    EXPECT_TRUE(open(LINK + 1).empty());  // not the page session's link: dropped
    open_project();
    EXPECT_EQ(storage_->folder_slot()->current()->path, fs::canonical(project_.path()));

    EXPECT_TRUE(storage_->folder_close(*state_, LINK + 1).empty());  // a stale page
    EXPECT_TRUE(storage_->folder_slot()->current());
    EXPECT_EQ(storage_->folder_close(*state_, LINK),
              replies(server::FolderState{std::nullopt, folder_status::Closed{}}));
    EXPECT_FALSE(storage_->folder_slot()->current());
    EXPECT_EQ(code_of(storage_->import_choose(*state_, LINK, 3)), "import.no_folder");

    // A copy of the folder elsewhere holds the same project and nonce.
    test::TemporaryFolder copy;
    // Entry by entry: MinGW's copy refuses a folder whose target already exists.
    for (const fs::directory_entry& entry : fs::directory_iterator(project_.path())) {
        fs::copy(entry.path(), copy.path() / entry.path().filename(), fs::copy_options::recursive);
    }
    const auto remembered = RememberedFolders::read(data_.path());
    choose();
    dialogs_->answer(platform::dialog::Chosen{{copy.path()}});
    EXPECT_EQ(next(),
              folder_state(folder_status::Open{platform::path_to_utf8(copy.path().filename())}));
    open();
    EXPECT_EQ(next(), folder_state(folder_status::Ambiguous{2}));
    EXPECT_FALSE(storage_->folder_slot()->current());
}

TEST_F(Storage, AChosenFolderIsCheckedOpenedAndRemembered) {
    EXPECT_EQ(storage_->folder_choose(*state_, LINK,
                                      {std::string(PROJECT), "B" + NONCE.substr(1), "song"}),
              replies(server::Error{
                  "protocol.invalid",
                  "a folder message needs a project id, a 32-digit hex nonce and a short name"}));
    test::TemporaryFolder other;
    const std::pair<platform::DialogOutcome, FolderStatus> cases[] = {
        {platform::dialog::Cancelled{}, folder_status::Refused{FolderRefusal::Cancelled}},
        {platform::dialog::Unavailable{}, folder_status::Refused{FolderRefusal::Unavailable}},
        {platform::dialog::Chosen{{other.path()}},
         folder_status::Refused{FolderRefusal::NoProject}},
        {platform::dialog::Chosen{{project_.path()}}, folder_status::Open{name()}},
    };
    for (const auto& [outcome, status] : cases) {
        choose();
        dialogs_->answer(outcome);
        EXPECT_EQ(next(), folder_state(status));
    }
    EXPECT_EQ(dialogs_->last_title(), "Norva: choose the folder \u201csong\u201d open in the page");
    EXPECT_EQ(RememberedFolders::read(data_.path())->paths(),
              std::vector<std::string>{platform::path_to_utf8(fs::canonical(project_.path()))});
    EXPECT_EQ(dialogs_->shown(), 4);
}

TEST_F(Storage, AFolderChoiceDuringTheImportDialogIsAnsweredWhenThatDialogCloses) {
    choose();
    dialogs_->answer(platform::dialog::Chosen{{project_.path()}});
    next();
    EXPECT_TRUE(storage_->import_choose(*state_, LINK, 4).empty());
    choose();
    EXPECT_EQ(code_of(storage_->import_choose(*state_, LINK, 5)), "import.busy");
    dialogs_->answer(platform::dialog::Cancelled{});
    const auto first = next();
    const auto second = next();
    const std::vector<ServerMessage> got{first, second};
    EXPECT_TRUE(std::ranges::count(got, ServerMessage(server::ImportChosen{4, {}})) == 1);
    EXPECT_TRUE(std::ranges::count(got, folder_state(folder_status::Open{name()})) == 1);
    EXPECT_EQ(dialogs_->shown(), 2);
}

TEST_F(Storage, APickedTokenServesOneImportOfItsLinkForTenMinutes) {
    test::TemporaryFolder downloads;
    downloads.write("a.wav", test::wav_file());
    downloads.write("b.wav", test::wav_file());
    choose();
    dialogs_->answer(platform::dialog::Chosen{{project_.path()}});
    next();
    EXPECT_TRUE(storage_->import_choose(*state_, LINK, 1).empty());
    dialogs_->answer(platform::dialog::Chosen{{downloads / "a.wav", downloads / "b.wav"}});
    const auto message = next();
    ASSERT_TRUE(std::holds_alternative<server::ImportChosen>(message))
        << serialize_message(message);
    const auto chosen = std::get<server::ImportChosen>(message);
    ASSERT_EQ(chosen.files.size(), 2u);
    EXPECT_EQ(chosen.files[1].name, "b.wav");
    const auto token = [&](std::size_t i) {
        return ImportSource{ImportSource::Picked{chosen.files[i].token}};
    };

    std::string upper = chosen.files[0].token;
    std::ranges::transform(upper, upper.begin(),
                           [](char c) { return static_cast<char>(std::toupper(c)); });
    EXPECT_EQ(code_of(start(2, {ImportSource::Picked{upper}})), "import.invalid");
    EXPECT_EQ(
        code_of(storage_->import_start(*state_, LINK + 1, {2, std::string(PROJECT), token(0)})),
        "no failure");  // not the page session's link: no answer at all
    now_ += 599s;
    EXPECT_TRUE(start(3, token(0)).empty());
    EXPECT_EQ(std::get<server::ImportDone>(result()).name, "a.wav");
    EXPECT_EQ(code_of(start(4, token(0))), "import.unreadable");
    now_ += 1s;
    EXPECT_EQ(code_of(start(5, token(1))), "import.unreadable");
}

TEST_F(Storage, TheNextImportOfABatchStartsAsSoonAsTheResultArrives) {
    open_project();
    EXPECT_EQ(code_of(storage_->import_start(*state_, LINK, {1, "not a ulid", folder_file()})),
              "import.invalid");
    EXPECT_EQ(code_of(storage_->import_start(*state_, LINK,
                                             {1, "01HZX3V7Q4M8K2N6P9R3S5T7VA", folder_file()})),
              "import.no_folder");
    for (std::uint32_t id = 1; id <= 3; ++id) {
        ASSERT_TRUE(start(id, folder_file()).empty());
        EXPECT_EQ(std::get<server::ImportDone>(result()).id, id);
    }
    EXPECT_EQ(start(9, folder_file("../x.wav")).size(), 0u);
    EXPECT_EQ(std::get<server::ImportFailed>(result()).code, "import.path");
}

TEST_F(Storage, ALeavingPageLetsGoOfItsImportFolderAndTokens) {
    open_project();
    storage_->import_choose(*state_, LINK, 1);
    dialogs_->answer(platform::dialog::Chosen{{project_ / "imports/tone.wav"}});
    const auto token = std::get<server::ImportChosen>(next()).files.at(0).token;
    state_->session().replace(server::SessionRecord{server::SessionPhase::Announced, 1,
                                                    server::LinkSender(queue_), nullptr, LINK + 1},
                              [&](const std::optional<server::SessionRecord>&) {
                                  storage_->release_link(*state_, LINK);
                              });
    EXPECT_FALSE(storage_->folder_slot()->current());
    storage_->folder_open(*state_, LINK + 1, {std::string(PROJECT), NONCE, "song"});
    ASSERT_EQ(next(), folder_state(folder_status::Open{name()}));
    // The old link's token is gone.
    EXPECT_EQ(code_of(storage_->import_start(
                  *state_, LINK + 1, {3, std::string(PROJECT), {ImportSource::Picked{token}}})),
              "import.unreadable");
    EXPECT_TRUE(storage_->import_start(*state_, LINK + 1, {4, std::string(PROJECT), folder_file()})
                    .empty());
    EXPECT_EQ(std::get<server::ImportDone>(result()).id, 4u);
}

TEST_F(Storage, AnExportRequestIsCheckedInItsOrder) {
    open_project();
    const auto answer = [&](client::ExportStart request) {
        const auto replies = storage_->export_start(*state_, LINK, std::move(request));
        if (replies.size() != 1 || !std::holds_alternative<server::ExportFailed>(replies[0])) {
            return std::string("started");
        }
        return std::get<server::ExportFailed>(replies[0]).message;
    };
    const auto request = [](std::string name, std::uint32_t rate = 44100, std::uint32_t bits = 16,
                            std::uint64_t frames = 1, std::string setup = "") {
        return client::ExportStart{
            1, std::string(PROJECT), std::move(name), rate, bits, frames, setup, "", ""};
    };
    const std::pair<client::ExportStart, std::string_view> cases[] = {
        {request(std::string(121, 'a')), "the file name is refused (path.too_long)"},
        {request("a:b"), "the file name is refused (path.colon)"},
        {request("a?b", 1), "the file name is refused (path.forbidden)"},
        {request("con"), "the file name is refused (path.device)"},
        {request("mix", 44101), "a sample rate is one of [44100, 48000, 96000]"},
        {request("mix", 44100, 8), "bits are 16, 24 or 32"},
        {request("mix", 44100, 16, 79'380'001), "the content lasts from one frame to 30 minutes"},
        {request("mix", 44100, 16, 0), "the content lasts from one frame to 30 minutes"},
        {request("mix", 44100, 16, 1, std::string(89'478'496, 'A')),
         "the streams hold more than 67108864 bytes"},
        {request("mix", 44100, 16, 1, "QUJ="), "the setup stream is not base64"},
    };
    for (const auto& [message, expected] : cases) {
        EXPECT_EQ(answer(message), expected) << message.name;
    }
    EXPECT_EQ(answer(request(std::string(120, 'a'), 44100, 16, 79'380'000)), "started");
    EXPECT_EQ(answer(request("mix")), "an export runs already");
    storage_->export_cancel(*state_, LINK, 1);
    EXPECT_EQ(answer(request("mix")), "started");
}

}  // namespace
}  // namespace norva::disk
