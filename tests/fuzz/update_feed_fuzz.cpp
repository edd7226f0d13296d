// Feeds from a hostile update server: the stable and the beta feed, merged and filtered, then each
// entry that passes as the package store writes and reads it back. The input's first zero byte
// splits the two feeds.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "helper/update/feed_source.hpp"
#include "installer/feed.hpp"

namespace norva {
namespace {

installer::HttpSource serving(std::string body) {
    return installer::HttpSource(
        "https://updates.invalid/feed", std::chrono::milliseconds(1000), std::nullopt,
        [body = std::move(body)](
            const platform::HttpGet& get) -> Result<platform::HttpAnswer, platform::HttpFailure> {
            if (body.size() > get.size_limit) {
                return fail(platform::HttpFailure{.kind = platform::HttpFailure::Kind::TooLarge});
            }
            if (get.on_body && !get.on_body(as_byte_view(body))) {
                return fail(platform::HttpFailure{.kind = platform::HttpFailure::Kind::Aborted});
            }
            return platform::HttpAnswer{.status = 200};
        });
}

}  // namespace
}  // namespace norva

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace norva;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto split = std::min(input.find('\0'), input.size());
    const std::string stable(input.substr(0, split));
    const std::string beta(split < input.size() ? input.substr(split + 1) : std::string_view{});

    FeedSource source("norva-helper", serving(stable), serving(beta), serving(""),
                      UpdateChannel::Beta);
    auto feed = source.fetch_feed("beta", {.id = "norva-helper", .version = "1.0.0"}, "");
    if (!feed) {
        return 0;
    }
    for (const auto& entry : *feed) {
        auto again = installer::parse_entry(installer::entry_json(entry));
        if (!again || *again != entry) {
            std::abort();
        }
        if (!updater::is_safe_package_name(entry.file_name)) {
            std::abort();
        }
    }
    return 0;
}
