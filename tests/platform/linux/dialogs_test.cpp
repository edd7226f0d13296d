// The zenity dialogs, with a stand-in zenity on the path that answers as the test tells it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/dialogs.hpp"
#include "tests/support/temporary_folder.hpp"

namespace norva::platform {
namespace {

namespace fs = std::filesystem;

class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Writes its arguments to a file, prints `output` and exits with `code`.
void fake_zenity(const test::TemporaryFolder& folder, const std::string& output, int code) {
    folder.write("bin/zenity", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                                   (folder / "arguments").string() + "\"\nprintf '" + output +
                                   "'\nexit " + std::to_string(code) + "\n");
    fs::permissions(folder / "bin/zenity", fs::perms::owner_all);
}

TEST(ZenityDialogs, AnswersTheChoiceACancelOrUnavailable) {
    test::TemporaryFolder folder;
    const ScopedVariable path("PATH", (folder / "bin").string() + ":/usr/bin:/bin");
    const ScopedVariable display("DISPLAY", ":9");
    const auto dialogs = system_dialogs();
    // A title that a shell would act on reaches zenity as it is.
    const std::string title = "Norva: choose \u201c$(touch gone)\u201d; `x`";

    fake_zenity(folder, "/music/a b.wav\\n/music/c.flac\\n", 0);
    const auto chosen = std::get<dialog::Chosen>(dialogs->choose_files(title));
    EXPECT_EQ(chosen.paths, (std::vector<Path>{"/music/a b.wav", "/music/c.flac"}));
    EXPECT_EQ(folder.read("arguments"),
              "--file-selection\n--multiple\n--separator=\n\n--title=" + title + "\n");
    EXPECT_FALSE(fs::exists("gone"));

    fake_zenity(folder, "/music/song\\n", 0);
    EXPECT_EQ(std::get<dialog::Chosen>(dialogs->choose_folder(title)).paths,
              std::vector<Path>{"/music/song"});
    fake_zenity(folder, "", 1);
    EXPECT_TRUE(std::holds_alternative<dialog::Cancelled>(dialogs->choose_folder(title)));
    fake_zenity(folder, "", 255);
    EXPECT_TRUE(std::holds_alternative<dialog::Unavailable>(dialogs->choose_folder(title)));

    fake_zenity(folder, "/music/song\\n", 0);
    const ScopedVariable no_display("DISPLAY", "");
    const ScopedVariable no_wayland("WAYLAND_DISPLAY", "");
    EXPECT_TRUE(std::holds_alternative<dialog::Unavailable>(dialogs->choose_folder(title)));
}

TEST(ZenityDialogs, AreUnavailableWithoutZenity) {
    test::TemporaryFolder folder;
    const ScopedVariable path("PATH", (folder / "bin").string());
    const ScopedVariable display("DISPLAY", ":9");
    EXPECT_TRUE(std::holds_alternative<dialog::Unavailable>(system_dialogs()->choose_files("x")));
}

}  // namespace
}  // namespace norva::platform
