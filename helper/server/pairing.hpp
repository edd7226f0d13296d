// The pairing code that a page must send on "/pair" to receive the session token: its age, its
// check and its renewal. Shared by the pairing links and the server tick.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace norva::server {

// Wrong codes that one pairing link may send before it is closed. Wrong codes do not wear the
// code out: guessing is held back by the pace of checks for the whole helper (`GuessPace`), and a
// code that guessers could use up would change under the user's eyes for as long as they go on.
inline constexpr std::uint32_t PAIRING_ATTEMPTS = 5;
inline constexpr std::uint64_t PAIRING_CODE_MODULUS = 100'000'000;
inline constexpr std::chrono::seconds PAIRING_CODE_LIFETIME{600};

// Eight decimal digits from the system's random source.
std::string pairing_code();

class Pairing {
public:
    using Clock = std::chrono::steady_clock;

    // Paired and Expired renew the code, which must then be announced.
    enum class Verdict { Paired, Wrong, Expired };

    explicit Pairing(Clock::time_point now);

    // The age test, the comparison and the renewal under one holding of the lock.
    Verdict check(std::string_view sent, Clock::time_point now);

    // For the tick: a code older than its lifetime is replaced. True when it was.
    bool renew_if_expired(Clock::time_point now);

    [[nodiscard]] std::string code() const;

private:
    void renew(Clock::time_point now);
    [[nodiscard]] bool fresh(Clock::time_point now) const;

    mutable std::mutex mutex_;  // "pairing lock"
    std::string code_;
    Clock::time_point created_;
};

}  // namespace norva::server
