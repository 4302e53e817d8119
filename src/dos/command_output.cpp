// The messages of the running command: a flag that silences them and the
// last one's reason, kept here for the interpreter and the DOSBox launch.
#include "dos/command_output.h"

#include "os/system.h"

static bool output_silenced;
static const char* last_reason;

void command_output_begin()
{
    output_silenced = false;
    last_reason = nullptr;
}

void command_output_silence(bool silenced)
{
    output_silenced = silenced;
}

bool command_output_silenced()
{
    return output_silenced;
}

void say(const char* format, const char* a, const char* b)
{
    last_reason = b ? b : a ? nullptr : format;
    if (output_silenced)
        return;
    out_printf(format, a, b);
    out_printf("\n");
}

const char* command_reason()
{
    return last_reason ? last_reason : "unknown failure";
}
