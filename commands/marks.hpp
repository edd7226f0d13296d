// What a command does to the project and to its history. Agents see these marks as the read-only
// and destructive hints of a tool.
#pragma once

namespace norva {

enum class CommandKind {
    // Changes the project.
    Edit,
    // Changes a setting that is saved with the project but cannot be undone.
    Setting,
    // Plays sound or changes the page's session: neither undoable nor saved with the project.
    Live,
    // Changes nothing and never enters the history.
    Query,
};

enum class UndoKind {
    // Undone by another command, which the help text names after "Undo:".
    Inverse,
    None,
};

namespace commands {

struct Marks {
    CommandKind kind;
    UndoKind undo = UndoKind::None;
    bool destructive = false;
};

inline constexpr Marks UNDOABLE_EDIT{.kind = CommandKind::Edit, .undo = UndoKind::Inverse};
inline constexpr Marks DESTRUCTIVE_EDIT{.kind = CommandKind::Edit, .destructive = true};
inline constexpr Marks SETTING{.kind = CommandKind::Setting};
inline constexpr Marks LIVE{.kind = CommandKind::Live};
inline constexpr Marks QUERY{.kind = CommandKind::Query};

}  // namespace commands
}  // namespace norva
