// Commands that walk the undo history and that group edits into one entry, such as a mouse drag or
// an agent's turn.
#include "commands/domains.hpp"

namespace norva::commands {
namespace {

using namespace schema;

Schema author() {
    return define("Author", string(), R"(
        Who runs a command. Serialized as `user` or `agent:<name>`: the form of the
        `Norva-Author` trailer in version messages and of the history entries.
    )");
}

Schema group_id() {
    return define("GroupId", uint64(), R"(
        Identifier of a history group: the commands of one mouse drag or one agent turn
        share a group and are undone together.
    )");
}

Command history_undo() {
    Command command("history.undo", UNDOABLE_EDIT);
    command.help = R"(
        Undo the last entry of the history: one command, or every command of one
        history group. Does nothing when there is nothing to undo; refused while a
        group is open. Undo: `history.redo`.
    )";
    command.output = {
        optional("name", string(), R"(
            The name of the first command of the entry undone; `null` when there was
            nothing to undo.
        )"),
        optional("author", author(), "Who ran the entry undone."),
    };
    return command;
}

Command history_redo() {
    Command command("history.redo", UNDOABLE_EDIT);
    command.help = R"(
        Redo the last entry undone. Does nothing when there is nothing to redo; refused
        while a group is open. A new edit empties what can be redone. Undo:
        `history.undo`.
    )";
    command.output = {
        optional("name", string(), R"(
            The name of the first command of the entry redone; `null` when there was
            nothing to redo.
        )"),
        optional("author", author(), "Who ran the entry redone."),
    };
    return command;
}

Command history_begin_group() {
    Command command("history.begin_group", LIVE);
    command.help = R"(
        Open a history group: every edit of the same author until `history.end_group`
        becomes one entry, undone at once (a mouse drag). Refused when a group is
        already open (groups do not nest). Undo and redo are refused while it is open:
        the host ends it when the gesture or the turn ends. Not undoable itself.
    )";
    command.output = {required("group", group_id(), "The group opened.")};
    return command;
}

Command history_end_group() {
    Command command("history.end_group", LIVE);
    command.help = R"(
        Close the open history group. Refused when no group is open, or when another
        author opened it. Not undoable itself.
    )";
    command.output = {required("group", group_id(), "The group closed.")};
    return command;
}

Command history_abort_group() {
    Command command("history.abort_group", LIVE);
    command.help = R"(
        Close the open history group and take back everything it recorded, as if it had
        never been opened: its edits are undone and leave no entry, on neither stack (a
        batch of edits where one was refused, #867). Refused when no group is open, when another
        author opened the group, or when another author's edit landed inside it (the group is
        then no longer on top of the history). A refusal changes nothing and leaves the group
        open. What could be redone when the group began can be redone again. Not undoable
        itself.
    )";
    command.output = {
        required("group", group_id(), "The group closed."),
        required("undone", uint32(), "How many edits of the group were taken back."),
    };
    return command;
}

}  // namespace

Commands history_commands() {
    return {
        history_undo(),      history_redo(),        history_begin_group(),
        history_end_group(), history_abort_group(),
    };
}

}  // namespace norva::commands
