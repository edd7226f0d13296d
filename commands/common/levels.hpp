// Gains and measured levels in decibels. JSON has no minus infinity, so silence is null in all of
// them.
#pragma once

#include "schema/schema.hpp"

namespace norva::commands {

// Any gain or level, written in place.
schema::Schema decibels();

// A gain within a fader's range, written in place: for a field that must be present, and for one
// whose absence leaves the gain as it is.
schema::Schema required_gain();
schema::Schema optional_gain();

schema::Schema level();
schema::Schema track_level();

}  // namespace norva::commands
