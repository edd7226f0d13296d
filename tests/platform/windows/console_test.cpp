// Text on a console of a Western European code page, and the same text through a pipe.
#include "platform/windows/console.hpp"

#include <fcntl.h>
#include <io.h>

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/windows/win32.hpp"

namespace norva::platform {
namespace {

constexpr std::string_view TEXT = "(kept in C:\\Users\\Zo\u00e9\\mcp-token) \U0001F3B9\n";

std::FILE* stream_on(HANDLE handle) {
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY);
    return descriptor < 0 ? nullptr : _fdopen(descriptor, "wb");
}

TEST(Console, ShowsTheTextWhateverItsCodePage) {
    // Under Wine the test's standard handles count as a console that has no screen.
    const bool own_console = GetConsoleOutputCP() == 0 && FreeConsole() && AllocConsole();
    const UINT code_page = GetConsoleOutputCP();
    ASSERT_TRUE(SetConsoleOutputCP(850));
    const HANDLE screen = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                                    CONSOLE_TEXTMODE_BUFFER, nullptr);
    ASSERT_NE(screen, INVALID_HANDLE_VALUE);
    std::FILE* stream = stream_on(screen);
    ASSERT_NE(stream, nullptr);

    EXPECT_TRUE(write_text(stream, TEXT));
    std::array<wchar_t, 64> shown{};
    DWORD read = 0;
    ASSERT_TRUE(ReadConsoleOutputCharacterW(screen, shown.data(), 33, {0, 0}, &read));
    EXPECT_EQ(std::wstring_view(shown.data(), read), L"(kept in C:\\Users\\Zo\u00e9\\mcp-token) ");
    std::fclose(stream);
    SetConsoleOutputCP(code_page);
    if (own_console) {
        FreeConsole();
    }
}

TEST(Console, APipeGetsTheBytes) {
    HANDLE reader = nullptr;
    HANDLE writer = nullptr;
    ASSERT_TRUE(CreatePipe(&reader, &writer, nullptr, 0));
    std::FILE* stream = stream_on(writer);
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(write_text(stream, TEXT));
    std::fclose(stream);

    std::string bytes(256, '\0');
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(reader, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr));
    CloseHandle(reader);
    EXPECT_EQ(bytes.substr(0, read), TEXT);
}

}  // namespace
}  // namespace norva::platform
