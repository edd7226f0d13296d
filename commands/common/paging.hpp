// How a query hands out a long list a page at a time. The bounds of `limit` are told in words
// only, so that a wrong one gets the page's own refusal.
#pragma once

#include <string_view>

#include "schema/record.hpp"

namespace norva::commands {

// The input fields `offset` and `limit`. `items` opens their descriptions: "Tracks".
schema::Field page_offset(std::string_view items);
schema::Field page_limit(std::string_view items);

schema::Schema page_info();

}  // namespace norva::commands
