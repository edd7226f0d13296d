// The identifier of a project and of everything in it: a ULID, 26 characters of Crockford base32.
// The page makes identifiers; the helper only checks them, on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norva {

class Id {
public:
    // What `parse` accepts, as a regular expression for the schemas.
    static constexpr std::string_view PATTERN = "^[0-7][0-9A-HJKMNP-TV-Z]{25}$";

    // Takes the page's spelling only: upper case, and none of the look-alikes I, L, O and U.
    [[nodiscard]] static std::optional<Id> parse(std::string_view text);

    [[nodiscard]] const std::string& text() const { return text_; }

    bool operator==(const Id&) const = default;

private:
    explicit Id(std::string_view text) : text_(text) {}

    std::string text_;
};

}  // namespace norva
