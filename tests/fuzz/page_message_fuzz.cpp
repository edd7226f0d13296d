// Text frames from a hostile page: the strict decoder, then the checks and the base64 of an
// export request when one decodes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "helper/link/client_message.hpp"
#include "helper/link/export_request.hpp"
#include "helper/storage/path_rules.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace norva;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto message = parse_client_message(text);
    if (!message) {
        return 0;
    }
    if (const auto* request = std::get_if<client::ExportStart>(&*message)) {
        (void)check_export_request(*request,
                                   [](std::string_view name) -> std::optional<std::string> {
                                       auto checked = disk::check_relative_path(name);
                                       if (checked) {
                                           return std::nullopt;
                                       }
                                       return std::string(disk::code(checked.error().rule));
                                   });
    }
    return 0;
}
