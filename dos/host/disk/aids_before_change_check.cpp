// LNDOS_BEFORE_CHANGE_CHECK, in the test build's programs alone: a command run through the shell
// just before the change check, standing in for another program that writes to the image while
// a run holds it. The shipped programs are linked without this file, so that no value in the
// machine's environment makes them run a command.
#include <cstdlib>

#include "dos/host/disk/disk.h"

namespace {

void run_the_command() {
    const char* command = std::getenv("LNDOS_BEFORE_CHANGE_CHECK");
    if (command == nullptr || *command == '\0') return;
    const int status = std::system(command);
    (void)status;
}

[[maybe_unused]] const bool hooked = (disk_before_change_check = run_the_command, true);

}  // namespace
