#include "platform/uninstall_entry.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/windows/win32.hpp"
#include "tests/support/temporary_folder.hpp"

namespace norva::platform {
namespace {

// An entry of the list of installed programs that this test alone uses.
class Entry {
public:
    static constexpr std::string_view PACKAGE = "NorvaHelperEntryTest";

    Entry() { RegDeleteTreeW(HKEY_CURRENT_USER, key_name().c_str()); }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    ~Entry() { RegDeleteTreeW(HKEY_CURRENT_USER, key_name().c_str()); }

    static std::wstring key_name() {
        return L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + widen(PACKAGE);
    }

    void set(const wchar_t* name, const std::wstring& text) const {
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key_name().c_str(), name, REG_SZ, text.c_str(),
                                  static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }

    // None when the key or the value is missing.
    static std::optional<std::wstring> get(const wchar_t* name) {
        std::wstring text(256, L'\0');
        DWORD bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
        if (RegGetValueW(HKEY_CURRENT_USER, key_name().c_str(), name, RRF_RT_REG_SZ, nullptr,
                         text.data(), &bytes) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        text.resize(bytes / sizeof(wchar_t) - 1);
        return text;
    }

    static std::optional<DWORD> get_number(const wchar_t* name) {
        DWORD number = 0;
        DWORD bytes = sizeof number;
        if (RegGetValueW(HKEY_CURRENT_USER, key_name().c_str(), name, RRF_RT_REG_DWORD, nullptr,
                         &number, &bytes) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        return number;
    }
};

UninstallEntry entry_of(const Path& folder, std::string version) {
    return {
        .display_name = "Norva helper",
        .publisher = "Norva",
        .version = std::move(version),
        .folder = folder,
        .icon = folder / L"norva-helper.exe",
        .uninstaller = folder / L"uninstall.exe",
        .quiet_program = folder / L"norva-update.exe",
        .quiet_arguments = "--uninstall /S",
    };
}

TEST(UninstallEntry, AnUpdateRewritesOnlyTheEntryOfThisFolder) {
    const test::TemporaryFolder folder;
    const test::TemporaryFolder elsewhere;
    const Entry entry;
    folder.write("packages/program", std::string(5 * 1024 + 100, 'x'));
    const auto update = [&] {
        ASSERT_TRUE(write_uninstall_entry(Entry::PACKAGE, entry_of(folder.path(), "2.0.0"),
                                          EntryOwner::ThisFolder));
    };

    update();
    EXPECT_EQ(Entry::get(L"DisplayVersion"), std::nullopt) << "no entry is made";

    entry.set(L"DisplayVersion", L"1.0.0");
    update();
    EXPECT_EQ(Entry::get(L"DisplayVersion"), L"1.0.0") << "an entry without a folder";

    entry.set(L"InstallLocation", elsewhere.path().wstring());
    update();
    EXPECT_EQ(Entry::get(L"DisplayVersion"), L"1.0.0") << "another folder's entry";
    EXPECT_EQ(Entry::get_number(L"EstimatedSize"), std::nullopt);
    EXPECT_FALSE(has_uninstall_entry(Entry::PACKAGE, folder.path()));

    // The setup writes the folder as it was typed, which may differ in case and in its separators.
    std::wstring typed = folder.path().wstring();
    for (wchar_t& c : typed) {
        c = c == L'\\' ? L'/' : (c < 128 ? static_cast<wchar_t>(towupper(c)) : c);
    }
    entry.set(L"InstallLocation", typed);
    entry.set(L"QuietUninstallString", L"\"" + typed + L"\\uninstall.exe\" /S");
    update();
    EXPECT_EQ(Entry::get(L"DisplayVersion"), L"2.0.0");
    EXPECT_EQ(Entry::get_number(L"EstimatedSize"), 5U) << "whole KiB of the folder's files";
    EXPECT_EQ(Entry::get(L"QuietUninstallString"),
              L"\"" + (folder.path() / L"norva-update.exe").wstring() + L"\" --uninstall /S");
    EXPECT_TRUE(has_uninstall_entry(Entry::PACKAGE, folder.path()));
}

TEST(UninstallEntry, AnInstallWritesEveryValueOverAnotherFoldersEntry) {
    const test::TemporaryFolder folder;
    const test::TemporaryFolder elsewhere;
    const Entry entry;
    entry.set(L"InstallLocation", elsewhere.path().wstring());
    ASSERT_TRUE(write_uninstall_entry(Entry::PACKAGE, entry_of(folder.path(), "1.2.0"),
                                      EntryOwner::AnyFolder));
    const std::wstring root = folder.path().wstring();
    EXPECT_EQ(Entry::get(L"DisplayName"), L"Norva helper");
    EXPECT_EQ(Entry::get(L"Publisher"), L"Norva");
    EXPECT_EQ(Entry::get(L"DisplayVersion"), L"1.2.0");
    EXPECT_EQ(Entry::get(L"InstallLocation"), root);
    EXPECT_EQ(Entry::get(L"DisplayIcon"), root + L"\\norva-helper.exe");
    EXPECT_EQ(Entry::get(L"UninstallString"), L"\"" + root + L"\\uninstall.exe\"");
    EXPECT_EQ(Entry::get(L"QuietUninstallString"),
              L"\"" + root + L"\\norva-update.exe\" --uninstall /S");
    EXPECT_EQ(Entry::get_number(L"NoModify"), 1U);
    EXPECT_EQ(Entry::get_number(L"NoRepair"), 1U);
    EXPECT_EQ(Entry::get_number(L"EstimatedSize"), 0U);
    EXPECT_TRUE(has_uninstall_entry(Entry::PACKAGE, folder.path()));
}

}  // namespace
}  // namespace norva::platform
