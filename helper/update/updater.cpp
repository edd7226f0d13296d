#include "helper/update/updater.hpp"

#include <boost/url/parse.hpp>

#include "base/log.hpp"
#include "base/product.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "helper/app/data_folder.hpp"
#include "helper/app/instance_lock.hpp"
#include "helper/update/feed_source.hpp"
#include "helper/update/update_thread.hpp"
#include "installer/url.hpp"
#include "platform/process.hpp"
#include "platform/thread.hpp"

namespace norva {

std::string_view to_string(UpdateChannel channel) {
    return channel == UpdateChannel::Beta ? "beta" : "stable";
}

namespace updater {
namespace {

std::string default_base() {
    return concat("https://", DOWNLOAD_HOST, "/helper");
}

std::optional<std::string> valid_variable(const char* name) {
    auto value = platform::environment_variable(name);
    if (!value || !is_valid_utf8(*value)) {
        return std::nullopt;
    }
    return value;
}

// The shared lock of the process, taken here when start-up has none.
Result<std::shared_ptr<InstanceLock>, std::string> instance_lock() {
    if (auto held = instance::process_lock()) {
        return held;
    }
    auto taken = instance::acquire_lock(app::data_folder());
    if (!taken) {
        return fail(concat("cannot take the instance lock (", to_string(taken.error()), ")"));
    }
    (*taken)->share();
    if (!instance::process_lock()) {
        instance::process_lock() = *taken;
    }
    return instance::process_lock();
}

}  // namespace

bool is_acceptable_base(std::string_view text) {
    const auto url = boost::urls::parse_absolute_uri(text);
    if (!url || url->has_query() || url->has_fragment() ||
        text.find_first_of("?#") != std::string_view::npos) {
        return false;
    }
    return installer::is_permitted_target(text);
}

UpdateSettings settings_from(std::optional<std::string_view> url,
                             std::optional<std::string_view> channel) {
    UpdateSettings settings{.base_url = default_base()};
    std::vector<std::string> warnings;
    if (const std::string_view value = url ? trim(*url) : ""; !value.empty()) {
        if (is_acceptable_base(value)) {
            settings.base_url = value;
        } else {
            warnings.push_back(concat("NORVA_UPDATE_URL=", installer::mask_url(value),
                                      " ignored: only https:// or http:// to a loopback address, "
                                      "without query or fragment"));
        }
    }
    if (const std::string_view value = channel ? trim(*channel) : ""; !value.empty()) {
        const std::string lower = to_ascii_lower(value);
        if (lower == "stable") {
            settings.channel = UpdateChannel::Stable;
        } else if (lower == "beta") {
            settings.channel = UpdateChannel::Beta;
        } else {
            warnings.push_back(
                concat("NORVA_UPDATE_CHANNEL=", value, " ignored: expected stable or beta"));
        }
    }
    for (const std::string& warning : warnings) {
        log_line(concat("update: ", warning));
    }
    return settings;
}

UpdateSettings source_from_env() {
    const auto url = valid_variable("NORVA_UPDATE_URL");
    const auto channel = valid_variable("NORVA_UPDATE_CHANNEL");
    UpdateSettings settings = settings_from(url, channel);
    if (const auto certificates = valid_variable("NORVA_UPDATE_CA_FILE");
        certificates && !trim(*certificates).empty()) {
        settings.trusted_certificates = platform::path_from_utf8(trim(*certificates));
    }
    return settings;
}

UpdateHandle start(UpdateSettings settings, std::vector<std::string> restart_args) {
    auto probe = installer::Installation::locate();
    if (!probe) {
        return UpdateHandle::disabled(
            concat("not installed: ", installer::to_string(probe.error())));
    }
    const UpdateChannel channel = settings.channel.value_or(
        probe->version.is_pre_release() ? UpdateChannel::Beta : UpdateChannel::Stable);
    const std::string base = installer::without_trailing_slashes(settings.base_url);
    const auto source = [&](std::string url, std::chrono::milliseconds timeout) {
        return installer::HttpSource(std::move(url), timeout, settings.trusted_certificates);
    };
    auto feeds = std::make_unique<FeedSource>(
        std::string(installer::PACKAGE_ID), source(concat(base, "/stable"), FEED_TIMEOUT),
        source(concat(base, "/beta"), FEED_TIMEOUT),
        source(concat(base, "/packages"), PACKAGE_TIMEOUT), channel);
    auto manager = std::make_unique<installer::UpdateManager>(std::move(*probe), std::move(feeds));
    const std::string version = manager->current_version().text();
    log_line(concat("update: NorvaHelper ", version, " on the ", to_string(channel),
                    " channel, feed ", installer::mask_url(concat(base, "/", to_string(channel)))));

    std::shared_ptr<UpdateBackend> backend = manager_backend(std::move(manager));
    auto control = std::make_shared<UpdateControl>(update_state::Idle{});
    const std::chrono::milliseconds interval = settings.check_interval;
    auto thread = platform::start_thread(
        "norva-updater", [control, interval, backend] { run(control, interval, backend); });
    UpdateHandle handle;
    if (!thread) {
        handle = UpdateHandle::disabled(
            concat("cannot start the update thread: ", to_string(thread.error())));
    } else {
        thread->detach();
        handle.view = {control, version};
        handle.backend = std::move(backend);
        handle.restart_args = std::move(restart_args);
    }
    handle.instance_lock = instance_lock();
    return handle;
}

}  // namespace updater
}  // namespace norva
