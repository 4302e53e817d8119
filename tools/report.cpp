// The tools' messages; see report.h.
#include "report.h"

#include <stdarg.h>
#include <stdio.h>

static const char* program = "hlvtool";

void report_as(const char* name)
{
    // Only the pointer is kept, so the string passed in must stay valid and unchanged for as long
    // as messages are written.
    program = name;
}

const char* program_name()
{
    return program;
}

// With the default name, kind "warning: " and the text "%d left" for 3 give "hlvtool: warning: 3
// left"; fail passes an empty kind.
static void report(const char* kind, const char* format, va_list args)
{
    fprintf(stderr, "%s: %s", program, kind);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
}

void fail(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    report("", format, args);
    va_end(args);
}

void warn(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    report("warning: ", format, args);
    va_end(args);
}
