// Standard output and the end of the program (system.h says what they
// promise).
//
// out_printf formats straight onto descriptor 1 with vdprintf, so a text
// of any length is written whole and nothing waits in a buffer. The first
// failure of standard output is kept with its errno until platform_exit
// tells it; the process ends by _exit, as nothing is left to flush.
#include "os/system.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "os/console.h"
#include "os/write_all.h"

static bool stdout_failed;
static int stdout_errno;

static void note_failure(int error)
{
    if (stdout_failed)
        return;
    stdout_failed = true;
    stdout_errno = error;
}

void name_process(const char* name)
{
    prctl(PR_SET_NAME, name, 0, 0, 0); // only a name shown: its failure changes nothing
}

void out_printf(const char* format, ...)
{
    console_flush_for_output();
    va_list args;
    va_start(args, format);
    int written = vdprintf(1, format, args);
    va_end(args);
    if (written < 0)
        note_failure(errno);
}

void err_text(const char* text)
{
    console_flush_for_output();
    write_all(2, text, strlen(text)); // nowhere left to tell a failure
}

void platform_exit(int status)
{
    console_restore();
    if (close(1) != 0 && errno != EBADF)
        note_failure(errno);
    if (stdout_failed) {
        // Standard error is the last place left to tell it; if that fails
        // too, the status still tells.
        err_text("Error writing standard output: ");
        err_text(strerror(stdout_errno));
        err_text("\n");
        status = EXIT_FAILED;
    }
    _exit(status); // nothing is buffered: every output was written whole
}
