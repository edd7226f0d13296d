// Pairing codes and their checks.

#include "helper/server/pairing.hpp"

#include <array>
#include <cstdio>

#include "base/bytes.hpp"
#include "base/utf8.hpp"
#include "helper/app/security.hpp"
#include "platform/random.hpp"

namespace norva::server {

std::string pairing_code() {
    std::array<std::uint8_t, 8> bytes{};
    platform::fill_random(bytes);
    const std::uint64_t number = load_le<std::uint64_t>(bytes) % PAIRING_CODE_MODULUS;
    char digits[16];
    std::snprintf(digits, sizeof digits, "%08llu", static_cast<unsigned long long>(number));
    return digits;
}

Pairing::Pairing(Clock::time_point now) : code_(pairing_code()), created_(now) {}

bool Pairing::fresh(Clock::time_point now) const {
    const auto age = now > created_ ? now - created_ : Clock::duration::zero();
    return age <= PAIRING_CODE_LIFETIME;
}

void Pairing::renew(Clock::time_point now) {
    code_ = pairing_code();
    created_ = now;
    attempts_left_ = PAIRING_ATTEMPTS;
}

Pairing::Verdict Pairing::check(std::string_view sent, Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    const bool is_fresh = fresh(now);
    const std::string_view trimmed = trim(sent);
    if (is_fresh && trimmed.size() == code_.size() &&
        security::constant_time_equal(trimmed, code_)) {
        renew(now);
        return {Outcome::Paired, 0};
    }
    attempts_left_ = attempts_left_ > 0 ? attempts_left_ - 1 : 0;
    if (is_fresh && attempts_left_ >= 1) {
        return {Outcome::Refused, attempts_left_};
    }
    renew(now);
    return {Outcome::Exhausted, 0};
}

bool Pairing::renew_if_expired(Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    if (fresh(now)) {
        return false;
    }
    renew(now);
    return true;
}

std::string Pairing::code() const {
    const std::lock_guard lock(mutex_);
    return code_;
}

}  // namespace norva::server
