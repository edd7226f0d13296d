// The start entry as another program may have left it in the registry.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/desktop.hpp"
#include "platform/windows/win32.hpp"

namespace norva::platform {
namespace {

constexpr const wchar_t* RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

void write_entry(const std::wstring& text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const LSTATUS written =
        RegSetValueExW(key, L"NorvaHelper", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    ASSERT_EQ(written, ERROR_SUCCESS);
}

TEST(StartAtLogin, ReadsLoneSurrogatesAsReplacementCharacters) {
    const std::pair<std::wstring, std::string> cases[]{
        {L"\"C:\\Zo\xD800\" --port 1", "\"C:\\Zo\uFFFD\" --port 1"},
        {L"\"C:\\\xDC00x\"", "\"C:\\\uFFFDx\""},
        {L"\"C:\\x\"\xD83D", "\"C:\\x\"\uFFFD"},
        {L"\"C:\\\xDC00\xD800\"", "\"C:\\\uFFFD\uFFFD\""},
        {L"\"C:\\\xD83C\xDFB9\"", "\"C:\\\U0001F3B9\""},
    };
    for (const auto& [stored, read] : cases) {
        write_entry(stored);
        EXPECT_TRUE(StartAtLogin::is_set(read)) << read;
    }
    write_entry(L"\"C:\\Zo\xD800\\norva-helper.exe\" --port 1");
    const auto starts = StartAtLogin::starts("c:\\zo\uFFFD\\NORVA-HELPER.exe");
    ASSERT_TRUE(starts);
    EXPECT_TRUE(*starts);
    ASSERT_TRUE(StartAtLogin::set(std::nullopt));
}

}  // namespace
}  // namespace norva::platform
