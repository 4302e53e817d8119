// Placeholder until this module is written.
#include "platform/console.h"
#include <unistd.h>
#include <string.h>
// Text goes unbuffered to standard error, so there is nothing to flush, and input always reads as
// ended.
void console_start() {}
bool console_is_terminal() { return false; }
bool console_terminal_size(int*, int*) { return false; }
void set_text_window(int, int, int, int) {}
void clear_screen() {}
void set_text_position(int, int) {}
void set_text_color(int) {}
void put_text(const char* t) { (void)!write(2, t, strlen(t)); }
// The buffer stays untouched, so callers must empty it first.
bool read_line(char*, size_t) { return false; }
bool console_input_ended() { return true; }
void console_flush() {}
void console_restore() {}
