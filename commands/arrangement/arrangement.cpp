// The arrangement domain: everything that stands on the song's timeline, and the edits of time
// itself.
#include "commands/arrangement/topics.hpp"
#include "commands/domains.hpp"

namespace norva::commands {

Commands arrangement_commands() {
    return join({
        placement_commands(),
        time_edit_commands(),
        arrangement_restore_commands(),
        marker_commands(),
        key_and_signature_commands(),
    });
}

}  // namespace norva::commands
