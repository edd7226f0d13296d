// The texts in which the tray shows the helper's state, in English and French.
#pragma once

#include <string>
#include <string_view>

namespace norva {

// The tray's picture of the helper. Until the output is first reported lost, there is one.
struct TrayStatus {
    std::string pairing_code;
    bool page_connected = false;
    bool no_output = false;
};

enum class Language { English, French };

namespace tray_text {

// A missing output hides a connected page.
std::string_view status_text(const TrayStatus& status, Language language);

// "1234 5678" for eight ASCII characters; any other text unchanged.
std::string group_code(std::string_view code);

std::string pairing_line(std::string_view code, Language language);
std::string tooltip(std::string_view status_text, Language language);

}  // namespace tray_text
}  // namespace norva
