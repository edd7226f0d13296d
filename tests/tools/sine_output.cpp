// Plays a steady sine through the helper's audio output thread on the system's default output,
// until standard input ends. The end-to-end tests record it to hear gaps, losses and returns.
#include <cstdio>
#include <iostream>

#include "base/log.hpp"
#include "base/text.hpp"
#include "helper/audio/output_thread.hpp"
#include "tests/helper/audio/fake_engine.hpp"

int main() {
    using namespace norva;
    auto engine = std::make_shared<test::FakeEngineState>();
    auto slot = std::make_shared<EngineSlot>();
    OutputSupervisor supervisor{
        .stop = std::make_shared<StopSignal>(),
        .timings = {},
        .context = {platform::system_audio(),
                    [engine](float rate) -> Result<EngineHalves, CodecError> {
                        return test::make_fake_engine(engine, rate);
                    },
                    slot, std::make_shared<OutputStatus>(), [] { log_line("stream error"); }},
        .on_engine_ready = [] { log_line("engine ready"); },
        .on_output_available = [](bool open) { log_line(open ? "output" : "no output"); },
    };
    auto thread = OutputThread::start(std::move(supervisor));
    if (!thread) {
        return 1;
    }
    for (std::string line; std::getline(std::cin, line);) {
    }
    thread->stop();
    log_line(concat("stopped after ", engine->frames_rendered.load(), " frames"));
    return 0;
}
