// Helper mode as the program runs it, with the test engine that plays a steady sine in place of
// the live engine, for the end-to-end tests of start-up, shut-down and the audio output.
#include <cstdlib>

#include "base/panic.hpp"
#include "helper/app/helper_mode.hpp"
#include "platform/process.hpp"
#include "tests/helper/audio/fake_engine.hpp"

int main(int argc, char** argv) {
    int exit_code = EXIT_FAILURE;
    norva::run_guarded([&] {
        auto engine = std::make_shared<norva::test::FakeEngineState>();
        exit_code = norva::app::run_helper(
            norva::platform::enter_process(argc, argv),
            [engine](float rate) -> norva::Result<norva::EngineHalves, norva::CodecError> {
                return norva::test::make_fake_engine(engine, rate);
            });
    });
    norva::platform::exit_process(exit_code);
}
