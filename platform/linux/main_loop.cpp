// The loop waits on two descriptors: an event counter that other threads bump, and the signals
// that ask the program to end, which every thread blocks so that only this loop receives them.

#include "platform/main_loop.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cstdint>

#include "base/log.hpp"
#include "base/panic.hpp"
#include "platform/linux/system_call.hpp"

namespace norva::platform {
namespace {

class NoIcon final : public TrayIcon {
public:
    void set_menu(std::span<const MenuItem>) override {}
    void set_tooltip(std::string_view) override {}
    void set_visible(bool) override {}
};

class SignalLoop final : public MainLoop {
public:
    SignalLoop() {
        sigset_t quit_signals;
        sigemptyset(&quit_signals);
        sigaddset(&quit_signals, SIGINT);
        sigaddset(&quit_signals, SIGTERM);
        if (pthread_sigmask(SIG_BLOCK, &quit_signals, nullptr) != 0) {
            panic("the quit signals can be blocked");
        }
        signals_ = signalfd(-1, &quit_signals, SFD_CLOEXEC);
        wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (signals_ < 0 || wake_ < 0) {
            panic("the main loop's descriptors can be made");
        }
    }
    SignalLoop(const SignalLoop&) = delete;
    SignalLoop& operator=(const SignalLoop&) = delete;
    // Never closed: a waker may outlive the loop, and the process ends soon after it anyway.
    ~SignalLoop() override = default;

    std::function<void()> waker() override {
        return [wake = wake_] {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(wake, &one, sizeof one);
        };
    }

    Result<std::unique_ptr<TrayIcon>, std::string> show_icon(std::span<const MenuItem>,
                                                             std::string_view) override {
        return std::unique_ptr<TrayIcon>(std::make_unique<NoIcon>());
    }

    LoopTurn wait(std::chrono::milliseconds limit) override {
        std::array<pollfd, 2> descriptors{pollfd{signals_, POLLIN, 0}, pollfd{wake_, POLLIN, 0}};
        const int ready = uninterrupted([&] {
            return ::poll(descriptors.data(), descriptors.size(), static_cast<int>(limit.count()));
        });
        LoopTurn turn;
        if (ready <= 0) {
            return turn;
        }
        if ((descriptors[1].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto read = ::read(wake_, &count, sizeof count);
        }
        if ((descriptors[0].revents & POLLIN) != 0) {
            signalfd_siginfo signal{};
            if (uninterrupted([&] { return ::read(signals_, &signal, sizeof signal); }) ==
                sizeof signal) {
                log_line(signal.ssi_signo == SIGINT ? "interrupted: quitting"
                                                    : "terminated: quitting");
                turn.quit = true;
            }
        }
        return turn;
    }

private:
    int signals_ = -1;
    int wake_ = -1;
};

}  // namespace

std::unique_ptr<MainLoop> MainLoop::create() {
    return std::make_unique<SignalLoop>();
}

void show_error_box(std::string_view text) {
    print_error_line(text);
}

}  // namespace norva::platform
