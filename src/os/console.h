// The text console: an 80x25 screen with a text window, a text position and
// a colour, drawn on the controlling terminal with VT sequences; and the
// keyboard, read one line at a time from standard input.
//
// With a terminal (standard input is one and /dev/tty opens) the console
// draws there: the text window is the terminal's scroll region, colours are
// SGR codes on black, and the console keeps its own text position, so the
// terminal's deferred wrap in column 80 never shows. Drawing is gathered in
// one buffer and sent in one write before every read, before standard output
// is written, when a caller flushes (a screen that stays up while work is
// done) and at the end, so a screen never flickers.
//
// Without a terminal, or with TERM unset or "dumb", the console's texts go
// to standard error as plain text, one line for each screen line without
// blanks at its end, and no escape sequence. With NO_COLOR set (non-empty)
// it draws without colour. After SIGCONT and SIGWINCH the screen is drawn
// again, with a line being typed: on the terminal the console echoes the
// keys itself.
//
// When the program ends, normally or by a signal (Ctrl-C), the terminal's
// modes of start-up, scroll region and attributes are restored, the normal
// screen, the cursor and no mouse reporting set, and the cursor put below
// the text; the screen content stays and the signal is raised again.
#ifndef HLV_OS_CONSOLE_H
#define HLV_OS_CONSOLE_H

#include <stddef.h>

enum {
    SCREEN_ROWS = 25,
    SCREEN_COLUMNS = 80,
};

// The colours the program uses, as indices of the 16-colour text palette.
enum TextColor {
    COLOR_GREEN = 2,
    COLOR_LIGHT_GREEN = 10,
    COLOR_LIGHT_CYAN = 11,
    COLOR_LIGHT_RED = 12,
    COLOR_YELLOW = 14,
    COLOR_BRIGHT_WHITE = 15,
};

// Chooses terminal or plain-text output and installs the reset at exit and
// on the ending signals (the handler of tempfile.h, which it starts).
// Called once, before anything else of the console.
void console_start();

// True when the console draws on a terminal.
bool console_is_terminal();

// With a terminal: its size in rows and columns (false if it cannot be told).
bool console_terminal_size(int* rows, int* columns);

// True when the screen fits: no terminal (or one whose size cannot be
// told), or one of at least SCREEN_ROWS by SCREEN_COLUMNS. A smaller
// terminal is asked to grow (CSI 8;rows;columns t, which xterm and
// VTE-based terminals honour) and waited for up to about half a second;
// *rows and *columns then hold the size it has.
bool console_fits_screen(int* rows, int* columns);

void set_text_window(int top, int left, int bottom, int right);
void clear_screen();
void set_text_position(int row, int column);
void set_text_color(int color);
void put_text(const char* text);
// put_text of `count` blanks.
void put_blanks(int count);

// Writes `text` in `color` as a line of its own in rows top to bottom, a
// window of their own (whole rows) that scrolls when the lines fill it;
// each call begins a new line there. The text window, text position and
// colour stay as they were.
void put_line_in_rows(int top, int bottom, int color, const char* text);

// One line from standard input into buffer (at most capacity - 1
// characters, the rest of a longer line discarded), without its line end or
// a carriage return before it. False at the end of input with nothing read;
// the buffer is then unchanged.
bool read_line(char* buffer, size_t capacity);

// True once a read has met the end of standard input.
bool console_input_ended();

// Sends what the console has gathered and hands the terminal over to
// standard output or the typed echo: when a console call has moved the
// text position since the last hand-over, the cursor goes there, and the
// scroll region and colour are left off (standard output ignores them).
// read_line and out_printf call it.
void console_flush();

// A program (DOSBox) that uses the terminal runs from now until
// console_program_ended: a signal that ends the installer meanwhile waits
// for the program before the terminal is reset. console_program_ended puts
// back the terminal's modes of start-up (echo, line editing), the normal
// screen, the visible cursor and no mouse reporting.
void console_program_started(int pid);
void console_program_ended();

// Resets the terminal (scroll region, attributes, cursor below the text).
// Safe to call more than once; called by platform_exit and the signal
// handler.
void console_restore();

#endif
