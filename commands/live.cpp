// Commands that play or silence sound now, without touching the project: notes, control changes
// and the two panic buttons.
#include "commands/domains.hpp"
#include "project/schemas.hpp"

namespace norva::commands {
namespace {

using namespace schema;
using namespace project;

Schema midi_value() {
    return uint8().between(0, 127);
}

Command live_note_on() {
    Command command("live.note_on", LIVE);
    command.help = R"(
        Start a note on a track's instrument. `note` is a MIDI note number, 0 to 127
        (60 = middle C); `velocity` 1 to 127, 0 acts as a note off. Played live: not
        undoable, not saved.
    )";
    command.input = {
        required("track", track_id()),
        required("note", midi_value()),
        required("velocity", midi_value()),
    };
    return command;
}

Command live_note_off() {
    Command command("live.note_off", LIVE);
    command.help = R"(
        Release a note started with `live.note_on` on the same track. Played live: not
        undoable, not saved.
    )";
    command.input = {
        required("track", track_id()),
        required("note", midi_value()),
    };
    return command;
}

Command live_input_note_on() {
    Command command("live.input_note_on", LIVE);
    command.help = R"(
        Play a note on the live input: it goes to the selected track and to every armed
        MIDI track, as the session stands now (`view.select_track`, `track.arm`). `note`
        is a MIDI note number, 0 to 127 (60 = middle C); `velocity` 1 to 127, 0 acts as a
        note off. The note is released with `live.input_note_off`, which reaches the same tracks
        whatever was selected or armed meanwhile. The output lists the tracks the note went to.
        `frame` (optional) is when the key was played, as a frame of the host's audio clock:
        in the web page the frame of its audio context, and a host without such a clock counts
        the engine's samples; a recording places the note at that frame. Without `frame`, or
        with a frame more than a second away from the engine's, the note counts from when the
        engine takes it. It never delays the sound. Played live: not undoable, not saved.
    )";
    command.input = {
        required("note", midi_value()),
        required("velocity", midi_value()),
        optional("frame", uint64()),
    };
    command.output = {
        required("tracks", list_of(track_id()), R"(
            The tracks the note is routed to; empty when no MIDI track is selected or armed.
            A track the engine has no room for is listed but plays nothing.
        )"),
    };
    return command;
}

Command live_input_note_off() {
    Command command("live.input_note_off", LIVE);
    command.help = R"(
        Release a note started with `live.input_note_on`: on the tracks that note went
        to, even if the selection or the arming changed since. `frame` (optional) is when
        the key was released, as for `live.input_note_on`. Played live: not undoable, not
        saved.
    )";
    command.input = {
        required("note", midi_value()),
        optional("frame", uint64()),
    };
    command.output = {
        required("tracks", list_of(track_id()),
                 "The tracks the note was released on; empty when it was not held."),
    };
    return command;
}

Command live_control_change() {
    Command command("live.control_change", LIVE);
    command.help = R"(
        A control change (CC) on the live input, channels merged: `controller` 0 to 127,
        `value` 0 to 127. It changes no sound by itself: it is reported to the interface
        as a `control_change` event, for the automation (AM-5) to take. Controllers 120
        (all sound off) and 123 (all notes off) are not sent here: hosts turn them into
        `live.all_notes_off`. Played live: not undoable, not saved.
    )";
    command.input = {
        required("controller", midi_value()),
        required("value", midi_value()),
    };
    return command;
}

Command live_all_notes_off() {
    Command command("live.all_notes_off", LIVE);
    command.help = R"(
        Release every playing note on every track (panic button). Not undoable: it
        changes no project data.
    )";
    return command;
}

Command live_all_sound_off() {
    Command command("live.all_sound_off", LIVE);
    command.help = R"(
        Cut every sound at once, on every track and the master: the output fades out in about
        5 ms, then every instrument's voices (long releases included) and every effect's
        tail (echo repeats, reverb) are cleared, without a click. The transport is not touched.
        Use it when a sound rings on or feeds back out of control. Not undoable: it changes no
        project data.
    )";
    return command;
}

}  // namespace

Commands live_commands() {
    return {
        live_note_on(),        live_note_off(),      live_input_note_on(), live_input_note_off(),
        live_control_change(), live_all_notes_off(), live_all_sound_off(),
    };
}

}  // namespace norva::commands
