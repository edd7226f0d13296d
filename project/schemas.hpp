// The schemas of the project model, which the page owns and commands refer to. Unless it says
// otherwise, each function gives the reference to the definition of the same name.
//
// Clients check answers against these schemas. Where the page's record may hold more than the
// helper knows of, the definition is open, so that a true answer is never taken for an error.
#pragma once

#include "schema/schema.hpp"

namespace norva::project {

// Identifiers.
schema::Schema id();
schema::Schema project_id();
schema::Schema track_id();
schema::Schema device_id();
schema::Schema clip_id();
schema::Schema scene_id();
schema::Schema placement_id();
schema::Schema lane_id();
schema::Schema marker_id();
schema::Schema hash();
schema::Schema order_key();

// An object keyed by identifiers, written in place.
schema::Schema map_by_id(const schema::Schema& value);

// Time and keys.
schema::Schema tick();
schema::Schema quantize();
schema::Schema tick_loop();
schema::Schema frame_loop();
schema::Schema meter_point();
schema::Schema scale();
schema::Schema scale_kind();
schema::Schema key_change();

// Tracks.
schema::Schema rgb();
schema::Schema track_kind();
schema::Schema mixer();
schema::Schema track();

// What `rgb` refers to, written in place.
schema::Schema rgb_text();

// Clips.
schema::Schema note();
schema::Schema audio_media();
schema::Schema clip();
schema::Schema placement();

// Devices and presets.
schema::Schema device_role();
schema::Schema device_source();
schema::Schema device();
schema::Schema preset_location();
schema::Schema device_preset();
schema::Schema preset();

// Values by parameter key, written in place.
schema::Schema param_map();

// Automation.
schema::Schema shape();
schema::Schema automation_target();
schema::Schema automation_lane();

// The session.
schema::Schema snap_setting();
schema::Schema snap_settings();
schema::Schema input_grid();

}  // namespace norva::project
