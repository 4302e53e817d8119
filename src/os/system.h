// Standard output, the process's name and the end of the program.
//
// out_printf writes formatted text to standard output at once (after the
// console has sent what it gathered, so the two appear in order on a
// terminal). A failed write of standard output is remembered, and the
// program then ends with status 1 and a line on standard error, as a
// listing that did not reach its file has not done its work.
#ifndef HLV_OS_SYSTEM_H
#define HLV_OS_SYSTEM_H

#include <stddef.h>

enum {
    EXIT_DONE = 0,  // the run did all its work
    EXIT_FAILED = 1, // every error end
};

// Names the process `name` for ps and /proc/PID/comm. The installer file
// runs the program from a memory file, whose own name would show there.
void name_process(const char* name);

// Formatted text (printf conventions) to standard output, written in full
// whatever its length.
void out_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Text to standard error, after the console's drawing: messages that are
// not the program's output (a refusal to start).
void err_text(const char* text);

// Ends the program: the console is restored and flushed, standard output
// closed (a file system may report a failed write only then), and the
// process exits with `status`; when standard output failed, the first
// failure's reason goes to standard error and the status is EXIT_FAILED.
[[noreturn]] void platform_exit(int status);

#endif
