// The records that commands of several domains take or answer with. Each function gives the
// reference to the definition of the same name.
#pragma once

#include "schema/schema.hpp"

namespace norva::commands {

schema::Schema clip_snapshot();
schema::Schema audio_clip_snapshot();
schema::Schema placement_snapshot();

schema::Schema clip_summary();
schema::Schema device_summary();

schema::Schema point();

}  // namespace norva::commands
