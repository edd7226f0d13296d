// Schemas of the devices in a chain and of their presets. A device and its source are open: the
// page keeps more in them than the helper knows of.
#include "project/schemas.hpp"
#include "schema/record.hpp"

namespace norva::project {

using namespace schema;

Schema param_map() {
    return map_of(number());
}

Schema device_role() {
    const Alternatives roles = {
        constant("instrument", "Makes the track's sound from its notes or its audio clips."),
        constant("effect", "Changes the sound, after the instrument."),
        constant("midi_effect", "Turns notes into other notes, before the instrument."),
    };
    return define("DeviceRole", one_of(roles), "What a device does in its chain.");
}

Schema device_source() {
    const Fields fields = {
        defaulted("id", string(), "The type id of a built-in kind, such as `norva.osc_synth`."),
        defaulted("version", uint32(), "The version of the built-in kind."),
        defaulted("name", string(), "The name of a module."),
        defaulted("hash", string(), "The hash of a module."),
    };
    return define("DeviceSource", open_record(fields), R"(
        Where a device comes from: a built-in kind (by type id and version) or a module (by name
        and hash).
    )");
}

Schema device() {
    const Fields fields = {
        defaulted("order", order_key()),
        defaulted("role", device_role()),
        defaulted("source", device_source()),
    };
    return define("Device", open_record(fields), R"(
        A link of a track's chain. Its display name is its type's single English name, never
        translated nor stored here.
    )");
}

Schema preset_location() {
    const Alternatives locations = {
        constant("factory", "Built into Norva, read-only."),
        constant("project", "In the project's folder: it travels with the project."),
        constant("library", "In the user's library: available in every project."),
    };
    return define("PresetLocation", one_of(locations), "Where a preset lives.");
}

Schema device_preset() {
    const Fields fields = {
        required("location", preset_location(),
                 "Where the preset lives: `factory`, `project` or `library`."),
        required("id", string(), R"(
            The preset's id in its location: a factory id (`norva.osc_synth/round-bass`) or a
            ULID.
        )"),
        required("name", string(), "The preset's name when the device was set from it."),
    };
    return define("DevicePreset", record(fields), R"(
        The preset a device was last set from, kept on the device so that its panel names it
        after a reload and on another computer (where a library preset may be absent).
    )");
}

Schema preset() {
    const Fields fields = {
        required("device", string(),
                 "The device kind the values are for, such as `norva.osc_synth`."),
        required("version", uint32(), "The version of that device kind the values were made with."),
        required("name", string(), "Its name: trimmed, not empty, at most 200 characters."),
        optional(
            "category", string(),
            "A category to group it by (such as `Bass`), at most 64 characters; absent when none."),
        required("params", param_map(), "Parameter id -> value, in the unit the device declares."),
    };
    return define("Preset", record(fields),
                  "A preset: the values of a device's parameters under a name.");
}

}  // namespace norva::project
