// Commands that open, create, save and pack projects, in folders and in the browser's storage. The
// help texts tell which of them need a click or a confirmation by the user.
#include "commands/project/topics.hpp"

namespace norva::commands {
namespace {

using namespace schema;

Schema stored_folder() {
    const Fields fields = {
        required("id", string(), "What `project.open_recent` takes."),
        required("name", string(), "The folder's name."),
    };
    return define("StoredFolder", record(fields), "A folder opened recently.");
}

Schema stored_browser_project() {
    const Fields fields = {
        required("dir", string(),
                 "What `project.open_browser_project` and `project.delete_browser_project` take."),
        required("name", string(), "The project's name."),
    };
    return define("StoredBrowserProject", record(fields),
                  "A project kept in the browser's own storage.");
}

Command project_open() {
    Command command("project.open", DESTRUCTIVE_EDIT);
    command.help = R"(
        Open the project folder the host staged under `folder` (the host reads the folder
        first; named any other way, the command is refused as `not_staged`), replacing the
        current project: the engine starts over from it (stopped, nothing held, the saved solo and
        selection restored from `.norva/session.json`). A folder that is not a valid
        project of this version is refused with the reason and nothing changes. Replaces
        the history: not undoable, destructive (the caller confirms first when the current
        project has unsaved changes).
    )";
    command.input = {required("folder", string())};
    command.output = {
        required("name", string(), "The name of the project opened."),
        optional("migrated_from", uint32(),
                 "The format version the folder was in, when it was migrated in memory."),
        required("session_reset", boolean(),
                 "The session file was there but unreadable: the default session is used."),
        required("missing_blobs", uint32(), R"(
            Blobs the project refers to that the folder does not have (shown as missing
            media).
        )"),
    };
    return command;
}

Command project_new() {
    Command command("project.new", DESTRUCTIVE_EDIT);
    command.help = R"(
        Start a new project: the page's default one, a single synth track, in no folder yet,
        with its own identity. It replaces the current project, its history and its session
        (the chosen MIDI input stays); the engine starts over from it. Not undoable, destructive:
        the page first keeps the current project's changes where it can (written into its folder,
        or kept as a draft in the browser's storage, which stays listed). Only when they cannot
        be kept anywhere does it ask the user, whoever sends the command, and nothing changes if
        the user cancels. The question is a dialog of the page, so it needs no click. `name`
        is optional (trimmed, at most 200 characters): without one the project is called
        "Sketch" (the page names its drafts by the time they were started, #473).
    )";
    command.input = {optional("name", string())};
    command.output = {required("name", string(), "The name of the new project.")};
    return command;
}

Command project_save() {
    Command command("project.save", LIVE);
    command.help = R"(
        Write the project to its folder now, without waiting for the automatic save that
        follows each change by a moment. A project that has no folder yet asks for one, as
        `project.save_as` does. Changes nothing in the project, so it never enters the
        history.
    )";
    return command;
}

Command project_save_as() {
    Command command("project.save_as", LIVE);
    command.help = R"(
        Ask the user for the project's name (a field prefilled with the current one), then for
        a folder, and write the whole project into a folder of that name inside it; the project
        takes that name (a `project.rename`, undoable) and then lives in that folder, and the
        automatic save keeps writing there. The name and the folder are chosen by the user (a
        browser needs a click for it), so an agent that is not driven by one gets a notice in the
        page instead, and nothing is chosen. A folder of that name that already holds files is
        refused. The old folder is left as it is. Changes nothing else in the project, so the save
        itself never enters the history.
    )";
    return command;
}

Command project_export_pack() {
    Command command("project.export_pack", LIVE);
    command.help = R"(
        Export the project as a `.norvapack`, a zip of its folder that any Norva reads back,
        and hand it to the user as a download. It holds the project as it is now, saved or
        not, and the media the project refers to. This is how a project kept in the browser
        (no folder chosen) is backed up or moved. Changes nothing in the project, so it never
        enters the history.
    )";
    return command;
}

Command project_cancel_export_pack() {
    Command command("project.cancel_export_pack", LIVE);
    command.help = R"(
        Stop the `.norvapack` export under way, from the moment it was asked for: nothing is handed
        over (a download is not started; a file the user chose is left empty). Nothing happens when
        no export is running. Changes nothing in the project, so
        it never enters the history.
    )";
    return command;
}

Command project_import_pack() {
    Command command("project.import_pack", LIVE);
    command.help = R"(
        Open a `.norvapack` the user chooses: its project replaces the current one and is kept
        in the browser as a new project of its own (an import never overwrites a project that
        is already there). A file is chosen by the user (a browser needs a click for it), so
        an agent that is not driven by one gets a notice in the page instead. A file that is
        not a valid pack is refused with the reason and nothing changes. The history of the
        replaced project is gone; the page asks first when that project has changes that are
        not kept anywhere.
    )";
    return command;
}

Command project_cancel_import_pack() {
    Command command("project.cancel_import_pack", LIVE);
    command.help = R"(
        Stop the `.norvapack` imports under way: a pack being downloaded (`project.open_url`) or
        read into the browser's storage, and those waiting their turn, until their project starts
        opening, wherever the browser keeps the project (its storage, or the tab alone, where the
        pack is read whole). Nothing of them is kept and the current project is untouched. The
        answer says what was stopped: `cancelled` imports, and `too_late` imports whose project had
        started to open (they are left to finish; when nothing could be stopped and some were too
        late, the call is refused instead). Both are 0 when no import was running (none asked, or
        the last one is over). Changes nothing in the project, so it never enters the history.
    )";
    command.output = {
        required(
            "cancelled", uint32(),
            "How many imports (a pack being downloaded, read or waiting its turn) were stopped."),
        required("too_late", uint32(),
                 "How many imports were left to finish because their project had started to open."),
    };
    return command;
}

Command project_open_url() {
    Command command("project.open_url", LIVE);
    command.help = R"(
        Open a `.norvapack` hosted at `url`: `https`, with no user name or password in it (plain
        `http` only to `localhost`, `127.0.0.1` or `[::1]`, and the page takes it only when Norva
        itself runs on this computer). The page downloads it without cookies or credentials,
        checks it whole (size, files, format) and opens its project as a new project of its own,
        as `project.import_pack` does with a file: kept in the browser's storage where the
        browser has one, in the tab alone where it has none. Nothing in the pack runs as code.
        When the browser already keeps the project of that pack (the same link opened before), the
        page opens the copy it keeps instead of a second one. The current project is never
        overwritten: it stays where it is kept (its folder, or the browser), and
        `project.list_stored` then `project.open_browser_project` or `project.open_recent` bring
        it back; the page asks first when that project has changes that are kept nowhere. A link
        that cannot be downloaded, a file that is not a valid pack and a pack that is too big are
        refused in the page with a notice, and nothing changes. The result only says the command
        was accepted, not how the download ended. Not undoable: opening a project is not an edit
        of one; go back to the previous project through the project list.
    )";
    command.input = {required("url", string().length_between(1, 2048))};
    return command;
}

Command project_list_stored() {
    Command command("project.list_stored", QUERY);
    command.help = R"(
        List the projects this page can open: the folders opened recently (each with an `id`)
        and the projects kept in the browser's own storage (each with a `dir`), newest first.
        The page reads its storage again before it answers. The `id` and the `dir` are the
        names `project.open_recent`, `project.open_browser_project` and
        `project.delete_browser_project` take. Changes nothing in the project.
    )";
    command.output = {
        required("recent", list_of(stored_folder()), "The folders opened recently, newest first."),
        required("browser", list_of(stored_browser_project()),
                 "The projects kept in the browser's storage, newest first."),
    };
    return command;
}

Command project_reopen_last() {
    Command command("project.reopen_last", LIVE);
    command.help = R"(
        Bring back the project that was open last time, the one the page offers after a reload
        (a folder, which asks the browser for its permission again and so needs a click by the
        user, or a draft kept in the browser), or the one that the page tried to reopen by itself
        and could not (locked by another tab, unreadable): the notice then offers this command
        as its retry. A folder still needs the user's click when the browser withdrew its
        permission: an agent that is not driven by one gets a notice in the page. Nothing
        happens, with a notice, when the page offers nothing. The current project is replaced;
        the page asks first when it has changes that are kept nowhere. Not undoable: it replaces
        the history.
    )";
    return command;
}

Command project_open_folder() {
    Command command("project.open_folder", LIVE);
    command.help = R"(
        Choose a project folder and open it, replacing the current project. The folder is
        chosen by the user (a browser needs a click for it), so an agent that is not driven by
        one gets a notice in the page instead. A folder that is not a project is refused with
        the reason and nothing changes. The page asks first when the current project has
        changes that are kept nowhere. Not undoable: it replaces the history.
    )";
    return command;
}

Command project_open_recent() {
    Command command("project.open_recent", LIVE);
    command.help = R"(
        Open a folder from the recent projects, by the `id` that `project.list_stored` gives,
        replacing the current project. When the browser withdrew its permission on the folder,
        it asks again, which needs a click by the user: an agent that is not driven by one gets
        a notice in the page. An `id` the page does not know is refused with a notice. The page
        asks first when the current project has changes that are kept nowhere. Not undoable: it
        replaces the history.
    )";
    command.input = {required("id", string().length_between(1, 128))};
    return command;
}

Command project_open_browser_project() {
    Command command("project.open_browser_project", LIVE);
    command.help = R"(
        Open a project kept in the browser's storage (a draft, or a project where the browser
        has no folders), by the `dir` that `project.list_stored` gives, replacing the current
        project. A `dir` the page does not list is refused with a notice, and so is a project
        that another tab has open. The page asks first when the current project has changes
        that are kept nowhere. Not undoable: it replaces the history.
    )";
    command.input = {required("dir", string().length_between(1, 128))};
    return command;
}

Command project_delete_browser_project() {
    Command command("project.delete_browser_project", LIVE);
    command.help = R"(
        Delete a project kept in the browser's storage, for good, by the `dir` that
        `project.list_stored` gives. The page always asks the user to confirm first, whoever
        sends the command, and nothing is deleted until the user says yes. The project that is
        open, a project another tab has open and a `dir` the page does not list are refused
        with a notice. The result only says the command was accepted, not what the user
        answered. Not undoable: the files are gone (`project.export_pack` makes a copy first).
    )";
    command.input = {required("dir", string().length_between(1, 128))};
    return command;
}

Command project_keep_mine() {
    Command command("project.keep_mine", LIVE);
    command.help = R"(
        When the project's folder was edited outside Norva while the project has unsaved
        changes, keep this page's version: the folder's files are replaced by the project right
        away, and the outside edits are lost. The page always asks the user to
        confirm first, whoever sends the command. Refused with a notice when the folder is not
        in conflict. The result only says the command was accepted, not what the user answered.
        Changes nothing in the project, so it never enters the history.
    )";
    return command;
}

Command project_load_folder_version() {
    Command command("project.load_folder_version", LIVE);
    command.help = R"(
        When the project's folder was edited outside Norva while the project has unsaved
        changes, take the folder's version: the project is replaced by what the folder holds,
        and the changes made since the last write are lost. The page always asks the user to
        confirm first, whoever sends the command. Refused with a notice when the folder is not
        in conflict. The result only says the command was accepted, not what the user answered.
        Not undoable: it replaces the history.
    )";
    return command;
}

Command project_allow_access() {
    Command command("project.allow_access", LIVE);
    command.help = R"(
        After the browser withdrew the right to write in the project's folder, ask for it
        again (the browser shows a prompt, which needs a click by the user: an agent that is
        not driven by one gets a notice in the page), then write the changes that waited.
        Changes nothing in the project, so it never enters the history.
    )";
    return command;
}

Command project_choose_helper_folder() {
    Command command("project.choose_helper_folder", LIVE);
    command.help = R"(
        In Zeziv mode, show the project's folder to the helper so that its engine plays the
        audio clips from it: the helper opens its own folder dialog and takes the folder chosen
        when it is the one open in the page (same project, and the page's marker in it). Needed
        once per folder: the helper remembers it. A dialog needs the user's click, so an agent
        that is not driven by one gets a notice in the page instead. Refused with a notice in
        Web mode and for a project kept in the browser (save it in a folder first). Changes
        nothing in the project, so it never enters the history.
    )";
    return command;
}

}  // namespace

Commands storage_commands() {
    return {
        project_open(),
        project_new(),
        project_save(),
        project_save_as(),
        project_export_pack(),
        project_cancel_export_pack(),
        project_import_pack(),
        project_cancel_import_pack(),
        project_open_url(),
        project_list_stored(),
        project_reopen_last(),
        project_open_folder(),
        project_open_recent(),
        project_open_browser_project(),
        project_delete_browser_project(),
        project_keep_mine(),
        project_load_folder_version(),
        project_allow_access(),
        project_choose_helper_folder(),
    };
}

}  // namespace norva::commands
