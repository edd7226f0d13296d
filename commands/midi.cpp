// Commands that choose which MIDI input of the computer plays live. The choice belongs to the
// session, not to the project.
#include "commands/domains.hpp"

namespace norva::commands {
namespace {

using namespace schema;

Command midi_list_inputs() {
    Command command("midi.list_inputs", LIVE);
    command.help = R"(
        Ask the host to list the MIDI inputs of this computer again (after a controller was
        plugged in, for instance), so that the page offers them. The answer only says the
        request was accepted; `midi.select_input` chooses one. Changes nothing in the project:
        not undoable, not saved.
    )";
    return command;
}

Command midi_select_input() {
    Command command("midi.select_input", LIVE);
    command.help = R"(
        Choose the MIDI input that plays live: its notes go to the selected track and to every
        armed MIDI track (`view.select_track`, `track.arm`). `id` is the input's identifier, as
        the host lists it; leave it out, or give `null`, for no input. The answer gives the
        input chosen before. Session state: not undoable, not in the history, not saved with
        the project.
    )";
    command.input = {optional("id", string())};
    command.output = {optional("previous", string(), "The input chosen before the command.")};
    return command;
}

}  // namespace

Commands midi_commands() {
    return {
        midi_list_inputs(),
        midi_select_input(),
    };
}

}  // namespace norva::commands
