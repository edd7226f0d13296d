// Commands on the volume, pan, mute and solo of tracks and of the master, and the reading of the
// meters.
#include "commands/common/levels.hpp"
#include "commands/domains.hpp"
#include "project/schemas.hpp"

namespace norva::commands {
namespace {

using namespace schema;
using namespace project;

Schema pan() {
    return number().between(-1.0, 1.0);
}

Field previous_volume() {
    return required("previous", decibels(),
                    "The volume before the command, in dB; `null` was silence.");
}

Command mixer_set_volume() {
    Command command("mixer.set_volume", UNDOABLE_EDIT);
    command.help = R"(
        Set a track's volume in dB, from -96 to +6; `null` is silence. A value outside
        the range or not a number is refused. A fader gesture sent in one history group
        is undone in one step. Undo: set the previous volume back.
    )";
    command.input = {
        required("track", track_id()),
        required("gain_db", required_gain()),
    };
    command.output = {previous_volume()};
    return command;
}

Command mixer_set_pan() {
    Command command("mixer.set_pan", UNDOABLE_EDIT);
    command.help = R"(
        Set a track's pan, from -1 (left) to 1 (right). A value outside the range or
        not a number is refused. A pan gesture sent in one history group is undone in
        one step. Undo: set the previous pan back.
    )";
    command.input = {
        required("track", track_id()),
        required("pan", pan()),
    };
    command.output = {required("previous", number(), "The pan before the command.")};
    return command;
}

Command mixer_set_mute() {
    Command command("mixer.set_mute", UNDOABLE_EDIT);
    command.help = R"(
        Mute or unmute a track. Mute is saved with the project and versioned. Undo: set
        the previous state back.
    )";
    command.input = {
        required("track", track_id()),
        required("mute", boolean()),
    };
    command.output = {
        required("previous", boolean(), "Whether the track was muted before the command."),
    };
    return command;
}

Command mixer_set_master_volume() {
    Command command("mixer.set_master_volume", UNDOABLE_EDIT);
    command.help = R"(
        Set the master's volume in dB, from -96 to +6; `null` is silence. A value
        outside the range or not a number is refused. Undo: set the previous volume
        back.
    )";
    command.input = {required("gain_db", required_gain())};
    command.output = {previous_volume()};
    return command;
}

Command mixer_set_master_pan() {
    Command command("mixer.set_master_pan", UNDOABLE_EDIT);
    command.help = R"(
        Set the master's pan, from -1 (left) to 1 (right). A value outside the range or
        not a number is refused. A pan gesture sent in one history group is undone in one
        step. Undo: set the previous pan back.
    )";
    command.input = {required("pan", pan())};
    command.output = {required("previous", number(), "The pan before the command.")};
    return command;
}

Command mixer_set_solo() {
    Command command("mixer.set_solo", UNDOABLE_EDIT);
    command.help = R"(
        Solo or unsolo a track. The soloed tracks are those in the session's solo set;
        the audio engine applies it from MX-1 on (cumulative: several tracks can be soloed).
        Session state: saved with the session, never in the project's files; undoable like
        a mute (#473). Undo: set the previous state back.
    )";
    command.input = {
        required("track", track_id()),
        required("solo", boolean()),
    };
    command.output = {
        required("previous", boolean(), "Whether the track was soloed before the command."),
    };
    return command;
}

Command mixer_levels() {
    Command command("mixer.levels", QUERY);
    command.help = R"(
        Read how loud the project sounds now, per track and for the master, from the
        meters of the playing engine: how an agent without ears learns whether a song
        sounds. Call it while the transport plays (`transport.play`): the meters keep the
        largest peak and the loudest RMS since the previous call, over at most the last 10
        seconds, so a call right after a passage covers it. That RMS is the loudest of the
        engine's short windows (about 30 ms), so it reads higher than the RMS of a whole
        passage, which is what `project.analyze_render` gives. Levels are in dBFS (0 is full
        scale); the master is measured before the output protection, so it can read above
        0; `null` is silence. A peak is the larger of the two channels, an RMS the power
        mean of both. `playing` says whether the transport ran; when it did not, or the
        audio is not started, or the engine has stopped reporting, every level is `null`.
        Tracks come in display order, after their fader and mute. To measure a stretch without
        playing it, use `project.analyze_render`. `silenced_frames` above 0 says the output
        protection silenced an invalid (non-finite) signal since the page's audio started, which
        the levels cannot show. `latency_ms` is the delay the devices add to what is heard (a
        look-ahead limiter's): the engine delays what plays beside those devices (the other
        tracks, the metronome) to match, so everything stays in time, and moves recorded takes
        back by it.
        A query: changes nothing and never enters the history.
    )";
    command.output = {
        required("playing", boolean(),
                 "Whether the transport was playing or recording at the last reading."),
        required("tracks", list_of(track_level()), "The level of each track, in display order."),
        required("master", level(),
                 "The level of the output, after the master and before the output protection."),
        required("silenced_frames", uint64(), R"(
            Frames the output protection turned to silence because a sample was not a number
            (NaN or infinite), since the engine that plays started for this page (in Zeziv, since
            the page's session with the helper began): above 0, a device produced an
            invalid signal, which the levels above do not show. Counted whether or not the
            transport runs.
        )"),
        required("latency_frames", uint32(), R"(
            The delay the devices add to what is heard, in samples at the engine's rate: the
            longest chain of the tracks plus the master's (0 with no such device). The engine
            compensates it: the tracks and the metronome stay aligned. Counted whether or not the
            transport runs.
        )"),
        required("latency_ms", number(),
                 "The same delay in milliseconds (0 when the engine's rate is unknown)."),
        required("latency_capped", boolean(), R"(
            True when a chain's latency goes beyond what the engine compensates (16 383 samples
            of difference between two tracks): the tracks that would need more are delayed by
            the limit only and play early; every other track stays aligned.
        )"),
    };
    return command;
}

}  // namespace

Commands mixer_commands() {
    return {
        mixer_set_volume(),     mixer_set_pan(),  mixer_set_mute(), mixer_set_master_volume(),
        mixer_set_master_pan(), mixer_set_solo(), mixer_levels(),
    };
}

}  // namespace norva::commands
