// Pairing codes: matching, counting wrong attempts, expiry and the pause after a used-up code.

#include "helper/server/pairing.hpp"

#include <gtest/gtest.h>

namespace norva::server {
namespace {

using namespace std::chrono_literals;
using Verdict = Pairing::Verdict;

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

TEST(Pairing, TheRightCodeTrimmedPairsAndIsRenewed) {
    Pairing pairing(START);
    const std::string code = pairing.code();
    const auto outcome = pairing.check(" \n" + code + "\xC2\xA0\t", START + 600s);
    EXPECT_EQ(outcome.verdict, Verdict::Paired);
    EXPECT_TRUE(outcome.renewed);
    EXPECT_EQ(pairing.check(code, START + 600s).verdict, Verdict::Refused);
}

TEST(Pairing, FiveWrongCodesOnAnyLinkUseTheCodeUp) {
    Pairing pairing(START);
    const std::string code = pairing.code();
    for (std::uint32_t left = 4; left >= 1; --left) {
        const auto outcome = pairing.check(wrong(code), START);
        EXPECT_EQ(outcome.verdict, Verdict::Refused);
        EXPECT_EQ(outcome.attempts_left, left);
        EXPECT_FALSE(outcome.renewed);
    }
    EXPECT_FALSE(pairing.take_throttle());
    const auto last = pairing.check(wrong(code), START);
    EXPECT_EQ(last.verdict, Verdict::RefusedAndClosed);
    EXPECT_EQ(last.attempts_left, 0u);
    EXPECT_TRUE(last.renewed);
    EXPECT_EQ(pairing.attempts_left(), PAIRING_ATTEMPTS);
    // Only the one check after the used-up code pays the pause.
    EXPECT_TRUE(pairing.take_throttle());
    EXPECT_FALSE(pairing.take_throttle());
}

TEST(Pairing, AnExpiredCodeIsRefusedAndRenewedWithoutAPause) {
    Pairing pairing(START);
    const std::string code = pairing.code();
    const auto outcome = pairing.check(code, START + 600s + 1ns);
    EXPECT_EQ(outcome.verdict, Verdict::RefusedAndClosed);
    EXPECT_TRUE(outcome.renewed);
    EXPECT_FALSE(pairing.take_throttle());
}

TEST(Pairing, TheTickRenewsOnlyAfterTheLifetime) {
    Pairing pairing(START);
    EXPECT_FALSE(pairing.renew_if_expired(START + 600s));
    EXPECT_TRUE(pairing.renew_if_expired(START + 600s + 1ns));
    EXPECT_FALSE(pairing.renew_if_expired(START + 1000s));
}

}  // namespace
}  // namespace norva::server
