// Pairing codes: matching, the wrong codes that a code allows, and expiry.

#include "helper/server/pairing.hpp"

#include <gtest/gtest.h>

namespace norva::server {
namespace {

using namespace std::chrono_literals;
using Outcome = Pairing::Outcome;

const Pairing::Clock::time_point START{1000s};

std::string wrong(const std::string& code) {
    std::string other = code;
    other[0] = code[0] == '9' ? '0' : static_cast<char>(code[0] + 1);
    return other;
}

TEST(Pairing, CodesHaveEightDigits) {
    for (int i = 0; i < 50; ++i) {
        const std::string code = pairing_code();
        ASSERT_EQ(code.size(), 8u);
        EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos);
    }
}

// The outcome and the attempts left, in one value to compare.
std::pair<Outcome, std::uint32_t> checked(Pairing& pairing, const std::string& sent,
                                          Pairing::Clock::time_point now) {
    const auto verdict = pairing.check(sent, now);
    return {verdict.outcome, verdict.attempts_left};
}

TEST(Pairing, TheRightCodeTrimmedPairsAndIsRenewed) {
    Pairing pairing(START);
    const std::string code = pairing.code();
    EXPECT_EQ(checked(pairing, " \n" + code + "\xC2\xA0\t", START + 600s),
              std::pair(Outcome::Paired, 0u));
    EXPECT_NE(pairing.code(), code);
    EXPECT_EQ(checked(pairing, code, START + 600s), std::pair(Outcome::Refused, 4u));
}

TEST(Pairing, TheFifthWrongCodeRenewsTheCodeAndTheCountStartsAgain) {
    Pairing pairing(START);
    const std::string code = pairing.code();
    for (std::uint32_t left = 4; left >= 1; --left) {
        EXPECT_EQ(checked(pairing, wrong(code), START + 1s), std::pair(Outcome::Refused, left));
        EXPECT_EQ(pairing.code(), code);
    }
    EXPECT_EQ(checked(pairing, wrong(code), START + 1s), std::pair(Outcome::Exhausted, 0u));
    const std::string renewed = pairing.code();
    EXPECT_NE(renewed, code);
    EXPECT_EQ(checked(pairing, code, START + 2s), std::pair(Outcome::Refused, 4u));
    EXPECT_EQ(checked(pairing, renewed, START + 2s), std::pair(Outcome::Paired, 0u));
}

TEST(Pairing, AnExpiredCodeIsRefusedAndRenewed) {
    Pairing pairing(START);
    const std::string code = pairing.code();
    EXPECT_EQ(checked(pairing, code, START + 600s + 1ns), std::pair(Outcome::Exhausted, 0u));
    EXPECT_NE(pairing.code(), code);
}

TEST(Pairing, TheTickRenewsOnlyAfterTheLifetime) {
    Pairing pairing(START);
    EXPECT_FALSE(pairing.renew_if_expired(START + 600s));
    EXPECT_TRUE(pairing.renew_if_expired(START + 600s + 1ns));
    EXPECT_FALSE(pairing.renew_if_expired(START + 1000s));
}

}  // namespace
}  // namespace norva::server
