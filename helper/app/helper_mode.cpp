#include "helper/app/helper_mode.hpp"

#include <chrono>
#include <exception>
#include <thread>

#include "base/log.hpp"
#include "base/text.hpp"
#include "helper/app/app_event.hpp"
#include "helper/app/data_folder.hpp"
#include "helper/app/fatal_start.hpp"
#include "helper/app/log_file.hpp"
#include "helper/app/options.hpp"
#include "helper/app/port_claim.hpp"
#include "helper/app/security.hpp"
#include "helper/app/start_hook.hpp"
#include "helper/app/system_midi.hpp"
#include "helper/app/tray.hpp"
#include "helper/audio/feeder_loop.hpp"
#include "helper/audio/output_thread.hpp"
#include "helper/audio/upkeep_loop.hpp"
#include "helper/link/live_notes.hpp"
#include "helper/server/server.hpp"
#include "helper/storage/media_reads.hpp"
#include "helper/storage/project_storage.hpp"
#include "helper/update/updater.hpp"
#include "platform/desktop.hpp"
#include "platform/main_loop.hpp"
#include "platform/process.hpp"

namespace norva::app {
namespace {

using std::chrono::milliseconds;

constexpr unsigned SERVER_WORKERS = 4;
constexpr milliseconds VOICE_PATIENCE{2000};
constexpr milliseconds VOICE_LOOK{10};

std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
    std::string text;
    for (const std::string& piece : texts) {
        text += text.empty() ? piece : concat(separator, piece);
    }
    return text;
}

void open_page(const std::string& address) {
    if (auto opened = platform::open_in_browser(address); !opened) {
        log_line(concat("cannot open the browser: ", opened.error()));
    }
}

// Lets the sounding voices of released notes die out, for at most two seconds.
void wait_for_voices(const OutputStatus& status) {
    const auto deadline = std::chrono::steady_clock::now() + VOICE_PATIENCE;
    while (status.voices != 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            log_line("voices still sounding when the audio stops");
            return;
        }
        std::this_thread::sleep_for(VOICE_LOOK);
    }
}

// Quiets the engine before the output stops. True when there was one.
bool release_engine(EngineSlot& slot) {
    auto guard = slot.lock();
    if (LiveEngine* engine = guard.engine()) {
        live::release_all(*engine);
        return true;
    }
    return false;
}

std::string start_command_line(std::span<const std::string> arguments) {
    const auto program = platform::executable_path();
    return platform::StartAtLogin::command_line(program ? platform::path_to_utf8(*program) : "",
                                                arguments);
}

}  // namespace

int run_helper(std::span<const std::string> arguments, EngineFactory make_engine) {
    // First, so that every thread started from here on leaves the quit signals to the loop.
    const auto loop = platform::MainLoop::create();

    lock_and_run_start_hook(arguments);
    const Language language =
        platform::user_language_is_french() ? Language::French : Language::English;
    const platform::Path folder = data_folder();

    auto parsed = parse_options(arguments);
    if (!parsed) {
        open_log(folder, LogRotation::Keep);
        fatal_start(language, concat(parsed.error(), "\n", HELPER_USAGE));
    }
    HelperOptions options = std::move(*parsed);

    auto claim = instance::claim_port(options.port, probe_origins(options));
    if (std::holds_alternative<instance::HelperAnswered>(claim)) {
        open_log(folder, LogRotation::Keep);
        log_line(concat("a Norva helper already runs on port ", options.port, ": opening Norva"));
        open_page(options.app_url);
        return 0;
    }
    if (const auto* failure = std::get_if<std::string>(&claim)) {
        open_log(folder, LogRotation::Keep);
        fatal_start(language, *failure);
    }

    open_log(folder, LogRotation::RotateWhenLarge);
    const auto descriptors = platform::raise_descriptor_limit();
    auto& listener = std::get<ClaimedListener>(claim);
    if (const std::uint16_t bound_port = listener.port(); bound_port != 0) {
        options.port = bound_port;
    }
    log_line(concat("claimed 127.0.0.1:", options.port));
    started_parts().listener = std::move(listener);

    const UpdateHandle updates =
        updater::start(updater::source_from_env(), {arguments.begin(), arguments.end()});
    const UpdateState update_state = updater::status_snapshot(updates.view);
    if (const auto* off = std::get_if<update_state::Disabled>(&update_state)) {
        log_line(concat("update: disabled (", off->reason, ")"));
    }
    started_parts().updates = updates.view;

    if (!page_is_allowed(options)) {
        log_line(concat("warning: the page ", options.app_url,
                        " is not among the allowed origins; it will not be able to pair"));
    }

    const auto token = security::load_or_create_token(folder, SESSION_TOKEN_FILE);
    if (!token) {
        fatal_start(language,
                    concat("cannot store the session token in ", platform::path_to_utf8(folder),
                           ": ", to_string(token.error())));
    }

    // Dropping the runtime stops it and frees the port, which the fatal path does from here on.
    auto runtime_owner = std::make_shared<std::unique_ptr<server::ServerRuntime>>();
    try {
        *runtime_owner = std::make_unique<server::ServerRuntime>(SERVER_WORKERS);
    } catch (const std::exception& error) {
        fatal_start(language, concat("cannot start the async runtime: ", error.what()));
    }
    server::ServerRuntime& runtime = **runtime_owner;
    auto claimed = std::exchange(started_parts().listener, std::nullopt);
    if (!claimed) {
        fatal_start(language, "the claimed port was released");
    }
    if (auto configured = claimed->set_non_blocking(); !configured) {
        claimed->close();  // Free while the box is shown.
        fatal_start(language, concat("cannot configure the listener: ", configured.error()));
    }
    if (auto adopted = runtime.adopt(std::move(*claimed)); !adopted) {
        fatal_start(language, concat("cannot listen: ", adopted.error().text));
    }
    started_parts().stop_server = [runtime_owner] { runtime_owner->reset(); };

    auto slot = std::make_shared<EngineSlot>();
    auto status = std::make_shared<OutputStatus>();
    if (auto upkeep = output::start_upkeep_thread(slot); !upkeep) {
        fatal_start(language,
                    concat("cannot start the engine upkeep thread: ", to_string(upkeep.error())));
    }

    log_line(concat("Norva helper on 127.0.0.1:", options.port));
    log_line(concat("Allowed origins: ", joined(options.allowed_origins, ", ")));

    auto events = std::make_shared<AppEventChannel>();
    const EventSink sink(events, loop->waker());

    auto storage = disk::program_storage(folder, language == Language::French);
    server::ServerConfig config{options.port, options.allowed_origins, *token, folder};
    config.head_bound = unfinished_head_bound(descriptors);
    auto state = std::make_shared<server::ServerState>(std::move(config), slot, status, sink,
                                                       system_midi(), updates.view, storage);
    if (auto feeder = output::start_feeder_thread(slot, disk::media_folder(storage->folder_slot()));
        !feeder) {
        fatal_start(language, concat("cannot start the audio-source feeder thread: ",
                                     to_string(feeder.error())));
    }
    try {
        runtime.serve(state);
    } catch (const std::exception& error) {
        // Its worker threads are what runs the server: without them there is no runtime.
        fatal_start(language, concat("cannot start the async runtime: ", error.what()));
    }

    const std::weak_ptr<server::ServerState> weak_state = state;
    OutputSupervisor supervisor{
        .stop = std::make_shared<StopSignal>(),
        .timings = {},
        .context = {platform::system_audio(), std::move(make_engine), slot, status,
                    [weak_state] {
                        if (auto alive = weak_state.lock()) {
                            alive->report_stream_error();
                        }
                    }},
        .on_engine_ready =
            [weak_state] {
                if (auto alive = weak_state.lock()) {
                    if (auto hello = alive->hello_message()) {
                        alive->send_to_session(ServerMessage{hello->first});
                    }
                }
            },
        .on_output_available = [sink](bool open) { sink(app_event::AudioOutput{open}); },
    };
    auto output = OutputThread::start(std::move(supervisor));
    if (!output) {
        fatal_start(language,
                    concat("cannot start the audio output thread: ", to_string(output.error())));
    }

    Tray tray({events, options.app_url, start_command_line(arguments), updates, language},
              TrayServices::system());
    if (auto ran = tray.run(*loop); !ran) {
        started_parts().stop_server();
        output->stop();
        fatal_start(language, ran.error());
    }

    runtime.shutdown();
    if (release_engine(*slot)) {
        wait_for_voices(*status);
    }
    output->stop();
    updater::stop(updates);
    log_line("stopped");
    return 0;
}

}  // namespace norva::app
