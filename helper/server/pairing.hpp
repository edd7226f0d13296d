// The pairing code that a page must send on "/pair" to receive the session token: its age, its
// check and its renewal. Shared by the pairing links and the server tick.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace norva::server {

// Wrong codes that one pairing code allows, from whatever links they come: the last renews it.
// What bounds guessing is the pace of checks for the whole helper (`GuessPace`).
inline constexpr std::uint32_t PAIRING_ATTEMPTS = 5;
inline constexpr std::uint64_t PAIRING_CODE_MODULUS = 100'000'000;
inline constexpr std::chrono::seconds PAIRING_CODE_LIFETIME{600};

// Eight decimal digits from the system's random source.
std::string pairing_code();

class Pairing {
public:
    using Clock = std::chrono::steady_clock;

    // Paired and Exhausted renew the code, which must then be announced. Exhausted: the code had
    // expired, or this was its last wrong code; the link that sent it is closed.
    enum class Outcome { Paired, Refused, Exhausted };
    struct Verdict {
        Outcome outcome;
        std::uint32_t attempts_left;  // 0 unless refused
    };

    explicit Pairing(Clock::time_point now);

    // The age test, the comparison, the count and the renewal under one holding of the lock, so
    // that no two links can both use the last wrong code a code allows.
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
    std::uint32_t attempts_left_ = PAIRING_ATTEMPTS;
};

}  // namespace norva::server
