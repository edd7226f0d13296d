// The path rules in their order, and the resolution of a path against a real folder with links.

#include <gtest/gtest.h>

#include <filesystem>

#include "helper/storage/path_rules.hpp"
#include "tests/support/temporary_folder.hpp"

namespace norva::disk {
namespace {

std::string verdict(std::string_view path) {
    const auto checked = check_relative_path(path);
    return checked ? "ok" : std::string(code(checked.error().rule));
}

// Components of 200 bytes, as many as make the length.
std::string long_path(std::size_t length) {
    std::string path(length, 'a');
    for (std::size_t slash = 200; slash < length; slash += 201) {
        path[slash] = '/';
    }
    return path;
}

TEST(PathRules, EachRuleRefusesWithItsCodeAndTheFirstRuleInOrderWins) {
    const std::string component_255(255, 'a');
    const std::pair<std::string, std::string_view> cases[] = {
        {"imports/kick.wav", "ok"},
        {"blobs/" + std::string(64, 'f'), "ok"},
        {"a/.gitignore", "ok"},
        {"con.d/x", "path.device"},
        {"", "path.empty"},
        {"a//b", "path.empty"},
        {"a/", "path.empty"},
        {component_255, "ok"},
        {component_255 + "a", "path.too_long"},
        {long_path(1024), "ok"},
        {long_path(1025), "path.too_long"},
        {"/etc/passwd", "path.absolute"},
        {"a\\b", "path.backslash"},
        {"c:x", "path.colon"},
        {"../x", "path.dot"},
        {"a/./b", "path.dot"},
        {"a\tb", "path.control"},
        {"a\xC2\x85", "path.control"},
        {"\xFF", "path.control"},
        {"name.", "path.trailing"},
        {"name ", "path.trailing"},
        {"NUL", "path.device"},
        {"com7.wav", "path.device"},
        {"lpt\xC2\xB2.txt", "path.device"},
        {"aux .txt", "path.device"},
        {"com10", "ok"},
        {"a?b", "path.forbidden"},
        {"a|b", "path.forbidden"},
        {".norva/link.json", "path.reserved"},
        {".NORVA/x", "path.reserved"},
        {"x/.norva", "ok"},
        {"x/.Git/config", "path.reserved"},
        // Several faults: the rule that comes first answers.
        {"../a:b", "path.colon"},
        {"a\\..", "path.backslash"},
        {"nul.a?", "path.device"},
        {".git/a?", "path.forbidden"},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(verdict(path), expected) << path;
    }
}

TEST(PathRules, AComponentAloneIsJudgedForNamesOnly) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"song", "ok"},          {"", "path.empty"},     {"..", "path.dot"},
        {"a.", "path.trailing"}, {"PRN", "path.device"}, {"a:b", "ok"},
    };
    for (const auto& [name, expected] : cases) {
        const auto checked = is_reserved_name(name);
        EXPECT_EQ(checked ? "ok" : std::string(code(checked.error().rule)), expected) << name;
    }
}

TEST(PathRules, ResolvingFollowsLinksOnlyWhileTheyStayInsideAndAwayFromOwnData) {
    if (!test::can_make_links()) {
        GTEST_SKIP() << "this system makes no symbolic links";
    }
    test::TemporaryFolder outside;
    outside.write("secret.txt", "no");
    test::TemporaryFolder project;
    project.write("imports/kick.wav", "RIFF");
    project.write(".norva/link.json", "{}");
    namespace fs = std::filesystem;
    fs::create_symlink(outside / "secret.txt", project / "leak.wav");
    fs::create_directory_symlink(outside.path(), project / "out");
    fs::create_symlink(project / ".norva/link.json", project / "nonce.wav");
    fs::create_symlink(project / "imports/kick.wav", project / "alias.wav");

    const std::pair<std::string_view, std::string_view> cases[] = {
        {"imports/kick.wav", "ok"},
        {"alias.wav", "ok"},
        {"leak.wav", "path.escapes"},
        {"out/secret.txt", "path.escapes"},
        {"nonce.wav", "path.reserved"},
        {"imports", "path.is_directory"},
        {"imports/none.wav", "path.not_found"},
    };
    for (const auto& [path, expected] : cases) {
        const auto resolved = resolve_file(project.path(), *check_relative_path(path));
        EXPECT_EQ(resolved ? "ok" : std::string(code(resolved.error().rule)), expected) << path;
    }
    const auto alias = resolve_file(project.path(), *check_relative_path("alias.wav"));
    EXPECT_EQ(alias->filename(), "kick.wav");
}

}  // namespace
}  // namespace norva::disk
