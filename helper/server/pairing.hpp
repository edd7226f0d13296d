// The pairing code that a page must send on "/pair" to receive the session token: its age, the
// wrong attempts it allows, and its renewal. Shared by the pairing links and the server tick.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace norva::server {

inline constexpr std::uint32_t PAIRING_ATTEMPTS = 5;
inline constexpr std::uint64_t PAIRING_CODE_MODULUS = 100'000'000;
inline constexpr std::chrono::seconds PAIRING_CODE_LIFETIME{600};
// Paid by the check that follows a code used up by wrong guesses, so that guessing stays slow
// although every used-up code comes back with fresh attempts.
inline constexpr std::chrono::seconds PAIRING_THROTTLE{1};

// Eight decimal digits from the system's random source.
std::string pairing_code();

class Pairing {
public:
    using Clock = std::chrono::steady_clock;

    enum class Verdict { Paired, Refused, RefusedAndClosed };
    struct Outcome {
        Verdict verdict;
        std::uint32_t attempts_left = 0;
        bool renewed = false;  // The code changed and must be announced.
    };

    explicit Pairing(Clock::time_point now);

    // True once after wrong guesses used a code up: the caller waits `PAIRING_THROTTLE` first.
    bool take_throttle();

    // The age test, the comparison, the count and the renewal under one holding of the lock.
    Outcome check(std::string_view sent, Clock::time_point now);

    // For the tick: a code older than its lifetime is replaced. True when it was.
    bool renew_if_expired(Clock::time_point now);

    [[nodiscard]] std::string code() const;
    [[nodiscard]] std::uint32_t attempts_left() const;

private:
    void renew(Clock::time_point now);
    [[nodiscard]] bool fresh(Clock::time_point now) const;

    mutable std::mutex mutex_;  // "pairing lock"
    std::string code_;
    Clock::time_point created_;
    std::uint32_t attempts_left_ = PAIRING_ATTEMPTS;
    bool throttle_next_ = false;
};

}  // namespace norva::server
