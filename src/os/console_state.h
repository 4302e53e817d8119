// The console's own state and the routines its three files share: the
// drawing and the cell copy (console_draw.cpp), the line reader and its
// echo (console_input.cpp), and the terminal's modes and signals
// (console.cpp). Only those files include it; console.h is the console's
// contract. Everything here is in the namespace console_core, so that no
// name of it meets one of the rest of the program.
#ifndef HLV_OS_CONSOLE_STATE_H
#define HLV_OS_CONSOLE_STATE_H

#include <signal.h>
#include <stddef.h>
#include <termios.h>

#include "os/console.h"

namespace console_core {

enum {
    CONSOLE_BUFFER_SIZE = 8192,
    COLOR_COUNT = 16,
    DEFAULT_COLOR = 7, // grey, the colour of standard output and typed echo
    UNKNOWN = -1,
};

enum ConsoleMode { CONSOLE_OFF, CONSOLE_TERMINAL, CONSOLE_TRANSCRIPT };

struct TextWindow {
    int top, left, bottom, right; // screen rows and columns, from 1
};

struct ConsoleState {
    ConsoleMode mode;
    int fd; // the terminal, or standard error for the transcript
    TextWindow window;
    int row, column; // text position inside the window, from 1
    int color;
    // What the terminal shows, as far as the console knows (UNKNOWN after
    // a hand-over): cursor cell, colour, whether the scroll region is set.
    int cursor_row, cursor_column;
    int terminal_color;
    bool region_set;
    // The screen cursor is to go to the text position at the next
    // hand-over: a console call has moved the text position since the last.
    bool cursor_pending;
    // Transcript: the screen row of the line being written, 0 when a new
    // line has to begin before the next character; whether the line has
    // had a character other than a blank.
    int transcript_row;
    bool line_open;
    bool input_ended;
};

// ---- console_draw.cpp: the drawing and the cell copy ----------------------

extern ConsoleState console;
// Transcript: the blanks at a line's end, which are written only when more
// text follows; a plain line on the terminal: the colour of the first.
extern int held_blanks;
extern int held_color;
// NO_COLOR: the terminal gets positions only, no colour sequences.
extern bool colorless;
// The bytes gathered for the terminal (or the transcript).
extern size_t out_used;
// Terminal: false until the first clear_screen. Before it the terminal is
// not taken over: the console's texts are plain lines at the cursor, as in
// the transcript (in colour), and no cell is kept.
extern bool screen_drawn;
// Once the screen is drawn: the lowest screen row that holds a character
// the console drew since the screen was cleared (0: none). The end puts
// the cursor on the line below it.
extern volatile sig_atomic_t end_row;
// The cursor stands where standard output, a program run from the console
// or the line end of a typed answer left it, after all the console drew:
// the end leaves it there.
extern volatile sig_atomic_t cursor_moved_on;

void send_buffer();
void append(const char* bytes, size_t count);
void append_byte(char c);
void append_number(int n);
// Appends ESC [ n1 ; n2 final (n2 < 0: no second number).
void append_sequence(int n1, int n2, char final);
void move_cursor(int screen_row, int screen_column);
void use_color(int color);
// Draws one cell on the terminal and keeps it for a repaint; `c` is
// printable.
void draw_cell(int screen_row, int screen_column, char c, int color);
// The byte as the console shows it: '?' for one that is not printable.
char shown_byte(char c);
// One character of the transcript, or of a plain line on the terminal, at
// a screen cell.
void transcript_put(int row, int column, char c);
void forget_terminal_state();
// Hands the terminal over to standard output or the typed echo (the
// gathered bytes sent, a repaint asked for done first).
void hand_over();

// ---- console_input.cpp: the line reader and its echo -----------------------

// While read_line echoes a line itself (echoing): once the screen is
// drawn, the screen cell of the next typed character (else 0: the echo
// goes on at the cursor).
extern bool echoing;
extern int echo_row, echo_column;

// ---- console.cpp: the terminal's modes and signals -------------------------

// Transcript: each line read is written behind its prompt (not when a
// terminal has echoed it already).
extern bool echo_answers;
// Set by SIGCONT and SIGWINCH; the repaint follows at once while a read
// waits (the console's state is at rest then), else at the next hand-over.
extern volatile sig_atomic_t repaint_wanted;
extern volatile sig_atomic_t reading;
// Set once the console has sent something to the terminal; the reset at
// the end and in the signal handler is written only then.
extern volatile sig_atomic_t terminal_touched;
// The terminal's modes (echo, line editing) as they were at start-up, and
// those read_line reads in.
extern struct termios saved_modes;
extern bool modes_saved;
extern struct termios reading_modes;

void set_modes(const struct termios* modes);

} // namespace console_core

#endif
