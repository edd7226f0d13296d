#include "helper/update/update_thread.hpp"

#include <array>
#include <random>

#include "base/clock.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "helper/update/error_kind.hpp"
#include "platform/random.hpp"

namespace norva::updater {
namespace {

std::string pending_suffix(const UpdateState& state) {
    if (const auto* ready = std::get_if<update_state::Ready>(&state)) {
        return concat("; ", ready->version, ", downloaded earlier, is applied at the next start");
    }
    return "";
}

// Ready when a downloaded release still waits, failed otherwise.
UpdateState failure_state(UpdateBackend& backend, UpdateError error) {
    if (auto pending = backend.pending_update()) {
        return update_state::Ready{pending->version};
    }
    return update_state::Failed{std::move(error)};
}

std::mt19937_64 seeded_generator() {
    std::array<std::uint8_t, 8> seed{};
    platform::fill_random(seed);
    std::uint64_t value = 0;
    for (const std::uint8_t byte : seed) {
        value = (value << 8) | byte;
    }
    return std::mt19937_64(value);
}

}  // namespace

WaitBounds wait_bounds(std::chrono::milliseconds interval) {
    const auto ms = static_cast<std::uint64_t>(std::max<std::int64_t>(interval.count(), 0));
    const std::uint64_t tenth = ms / 10;
    return {ms - tenth, 2 * tenth + 1};
}

std::string run_cycle(UpdateControl& control, UpdateBackend& backend) {
    const UpdateState before = control.state();
    const auto* earlier = std::get_if<update_state::Ready>(&before);
    control.set_state(update_state::Checking{});

    auto checked = backend.check();
    if (!checked) {
        UpdateError error = error_kind(checked.error());
        const std::string text = to_string(error);
        UpdateState state = failure_state(backend, std::move(error));
        const std::string suffix = pending_suffix(state);
        control.set_state(std::move(state));
        return concat("check failed: ", text, suffix);
    }
    if (!*checked) {
        if (auto pending = backend.pending_update()) {
            control.set_state(update_state::Ready{pending->version});
            return concat("no newer version; ", pending->version,
                          ", downloaded earlier, is applied at the next start");
        }
        std::string version = backend.current_version();
        control.set_state(update_state::UpToDate{version});
        return concat("up to date (", version, ")");
    }

    const installer::FoundUpdate& found = **checked;
    const std::string& target = found.target.version;
    const auto pending = backend.pending_update();
    if (pending && pending->version == target && earlier && earlier->version == target) {
        control.set_state(update_state::Ready{target});
        return concat(target, " already downloaded, applied at the next start");
    }
    log_line(concat("update: ", target, " available, downloading"));
    control.set_state(update_state::Downloading{target, 0});
    auto downloaded =
        backend.download(found, [&control](std::int16_t percent) { control.set_percent(percent); });
    if (downloaded) {
        control.set_state(update_state::Ready{target});
        return concat(target, " downloaded, applied at the next start");
    }
    UpdateError error = error_kind(downloaded.error());
    const std::string text = to_string(error);
    UpdateState state = failure_state(backend, std::move(error));
    const std::string suffix = pending_suffix(state);
    control.set_state(std::move(state));
    return concat("download of ", target, " failed: ", text, suffix);
}

void run(const std::shared_ptr<UpdateControl>& control, std::chrono::milliseconds interval,
         const std::shared_ptr<UpdateBackend>& backend) {
    if (control->stopping()) {
        return;
    }
    const WaitBounds bounds = wait_bounds(interval);
    std::mt19937_64 generator = seeded_generator();
    std::uniform_int_distribution<std::uint64_t> spread(0, bounds.span_ms - 1);
    while (true) {
        {
            const std::scoped_lock cycle(control->cycle_lock());
            // A cycle that panicked must not leave "checking" or "downloading" behind for ever.
            try {
                log_line(concat("update: ", run_cycle(*control, *backend)));
            } catch (const std::exception& panic) {
                const std::string text = concat("the update cycle panicked: ", panic.what());
                log_line(concat("update: ", text));
                control->set_state(update_state::Failed{{UpdateError::Kind::Other, text}});
                control->set_last_check(std::max<std::uint64_t>(unix_seconds(), 1));
                return;
            }
            control->set_last_check(std::max<std::uint64_t>(unix_seconds(), 1));
        }
        const std::chrono::milliseconds wait(
            static_cast<std::int64_t>(bounds.low_ms + spread(generator)));
        if (control->next_request(wait) == UpdateRequest::Stop) {
            return;
        }
    }
}

}  // namespace norva::updater
