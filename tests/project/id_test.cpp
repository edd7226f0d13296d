// Which texts are identifiers. The check and the pattern that agents read must agree.
#include "project/id.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace norva {
namespace {

const std::string VALID = "01ARZ3NDEKTSV4RRFFQ69G5FAV";

TEST(Id, TakesExactlyTwentySixDigits) {
    ASSERT_TRUE(Id::parse(VALID));
    EXPECT_EQ(Id::parse(VALID)->text(), VALID);

    for (const std::string& text : {std::string(), VALID.substr(1), VALID + "0", VALID + "\n"}) {
        EXPECT_FALSE(Id::parse(text)) << text;
    }
}

TEST(Id, AgreesWithItsPatternOnEveryByte) {
    const std::regex pattern{std::string(Id::PATTERN)};

    for (const auto& [position, digit_count] : {std::pair{0U, 8}, {1U, 32}, {25U, 32}}) {
        int accepted = 0;
        for (int byte = 0; byte < 256; ++byte) {
            std::string text = VALID;
            text[position] = static_cast<char>(byte);

            const bool parsed = Id::parse(text).has_value();
            EXPECT_EQ(parsed, std::regex_match(text, pattern)) << position << ' ' << byte;
            accepted += parsed ? 1 : 0;
        }
        EXPECT_EQ(accepted, digit_count) << position;
    }
}

}  // namespace
}  // namespace norva
