// Commands on the device chains of tracks and of the master. A chain holds its MIDI effects, then
// the instrument, then its audio effects; the page enforces that order, the schemas do not.
#include "commands/common/records.hpp"
#include "commands/domains.hpp"
#include "project/schemas.hpp"

namespace norva::commands {
namespace {

using namespace schema;
using namespace project;

Schema kind_role_info() {
    const Schema roles = enumeration({"instrument", "effect", "midi_effect"});
    return define("KindRoleInfo", roles, "What a device kind does in a chain.");
}

Schema param_unit() {
    const Alternatives units = {
        enumeration({"seconds", "hertz", "decibels", "semitones", "cents", "percent"}),
        constant("none", "A plain number."),
        constant("gain", "A linear gain (1 is unity)."),
        constant("degrees", "An angle, in degrees."),
        constant("octaves", "A frequency ratio, in octaves."),
    };
    return define("ParamUnit", one_of(units), "The unit of a device parameter.");
}

Schema param_scale() {
    return define("ParamScale", enumeration({"linear", "log"}),
                  "How a control maps its travel to a parameter's value.");
}

Schema param_spec() {
    const Fields fields = {
        required(
            "key", string(),
            "The key of the parameter: what `device.set_param` and the automation targets name."),
        required("description", string(), "What the parameter does and what its range means."),
        required("unit", param_unit(), "The unit of the value."),
        required("min", number(), "The lowest value."),
        required("max", number(), "The highest value."),
        required("default", number(), "The value a new device starts with."),
        required("scale", param_scale(),
                 "`linear` or `log` (logarithmic travel, for frequencies and times)."),
        required("step", number(),
                 "The smallest change of the value; 0 for a continuous parameter."),
        required("values", list_of(string()), R"(
            For an enumerated parameter, the key of each value from `min` to `max`; empty
            otherwise.
        )"),
    };
    return define("ParamSpec", record(fields), "One parameter a device kind declares.");
}

Schema key_name() {
    const Fields fields = {
        required("key", uint8(), "The MIDI key, 0 to 127."),
        required("name", string(), "The name of the sound on that key."),
    };
    return define("KeyName", record(fields),
                  "A MIDI key an instrument gives a name to (a drum kit's sounds).");
}

Schema device_kind_info() {
    const Fields fields = {
        required("kind", string(),
                 "The kind, `norva.<name>`: the `id` of a `builtin` device source."),
        required("version", uint32(),
                 "The kind's version, raised when its parameters change meaning."),
        required("name", string(), "The device's one English name."),
        required("role", kind_role_info(), "What the kind does in a chain."),
        required("params", list_of(param_spec()), "The kind's parameters, in declaration order."),
        required("named_keys", list_of(key_name()), R"(
            The notes an instrument answers to, with their names; empty for a pitched
            instrument and for effects.
        )"),
    };
    return define("DeviceKindInfo", record(fields),
                  "The static description of a built-in device kind.");
}

Command device_insert() {
    Command command("device.insert", UNDOABLE_EDIT);
    command.help = R"(
        Insert an effect in a track's chain, or in the master's. Name the chain with
        `track` (a track's identifier) or with `master: true` (the master: the effects
        there process the sum of all the tracks before the master's volume), exactly one
        of the two. `kind` is the type id of a built-in audio effect or MIDI effect (an
        instrument is refused: `track.set_instrument` replaces a track's instrument, and the
        master has none). An audio effect goes after the instrument, `index` counting the
        audio effects, 0 first (right after the instrument on a track). A MIDI effect (it
        turns the notes the track plays into other notes before the instrument hears them)
        goes before the instrument, `index` counting the MIDI effects, 0 first; it is refused
        on the master and on an audio track, which play no notes. An index past the end means
        last. The new device starts at its default settings, not bypassed. Refused with
        `invalid` when both or neither of `track` and `master` are given, when the devices
        around that position share an order key (a merge made them equal), and with `limit`
        at the safety limit of devices per chain. Undo: `device.remove`.
    )";
    command.input = {
        optional("track", track_id(),
                 "The track whose chain gets the effect; absent for the master."),
        defaulted("master", boolean(),
                  "`true` to insert in the master's chain instead of a track's."),
        required("kind", string()),
        required("index", uint32()),
    };
    command.output = {required("device", device_id(), "The device created.")};
    return command;
}

Command device_remove() {
    Command command("device.remove", UNDOABLE_EDIT);
    command.help = R"(
        Remove an effect (audio or MIDI) from its track or from the master, with its
        settings. The automation lanes that target the effect are deleted with it. Refused for an
        instrument (the oscillator, the clip player: replace it with `track.set_instrument`).
        Undo: `device.restore` brings it back with its identifier, position, settings, bypass
        and automation lanes.
    )";
    command.input = {required("device", device_id())};
    command.output = {
        optional("track", track_id(),
                 "The track the device was in; `null` when it was in the master's chain."),
    };
    return command;
}

Command device_restore() {
    Command command("device.restore", UNDOABLE_EDIT);
    command.help = R"(
        Bring a removed effect back with its identifier, as `device.remove` took it out:
        the inverse of a remove. `track` or `master: true` names the chain, as for
        `device.insert`. `snapshot` is the whole device: its order key, bypass, source,
        settings and state; a built-in device lacking parameters its type declares (saved
        before it gained them) gets them at their defaults. Refused when \
        both or neither of `track` and `master` are given,
        when the identifier is already in use, at the safety limit of devices, or when the
        snapshot is not an audio or MIDI effect (a built-in device must be one of the
        registry, with only parameters it declares; a module device is taken as it is) or does
        not fit the chain (a MIDI effect goes before the instrument of a MIDI track only): the
        chain stays valid. `lanes` are the automation lanes that \
        targeted the device, as `device.remove`
        took them out (absent: none); each must target this device and a parameter it has,
        under an identifier not in use. Undo: `device.remove`.
    )";
    command.input = {
        optional("track", track_id(),
                 "The track whose chain gets the effect back; absent for the master."),
        defaulted("master", boolean(),
                  "`true` to restore into the master's chain instead of a track's."),
        required("device", device_id()),
        required("snapshot", device()),
        defaulted("lanes", map_by_id(automation_lane()),
                  "The automation lanes of the device, by identifier."),
    };
    return command;
}

Command device_move() {
    Command command("device.move", UNDOABLE_EDIT);
    command.help = R"(
        Move an effect to `index` among the effects of its kind in its chain (a track's or
        the master's): an audio effect among the audio effects, 0 first (right after the
        instrument on a track); a MIDI effect among the MIDI effects, 0 first (the start of the
        chain). An index past the end means last of that kind. The instrument cannot be moved,
        and an effect never crosses it. Refused with `invalid` when the devices around that
        position share an order key.
        Undo: `device.restore_order` puts the exact previous order key back.
    )";
    command.input = {
        required("device", device_id()),
        required("index", uint32()),
    };
    command.output = {
        required("previous_index", uint32(),
                 "The effect's index among the effects of its kind before the command."),
    };
    return command;
}

Command device_restore_order() {
    Command command("device.restore_order", UNDOABLE_EDIT);
    command.help = R"(
        Put an effect back under an exact order key: the inverse of `device.move`, which
        takes an index. Refused when the key would break the chain's order (MIDI effects,
        instrument, audio effects).
        Undo: set the key before this command back.
    )";
    command.input = {
        required("device", device_id()),
        required("order", order_key()),
    };
    return command;
}

Command device_set_bypass() {
    Command command("device.set_bypass", UNDOABLE_EDIT);
    command.help = R"(
        Bypass a device (`bypass: true`: the chain skips it, its settings are kept) or put
        it back (`false`). An instrument that is bypassed is silent. Refused for the clip
        player of an audio track. Undo: set the previous state back.
    )";
    command.input = {
        required("device", device_id()),
        required("bypass", boolean()),
    };
    command.output = {
        required("previous", boolean(), "Whether the device was bypassed before the command."),
    };
    return command;
}

Command device_set_param() {
    Command command("device.set_param", UNDOABLE_EDIT);
    command.help = R"(
        Set a parameter of a device, by the parameter's id, in the unit the device
        declares. The parameter must be one the device declares and the value must be
        finite; it is clamped to the parameter's range and rounded to its step, and the
        value stored (and returned) is the result. The built-in synth's parameters:
        `waveform` (0 sine, 1 saw, 2 square, 3 triangle), `attack`, `decay` and
        `release` (seconds, 0.002 to 30), `sustain` (0 to 1), `gain` (0 to 1, linear).
        Every device's parameters (key, unit, range, default, and a `description` of what
        each does) are in the device descriptors of the schema bundle. \
        Undo: set the parameter back to its previous value.
    )";
    command.input = {
        required("device", device_id()),
        required("param", string()),
        required("value", number()),
    };
    command.output = {
        required("previous", number(), "The value before the command."),
        required("value", number(), "The value now: the one asked for, clamped and rounded."),
    };
    return command;
}

Command device_set_sidechain() {
    Command command("device.set_sidechain", UNDOABLE_EDIT);
    command.help = R"(
        Choose the track a device's detection listens to (a sidechain): with `source` another
        track's identifier, the device reacts to that track's sound instead of its own, the
        sound of its own track still being the one it changes. A Compressor on a pad listening
        to the kick turns the pad down on every kick ("pumping"). The source is heard after its
        devices and before its volume, pan and mute: a muted source still triggers it, and a
        solo elsewhere does not stop it. `null` (the default) listens to its own track. Only a
        device of a track's chain whose kind declares it takes a source (the Compressor; see
        `sidechain` in the device descriptors): refused with `invalid` for any other, for a
        device of the master's chain (it listens to the mix), and for the device's own track
        (`null` is that); with `not_found` for a track that does not exist; with `invalid` on
        `source` when the source listens to this track already, directly or through other
        tracks (the message names it: the choice would loop); with `limit` when more tracks
        than the safety limit would be listened to. Deleting the source track sets the device
        back to its own track (`track.delete` says which). Undo: set the previous source back.
    )";
    command.input = {
        required("device", device_id()),
        required("source", nullable(id()),
                 "Required: the track to listen to, or `null` for the device's own track."),
    };
    command.output = {
        optional("previous", track_id(),
                 "The track the device listened to before the command; `null` for its own."),
    };
    return command;
}

Command device_describe() {
    Command command("device.describe", QUERY);
    command.help = R"(
        Describe a device, or a built-in device kind before any is inserted. Give exactly
        one of `device` (the id of a device of a track's chain or of the master's) and
        `kind` (a built-in kind such as `norva.osc_synth`); both or neither is refused with
        `invalid`, an unknown device or kind with `not_found`. For a device the answer has its
        summary (id, role, bypass state, source, English name), the track that holds it
        (`null` for the master's chain) and the current value of every parameter, by
        parameter key. For a built-in kind, and for a built-in device, it has the kind's
        descriptor: version, English name, role and every parameter's key, `description`,
        unit, range, default, scale, step and enumerated `values`, and the named keys of a
        drum-like instrument. A module and the clip player have no descriptor (`null`). A
        query: changes nothing and never enters the history.
    )";
    command.input = {
        optional("device", device_id(), "A device to describe; leave out when giving `kind`."),
        optional("kind", string(), "A built-in kind to describe; leave out when giving `device`."),
    };
    command.output = {
        optional("device", device_summary(),
                 "The device's summary; `null` when a kind was asked for."),
        optional("track", track_id(),
                 "The track that holds the device; `null` for the master's chain and for a kind."),
        required("in_master", boolean(),
                 "Whether the device is in the master's chain (then `track` is `null`)."),
        required(
            "params", param_map(),
            "The device's parameter values, by parameter key, in the unit the device declares."),
        optional("descriptor", device_kind_info(),
                 "The kind's descriptor; `null` for a module and for the clip player."),
    };
    return command;
}

}  // namespace

Commands device_commands() {
    return {
        device_insert(),    device_remove(),        device_restore(),
        device_move(),      device_restore_order(), device_set_bypass(),
        device_set_param(), device_set_sidechain(), device_describe(),
    };
}

}  // namespace norva::commands
