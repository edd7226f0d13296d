// Pairing codes: matching, wrong codes that leave the code as it is, and expiry.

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
    EXPECT_EQ(pairing.check(" \n" + code + "\xC2\xA0\t", START + 600s), Verdict::Paired);
    EXPECT_NE(pairing.code(), code);
    EXPECT_EQ(pairing.check(code, START + 600s), Verdict::Wrong);
}

TEST(Pairing, WrongCodesLeaveTheCodeAsItIs) {
    Pairing pairing(START);
    const std::string code = pairing.code();
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(pairing.check(wrong(code), START + 1s), Verdict::Wrong);
    }
    EXPECT_EQ(pairing.code(), code);
    EXPECT_EQ(pairing.check(code, START + 2s), Verdict::Paired);
}

TEST(Pairing, AnExpiredCodeIsRefusedAndRenewed) {
    Pairing pairing(START);
    const std::string code = pairing.code();
    EXPECT_EQ(pairing.check(code, START + 600s + 1ns), Verdict::Expired);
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
