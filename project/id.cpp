// The check of an identifier that came from the page. It must agree with `Id::PATTERN`, which
// agents read in the schemas.
#include "project/id.hpp"

#include <cstddef>

namespace norva {
namespace {

constexpr std::size_t ID_LENGTH = 26;
constexpr std::string_view CROCKFORD_DIGITS = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// 26 digits hold 130 bits and a ULID has 128, which leaves three bits for the first digit.
constexpr char HIGHEST_FIRST_DIGIT = '7';

}  // namespace

std::optional<Id> Id::parse(std::string_view text) {
    if (text.size() != ID_LENGTH || text.front() > HIGHEST_FIRST_DIGIT ||
        text.find_first_not_of(CROCKFORD_DIGITS) != std::string_view::npos) {
        return std::nullopt;
    }
    return Id(text);
}

}  // namespace norva
