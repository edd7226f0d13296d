// Commands on the presets of built-in devices, which live in the factory set, in the project or in
// the user's library.
#include "commands/domains.hpp"
#include "project/schemas.hpp"

namespace norva::commands {
namespace {

using namespace schema;
using namespace project;

Schema preset_ref() {
    const Fields fields = {
        required("location", preset_location(),
                 "Where it lives: `factory`, `project` or `library`."),
        required("id", string().length_between(1, 128), R"(
            A factory id (`norva.osc_synth/round-bass`) or, in the project or the library, the
            preset's ULID.
        )"),
    };
    return define("PresetRef", record(fields), "A preset, by where it lives and its id there.");
}

Schema preset_entry() {
    const Fields fields = {
        required("preset", preset_ref(),
                 "What `preset.load`, `preset.copy`, `preset.rename` and `preset.delete` take."),
        required("name", string(), "Its name."),
        optional("category", string(), "Its category, `null` when it has none."),
        required("kind", string(), "The device kind it is for."),
        required("version", uint32(), "The version of the device kind it was made with."),
        required("read_only", boolean(), "A factory preset: it cannot be renamed nor deleted."),
        required(
            "newer", boolean(),
            "Made with a newer version of the device than this Norva has: it cannot be loaded."),
        required("params", param_map(), R"(
            The values a load would give the device, by parameter key: every parameter of the
            device, migrated, clamped and completed with defaults. For a preset that cannot be
            loaded (`newer`, or a device kind this Norva does not have), the values it holds.
        )"),
    };
    return define("PresetEntry", record(fields), "One preset as `preset.list` gives it.");
}

// A device's shown preset, as the two commands that set it back take it.
Field shown_preset() {
    return optional("preset", device_preset(),
                    "The preset the device shows; absent or `null` for none.");
}

Schema device_restore() {
    const Fields fields = {
        required("device", device_id()),
        shown_preset(),
    };
    return define("DeviceRestore", record(fields),
                  "The preset a device shows, as `preset.restore` puts it back.");
}

Command preset_save() {
    Command command("preset.save", UNDOABLE_EDIT);
    command.help = R"(
        Save a device's current settings as a new preset named `name` (trimmed, 1 to 200
        characters), with an optional `category` (1 to 64 characters), in the `project` (saved
        in the project's folder, it travels with the project) or in the user's `library`
        (available in every project). The device then shows this preset, not modified. Only a
        built-in device with parameters has presets (not the clip player, not a module).
        Refused with `invalid` for the `factory` location (read-only), a name already used by
        a preset of that device kind in that location, an empty or too long name or category,
        and with `limit` when the location is full (1 024 presets in a project, 4 096 in the
        library). Undo: `preset.restore` takes the preset out and gives the device its
        previous preset back.
    )";
    command.input = {
        required("device", device_id()),
        required("name", string()),
        optional("category", string(),
                 "A category to group it by, such as `Bass`; leave out for none."),
        required("location", preset_location(), "`project` or `library`."),
    };
    command.output = {required("preset", preset_ref(), "The new preset.")};
    return command;
}

Command preset_load() {
    Command command("preset.load", UNDOABLE_EDIT);
    command.help = R"(
        Load a preset into a device: every parameter of the device takes the preset's value
        at once (a parameter the preset has no value for takes its default, a value the device
        has no parameter for is ignored, a value out of range is clamped), and the device
        shows the preset. One undo takes the whole load back. Refused with `not_found` for an
        unknown device or preset, with `invalid` for a preset of another device kind, one made
        with a newer version of the device than this Norva has (the message names both
        versions), and a device without presets (the clip player, a module). An older preset
        is migrated (`migrated_from`). Undo: `preset.restore_device` puts every previous value
        and the previous preset back.
    )";
    command.input = {
        required("device", device_id()),
        required("preset", preset_ref()),
    };
    command.output = {
        required("ignored", list_of(string()),
                 "The values the device has no parameter for: ignored."),
        required("clamped", list_of(string()),
                 "The values that were out of range or between steps: clamped or rounded."),
        required("defaulted", list_of(string()),
                 "The parameters the preset had no value for: set to their default."),
        optional("migrated_from", uint32(),
                 "The device version the preset was made with, when older than this Norva's."),
    };
    return command;
}

Command preset_delete() {
    Command command("preset.delete", UNDOABLE_EDIT);
    command.help = R"(
        Delete a preset of the project or of the library. A factory preset cannot be deleted
        (`invalid`); an unknown one is `not_found`. The devices that show it keep its name.
        Undo: `preset.restore` brings it back under the same id.
    )";
    command.input = {required("preset", preset_ref())};
    return command;
}

Command preset_rename() {
    Command command("preset.rename", UNDOABLE_EDIT);
    command.help = R"(
        Rename a preset of the project or of the library (trimmed, 1 to 200 characters). The
        devices that show it keep the name they had until it is loaded again. Refused with
        `invalid` for a factory preset or a name used by another preset of that device kind in
        that location, `not_found` for an unknown one. Undo: `preset.restore` puts the preset
        back as it was.
    )";
    command.input = {
        required("preset", preset_ref()),
        required("name", string()),
    };
    command.output = {required("previous", string(), "The name before the command.")};
    return command;
}

Command preset_copy() {
    Command command("preset.copy", UNDOABLE_EDIT);
    command.help = R"(
        Copy a preset (from any location, factory included) into the `project` or the
        `library`, as a new preset with the same values, under its own name or `name` when
        given. The devices are left as they are: this is how a preset of a project goes into
        the library for every project. Refused like `preset.save` (factory location, a name in
        use there, a full location), and with `not_found` for an unknown preset. Undo:
        `preset.restore` takes the copy out.
    )";
    command.input = {
        required("preset", preset_ref()),
        required("location", preset_location(), "`project` or `library`."),
        optional("name", string(), "The copy's name; leave out to keep the preset's."),
    };
    command.output = {required("preset", preset_ref(), "The copy.")};
    return command;
}

Command preset_list() {
    Command command("preset.list", QUERY);
    command.help = R"(
        List presets: those of the device kind of `device` (a device's id) or of `kind` (a
        built-in kind such as `norva.filter`), or every preset when both are left out (giving
        both is `invalid`). Factory presets come first, then the project's, then the
        library's, each by name. Each entry has the preset's reference, name, category, device
        kind and version, whether it is read-only (factory) or made with a newer version of
        the device (`newer`: it cannot be loaded), and the values a load would give the device.
        With `device`, the answer also names the preset the device shows (`current`) and
        whether its values differ from that preset's (`modified`; `null` when the device shows
        no preset or its preset is not here, such as a library preset of another computer). A
        query: changes nothing.
    )";
    command.input = {
        optional("device", device_id(),
                 "A device whose presets to list; leave out to give `kind` or to list all."),
        optional("kind", string(),
                 "A device kind whose presets to list; leave out to give `device` or to list all."),
    };
    command.output = {
        required("presets", list_of(preset_entry()),
                 "The presets, factory then project then library, each by name."),
        optional("current", device_preset(),
                 "The preset `device` shows; `null` without `device` or when it shows none."),
        optional("modified", boolean(),
                 "Whether `device`'s values differ from its preset's; `null` when unknown."),
    };
    return command;
}

Command preset_restore() {
    Command command("preset.restore", UNDOABLE_EDIT);
    command.help = R"(
        Put a preset of the project or of the library back as it was: `snapshot` is the whole
        preset (absent or `null` to take it out), under `preset`'s id. With `device`, that
        device shows `device.preset` again. The inverse of `preset.save`, `preset.delete`,
        `preset.rename` and `preset.copy`; it does not check names against the other presets
        (it puts back exactly what was there). Refused with `invalid` for the factory
        location, an id that is not a preset id or that another part of the project uses, a
        snapshot that breaks the preset format, and with `limit` when the location is full;
        `not_found` for an unknown device. Undo: `preset.restore` with what was there before.
    )";
    command.input = {
        required("preset", preset_ref()),
        optional("snapshot", preset(), "The preset to put back; absent or `null` to take it out."),
        optional("device", device_restore(), "A device whose shown preset to put back as well."),
    };
    return command;
}

Command preset_restore_device() {
    Command command("preset.restore_device", UNDOABLE_EDIT);
    command.help = R"(
        Set several parameters of a built-in device at once, by key (each clamped and rounded
        as `device.set_param` does), and the preset the device shows (`preset`, absent or
        `null` for none). The inverse of `preset.load`. Refused with `not_found` for an
        unknown device or parameter, `invalid` for a value that is not finite, a malformed
        `preset` and a device without presets. Undo: `preset.restore_device` with the previous
        values and preset.
    )";
    command.input = {
        required("device", device_id()),
        required("params", param_map()),
        shown_preset(),
    };
    return command;
}

}  // namespace

Commands preset_commands() {
    return {
        preset_save(), preset_load(), preset_delete(),  preset_rename(),
        preset_copy(), preset_list(), preset_restore(), preset_restore_device(),
    };
}

}  // namespace norva::commands
