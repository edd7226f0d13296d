#include "helper/app/tray_text.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace norva::tray_text {
namespace {

bool french(Language language) {
    return language == Language::French;
}

}  // namespace

std::string_view status_text(const TrayStatus& status, Language language) {
    if (status.no_output) {
        return french(language) ? "Pas de sortie audio : en attente d\u2019une sortie"
                                : "No audio output: waiting for one";
    }
    if (status.page_connected) {
        return french(language) ? "Page connect\u00e9e" : "Page connected";
    }
    return french(language) ? "En attente d\u2019une page" : "Waiting for a page";
}

std::string group_code(std::string_view code) {
    constexpr std::size_t CODE_LENGTH = 8;
    const bool ascii =
        std::ranges::all_of(code, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (code.size() != CODE_LENGTH || !ascii) {
        return std::string(code);
    }
    return concat(code.substr(0, 4), " ", code.substr(4));
}

std::string pairing_line(std::string_view code, Language language) {
    const std::string grouped = group_code(code);
    return french(language) ? concat("Code d\u2019appairage : ", grouped, " (clic pour copier)")
                            : concat("Pairing code: ", grouped, " (click to copy)");
}

std::string tooltip(std::string_view status_text, Language language) {
    return french(language) ? concat("Helper Norva : ", status_text)
                            : concat("Norva helper: ", status_text);
}

}  // namespace norva::tray_text
