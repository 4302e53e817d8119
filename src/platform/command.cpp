// Placeholder until this module is written.
#include "platform/command.h"
CommandStatus run_command(const char*) { return COMMAND_FAILED; }
