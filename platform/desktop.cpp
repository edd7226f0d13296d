#include "platform/desktop.hpp"

#include "base/text.hpp"

namespace norva::platform {

bool is_web_address(std::string_view address) {
    const auto starts = [&](std::string_view scheme) {
        return address.size() > scheme.size() &&
               equal_ignoring_ascii_case(address.substr(0, scheme.size()), scheme);
    };
    return starts("http://") || starts("https://");
}

}  // namespace norva::platform
