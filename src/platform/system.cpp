// Placeholder until this module is written.
#include "platform/system.h"
#include "platform/console.h"
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
// Output goes through stdio's buffer, which platform_exit flushes before it restores the console
// and ends the process.
void out_printf(const char* f, ...) { va_list a; va_start(a, f); vprintf(f, a); va_end(a); }
bool output_failed() { return false; }
void platform_exit(int status) { fflush(stdout); console_restore(); exit(status); }
