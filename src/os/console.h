// The text console: an 80x25 screen with a text window, a text position and
// a colour, drawn on the controlling terminal with VT sequences; and the
// keyboard, read one line at a time from standard input.
//
// Terminal mode (standard input is a terminal, TERM is set and not "dumb",
// and /dev/tty opens): the console draws on /dev/tty with these sequences
// only (no colour ones when NO_COLOR is set non-empty):
//   ESC [ row ; column H      cursor to a screen cell (from 1)
//   ESC [ 0 ; fg ; 40 m       colour fg (30-37, 90-97) on black
//   ESC [ 2 J                 blank the screen in the current colour
//   ESC [ top ; bottom r      scroll region: the window's rows
//   ESC D                     index: at the region's bottom, scroll it up
//   ESC [ r, ESC [ 0 m        region and attributes back to the defaults
//   ESC [ ? n l               at the end and after DOSBox: normal screen
//                             (1049), cursor shown (25), no mouse reports
//   ESC [ 8 ; rows ; columns t   a terminal too small asked to grow
//   ESC 7, ESC 8              cursor saved and put back around the reset
//   BS blank BS               a typed character erased in a plain line
// Until the first clear_screen the terminal is not taken over: texts are
// plain lines at the cursor, as in the transcript below but in colour
// (ESC [ 0 ; fg m, grey as ESC [ 0 m), and standard output follows them.
// From the first clear_screen on, a screen of SCREEN_ROWS by
// SCREEN_COLUMNS is used from the top-left corner of the terminal,
// whatever its size; the program writes rows 1 to WRITTEN_ROWS only, so a
// terminal of 24 rows shows it all. The text window is the
// terminal's scroll region, and it covers whole terminal rows when it
// scrolls: a window narrower than the screen scrolls the columns beside
// it too (the program only uses the window of rows 1 to 24, columns 1 to
// 80). Text that reaches column 80 never shows the terminal's deferred
// wrap. Drawing is gathered and sent in
// one write before every read, before standard output is written, when a
// caller flushes (a screen that stays up while work is done) and at the
// end, so a screen never flickers. After SIGCONT (Ctrl-Z, then fg) and
// SIGWINCH the whole screen and the cursor are drawn again, at the next
// read or hand-over, once the terminal is at least that large again.
//
// Transcript mode (no terminal, or TERM unset or "dumb"): the console's
// texts go to standard error as plain text, one line for each screen line:
// a new line when the row changes (or the screen is cleared or scrolled;
// a text that wraps stays on its line) or a text begins left of where the
// line stands. Blanks at a line's end are written only when more text
// follows. Each line read is echoed behind its prompt and its line stays
// open, unless standard input and error are both a terminal, which has
// echoed it already. The answers are still read from standard input.
//
// Both modes write one cell per character: a byte outside the printable
// ASCII range 0x20 to 0x7E (other than the line feed and carriage return
// that put_text interprets) is shown as '?', so no control or escape
// sequence from a text ever reaches the terminal or the transcript.
//
// When the program ends, normally or by a signal (Ctrl-C), the terminal's
// modes (termios) of start-up, scroll region and attributes are restored,
// the normal screen, the cursor and no mouse reporting set, and the cursor
// put on the line below the last row written: below the lowest row that
// holds a character of the drawn screen, or where standard output, DOSBox
// or a typed line end left it when they came after; a plain line still
// open is ended. The screen content stays, so the last message is still
// readable when the shell's prompt comes back, and the signal is raised
// again. A signal that arrives while DOSBox runs is passed on to it, and
// DOSBox waited for first.
#ifndef HLV_OS_CONSOLE_H
#define HLV_OS_CONSOLE_H

#include <stddef.h>

enum {
    SCREEN_ROWS = 25,
    SCREEN_COLUMNS = 80,
    // The rows that hold every cell the program writes (its text window);
    // row 25 is only ever cleared.
    WRITTEN_ROWS = 24,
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
// told), or one of at least WRITTEN_ROWS by SCREEN_COLUMNS. A smaller
// terminal is asked to grow (ESC [ 8 ; rows ; columns t, which xterm and
// VTE-based terminals honour) and waited for up to about half a second (a
// key typed meanwhile is dropped); *rows and *columns then hold the size
// it has.
bool console_fits_screen(int* rows, int* columns);

// The text window, in screen rows and columns from 1; the text position
// goes to its top-left corner. A window outside the screen or with its
// corners the wrong way round is ignored.
void set_text_window(int top, int left, int bottom, int right);
// Blanks the screen in the current colour; the text position goes to the
// window's top-left corner.
void clear_screen();
// The text position inside the window, from 1; one outside the window is
// ignored.
void set_text_position(int row, int column);
// A palette index, taken modulo 16.
void set_text_color(int color);
// Writes `text` at the text position: a line feed goes to column 1 of the
// next row, a carriage return to column 1; past the window's right edge
// the text goes on in the next row, and past its bottom the window
// scrolls up.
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
// the buffer is then unchanged. Standard input is read one byte at a time,
// so that nothing behind the line is taken from the input of programs run
// later.
//
// On the terminal, after a console call placed the cursor, the terminal's
// line editing and echo are off while the line is read and the console
// echoes the keys itself (at the echo's cell of the drawn screen, or at
// the cursor in a plain line): a repaint shows the answer typed so far, the
// answer kept is what the screen shows, and the echo stops at the
// buffer's capacity. It edits as the terminal's line discipline does, with
// the editing characters of the terminal's modes of start-up: erase
// (Backspace) takes a character back, kill (Ctrl-U) the whole line, word
// erase (Ctrl-W) the blanks before the cursor and the word before them;
// the end-of-file character (Ctrl-D) on an empty line ends the input. The
// escape sequences of cursor and function keys (ESC [ ... final byte,
// ESC O x, ESC [ [ x; ESC and one other key) are dropped whole, never put
// into the answer. A character of several bytes (UTF-8) is kept whole or
// not at all, echoed in one cell as '?' and erased as one; a byte 0x80 to
// 0xBF that continues no character is dropped. Other reads (after
// standard output moved the cursor) keep the terminal's own editing and
// echo.
bool read_line(char* buffer, size_t capacity);

// True once a read has met the end of standard input.
bool console_input_ended();

// Sends what the console has gathered and hands the terminal over to
// standard output or the typed echo: when a console call has moved the
// text position since the last hand-over, the cursor goes there, and the
// scroll region is reset and the colour set to grey on black (standard
// output and the terminal's echo ignore the window and the console
// colour). read_line calls it.
void console_flush();

// console_flush before standard output or error writes at the cursor
// (out_printf and err_text call it): from then on the end leaves the
// cursor where that output left it, until the console draws again.
void console_flush_for_output();

// A program (DOSBox) that uses the terminal runs from now until
// console_program_ended (the end then leaves the cursor where the program
// left it, as after standard output): a signal that ends the installer meanwhile waits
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
