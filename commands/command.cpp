// The little code behind a command's declaration. It stands here, not in the header, so that the
// files of declarations do not each compile it again.
#include "commands/command.hpp"

namespace norva::commands {

Command::Command(std::string_view command_name, Marks command_marks)
    : name(command_name), marks(command_marks) {}

Commands join(std::initializer_list<Commands> topics) {
    Commands joined;
    for (const Commands& topic : topics) {
        joined.insert(joined.end(), topic.begin(), topic.end());
    }
    return joined;
}

}  // namespace norva::commands
