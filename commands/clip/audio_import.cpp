// Commands that bring an audio file into the project: from a dialog, a link or the project's
// folder. The clip of each file arrives through `clip.import_audio`, which is what an undo undoes.
#include "commands/clip/topics.hpp"
#include "project/schemas.hpp"

namespace norva::commands {
namespace {

using namespace schema;
using namespace project;

// What an import for an agent answers, from a link or from the project's folder alike.
Fields imported_file() {
    return {
        optional("clip", clip_id(), "The clip made of the file (in the track's pool)."),
        optional("media", hash(), "The SHA-256 of the file, the name of its blob."),
    };
}

Command clip_choose_audio() {
    Command command("clip.choose_audio", LIVE);
    command.help = R"(
        Ask the user for audio files to import into an audio track (AU-1): the page opens
        its file dialog, then imports each file chosen (its bytes are kept in the project's
        `blobs/`, its decoded audio checked) and makes a clip of it with `clip.import_audio`.
        A file dialog needs a click by the user, so an agent that is not driven by one gets a
        notice in the page instead. In Zeziv, with the project's folder open in the helper, the
        dialog is the helper's own and the helper imports each file chosen into the folder
        (#778); an agent with a file already in the project's folder imports it with
        `clip.import_audio_file`. Formats: WAV, AIFF, CAF, FLAC, MP3, AAC
        (MP4, M4A, ADTS), ALAC, Ogg Vorbis, Opus (Ogg, WebM: mono or stereo). The answer only
        says the request was accepted; the clips arrive with `clip.import_audio`, one history
        entry each. Refused when the track is not an audio track. Not undoable itself.
    )";
    command.input = {required("track", track_id())};
    return command;
}

Command clip_import_audio_url() {
    Command command("clip.import_audio_url", LIVE);
    command.help = R"(
        Import the audio file hosted at `url` into an audio track, for an agent (#664): `https`,
        with no user name or password in it (plain `http` only to `localhost`, `127.0.0.1` or
        `[::1]`, and the page takes it only when Norva itself runs on this computer). The page
        first asks the user, for up to 45 s, showing the link's host and the file's name (the
        last part of the link's path); nothing is sent to the host before the user allows it, so
        the size is known only once the download starts. Then it downloads the file without
        cookies, credentials or referrer, as a CORS request (the host must allow any origin with
        `Access-Control-Allow-Origin`), at most 192 MiB, given up after 30 s without data, and
        imports it as `clip.choose_audio` imports a file the user picks: its bytes kept in the
        project's `blobs/`, its content decoded and checked whatever its extension or type
        (formats: those of `clip.choose_audio`), then a clip in the track's pool made by
        `clip.import_audio`, one history entry the user can undo. The answer, once the file is
        in, gives the `clip` made and the file's SHA-256 (`media`); both are `null` only from a
        host that imports nothing. Refused at once when the track is not an audio track or the
        link is not one the page fetches. Otherwise the page answers `command.refused` with the
        error code `confirmation.declined` or `confirmation.timeout` (the user refused or did
        not answer), `url.refused` (a link the page does not fetch), `import.busy` (the same
        link is already being imported), `download.too_big`, `download.unreachable` (network,
        CORS, an answer that is not a success, a redirect to a link the page would not fetch, a
        stall: the message says which), `import.cancelled` (`clip.cancel_audio_import`),
        `import.project_changed` (another project was opened before the file's turn) or
        `import.<reason>` (the file is not audio the page reads: `import.unsupported_format`,
        `import.corrupt`…, or `import.too_large`: it decodes to more than 16 GiB of audio, the
        most a project keeps of one file, whatever its download size); \
        nothing changed then. A large download can still end in
        `page.timeout` although it ran: the same call again (same link and track, within 10
        minutes, the clip still there) answers the clip already made, without asking or
        downloading again; `track.get` lists the track's clips too. Not undoable itself.
    )";
    command.input = {
        required("track", track_id()),
        required("url", string().length_between(1, 2048)),
    };
    command.output = imported_file();
    return command;
}

Command clip_import_audio_file() {
    Command command("clip.import_audio_file", LIVE);
    command.help = R"(
        Import an audio file of the project's folder into an audio track, for an agent (#778):
        Zeziv only, once the project's folder is open in the helper (`project.choose_helper_folder`
        shows it to the helper). `path` is the file's path relative to the project's folder (the
        folder holding `project.json`), `/` separated: a file the agent or the user put there
        (`imports/kick.wav`), or a blob already there (`blobs/<sha256>`). Never a path outside the
        folder, never `.norva/` or `.git`. The helper reads and decodes the file on this computer
        (nothing of it crosses to the page), keeps its bytes in the project's `blobs/` and its
        decoded audio checked, as for a file the user picks; the page then makes a clip in the
        track's pool with `clip.import_audio`, one history entry the user can undo. The file in
        the folder is left as it is. Formats: those of `clip.choose_audio`. The answer gives the
        `clip` made and the file's SHA-256 (`media`); both are `null` only from a host that
        imports nothing. Refused at once when the track is not an audio track or the path is
        absolute. Otherwise the page answers `command.refused` with the error code
        `import.no_folder` (Web mode, or the helper has no folder open for this project: nothing
        is read), `import.path` (a path that leaves the folder or names its own data: the
        message says why, `path.escapes`, `path.reserved`, `path.dot`…), `import.unreadable` (no
        such file, or not a file), `import.busy`, `import.cancelled`
        (`clip.cancel_audio_import`), `import.folder_changed` (the folder was closed or replaced
        meanwhile), `import.write` (the disk refused), `import.project_changed` or
        `import.<reason>` (not audio Norva reads: `import.unsupported_format`, `import.corrupt`…,
        `import.too_large`: it decodes to more than 16 GiB of audio); nothing changed then. Not
        undoable itself.
    )";
    command.input = {
        required("track", track_id()),
        required("path", string().length_between(1, 1024)),
    };
    command.output = imported_file();
    return command;
}

Command clip_cancel_audio_import() {
    Command command("clip.cancel_audio_import", LIVE);
    command.help = R"(
        Stop the audio import under way in the page (the files chosen by `clip.choose_audio`):
        the file being imported is dropped (nothing of it is kept) and the files after it are
        not imported; the clips of the files already imported stay. Does nothing when no import
        runs. Not undoable itself.
    )";
    return command;
}

}  // namespace

Commands audio_import_commands() {
    return {
        clip_choose_audio(),
        clip_import_audio_url(),
        clip_import_audio_file(),
        clip_cancel_audio_import(),
    };
}

}  // namespace norva::commands
