// The text console on a VT terminal, or as a plain-text transcript: how it
// draws and reads (console.h says what it shows and takes).
//
// The console keeps its own text position inside its TextWindow and, while
// it draws, where the terminal's cursor is, its colour and whether the
// scroll region is set; it moves the cursor only when that differs from
// the cell it writes next, and after column 80 it never relies on the
// terminal's deferred wrap. All drawing is appended to `out_buffer`
// (CONSOLE_BUFFER_SIZE bytes, enough for a whole screen), which goes out
// at a hand-over, or earlier when it is full. After a hand-over
// nothing is assumed about the terminal (the state is UNKNOWN), since
// another program may have used it meanwhile.
//
// The console keeps a copy of the SCREEN_ROWS by SCREEN_COLUMNS cells it
// drew (text and colour, in bss). SIGCONT and SIGWINCH set a flag; while a
// read waits (the state is at rest then) their handler repaints from the
// copy at once, else the repaint comes at the next hand-over. A line that
// read_line echoes itself (ICANON and ECHO off) goes into the cell copy
// too, so the repaint shows it.
//
// console_fits_screen waits for a terminal asked to grow in reads under the
// terminal's timer (VMIN 0, VTIME 1): no clock is needed.
//
// The modes of start-up are saved by console_start. The reset at the end
// and on an ending signal (the temporary-file module's handler calls it)
// makes only async-signal-safe calls, and writes only once the terminal
// was touched; a program that holds the terminal gets the signal passed
// on and is waited for, so that its changes are undone after it.
//
// Transcript mode, and the terminal until its first clear_screen (plain
// lines), keep the screen row of the open line, the column behind its
// last character and the blanks held back at its end. Once the screen is
// drawn, the console keeps the lowest row it wrote (end_row), and whether
// standard output or a typed line end moved the cursor on after it, so
// that the end leaves the cursor below everything written.
#include "os/console.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "os/tempfile.h"
#include "os/write_all.h"

enum {
    CONSOLE_BUFFER_SIZE = 8192,
    COLOR_COUNT = 16,
    DEFAULT_COLOR = 7, // grey, the colour of standard output and typed echo
    UNKNOWN = -1,
    // ESC [ row ; 1 H and a line end: where the end leaves the cursor.
    END_TAIL_SIZE = 2 + 2 + 3 + 2,
};

// Where read_line stands in the escape sequence of a cursor or function
// key: just after ESC; just after ESC [ (a second [ begins the Linux
// console's F1 to F5); inside a CSI sequence, whose final byte lies in
// 0x40 to 0x7E; one byte before its end (after ESC O or ESC [ [).
enum KeySequence { KEY_TYPED, KEY_ESCAPE, KEY_CSI_START, KEY_CSI, KEY_LAST_BYTE };

enum ConsoleMode { CONSOLE_OFF, CONSOLE_TERMINAL, CONSOLE_TRANSCRIPT };

// SGR foreground codes of the DOS palette indices: DOS orders blue,
// green, cyan, red, magenta, brown, grey; ANSI red, green, yellow, blue,
// magenta, cyan, white.
static const unsigned char SGR_FOREGROUND[] = {
    30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97,
};
static_assert(sizeof SGR_FOREGROUND == COLOR_COUNT, "one SGR code per palette index");

// Sent at the end, after a program run from the console (DOSBox) and from
// the signal handler: the normal screen (not the alternate one), the
// cursor visible, mouse reporting off, scroll region and attributes reset.
// The normal screen and the reset region both move the cursor, so it is
// saved before them and put back after (ESC 7, ESC 8), and shown after
// that (some terminals keep its visibility with it); end_tail then says
// where it goes.
static const char RESTORE_SEQUENCE[] =
    "\0337\033[?1049l\033[r\0338\033[?25h\033[?1000l\033[?1002l\033[?1003l\033[?1006l\033[0m";

namespace {
struct TextWindow {
    int top, left, bottom, right; // screen rows and columns, from 1
};
} // namespace

namespace {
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
} // namespace

static ConsoleState console = {
    CONSOLE_OFF, -1, {1, 1, SCREEN_ROWS, SCREEN_COLUMNS}, 1, 1, DEFAULT_COLOR,
    UNKNOWN, UNKNOWN, UNKNOWN, false, false, 0, false, false,
};

// Transcript: each line read is written behind its prompt (not when a
// terminal has echoed it already).
static bool echo_answers;
// Transcript: the column behind the last character of the line, and the
// blanks at its end, which are written only when more text follows.
static int transcript_column;
static int held_blanks;
// A plain line on the terminal: the colour of the first blank held.
static int held_color;
// NO_COLOR: the terminal gets positions only, no colour sequences.
static bool colorless;

static char out_buffer[CONSOLE_BUFFER_SIZE];
static size_t out_used;

// What the console drew on the terminal, cell by cell (a zero character is
// a blank), kept to repaint the screen after the terminal was used by
// others (Ctrl-Z, fg) or resized.
namespace {
struct Cell {
    char text;
    unsigned char color;
};
} // namespace
static Cell cells[SCREEN_ROWS][SCREEN_COLUMNS];
// Set by SIGCONT and SIGWINCH; the repaint follows at once while a read
// waits (the console's state is at rest then), else at the next hand-over.
static volatile sig_atomic_t repaint_wanted;
static volatile sig_atomic_t reading;

// Set once the console has sent something to the terminal; the reset at
// the end and in the signal handler is written only then.
static volatile sig_atomic_t terminal_touched;
static volatile sig_atomic_t restore_fd = -1;

// The terminal's modes (echo, line editing) as they were at start-up.
static struct termios saved_modes;
static bool modes_saved;
// A program that the console has handed the terminal to, while it runs.
static volatile sig_atomic_t running_program;

// While read_line echoes a line itself (echoing): once the screen is
// drawn, the screen cell of the next typed character (else 0: the echo
// goes on at the cursor); and the modes it reads in.
static bool echoing;
static int echo_row, echo_column;
static struct termios reading_modes;

// Terminal: false until the first clear_screen. Before it the terminal is
// not taken over: the console's texts are plain lines at the cursor, as in
// the transcript (in colour), and no cell is kept.
static bool screen_drawn;
// Once the screen is drawn: the lowest screen row that holds a character
// the console drew since the screen was cleared (0: none). The end puts
// the cursor on the line below it.
static volatile sig_atomic_t end_row;
// The cursor stands where standard output, a program run from the console
// or the line end of a typed answer left it, after all the console drew:
// the end leaves it there.
static volatile sig_atomic_t cursor_moved_on;

static void set_modes(const struct termios* modes)
{
    tcsetattr(0, TCSANOW, modes);
}



// Sends the gathered bytes. The results of console calls are never
// examined, so a terminal that has gone away loses the drawing silently.
static void send_buffer()
{
    if (out_used == 0)
        return;
    if (console.mode == CONSOLE_TERMINAL)
        terminal_touched = 1;
    (void)write_all(console.fd, out_buffer, out_used);
    out_used = 0;
}

static void append(const char* bytes, size_t count)
{
    if (count > sizeof out_buffer - out_used)
        send_buffer();
    if (count > sizeof out_buffer) {
        // Never the case for the console's own texts; sent whole all the same.
        if (console.mode == CONSOLE_TERMINAL)
            terminal_touched = 1;
        (void)write_all(console.fd, bytes, count);
        return;
    }
    memcpy(out_buffer + out_used, bytes, count);
    out_used += count;
}

static void append_byte(char c)
{
    append(&c, 1);
}

// Appends a number (0 or more) in decimal.
static void append_number(int n)
{
    char digits[11];
    int count = 0;
    do {
        digits[count++] = (char)('0' + n % 10);
        n /= 10;
    } while (n > 0);
    while (count > 0)
        append_byte(digits[--count]);
}

// Appends ESC [ n1 ; n2 final (n2 < 0: no second number).
static void append_sequence(int n1, int n2, char final)
{
    append("\033[", 2);
    append_number(n1);
    if (n2 >= 0) {
        append_byte(';');
        append_number(n2);
    }
    append_byte(final);
}

static void move_cursor(int screen_row, int screen_column)
{
    if (console.cursor_row == screen_row && console.cursor_column == screen_column)
        return;
    append_sequence(screen_row, screen_column, 'H');
    console.cursor_row = screen_row;
    console.cursor_column = screen_column;
}

// On the drawn screen a colour on black; in plain lines the colour alone,
// and grey the terminal's own colours, as standard output has them.
static void use_color(int color)
{
    if (console.terminal_color == color || colorless)
        return;
    append("\033[0", 3);
    if (screen_drawn || color != DEFAULT_COLOR) {
        append_byte(';');
        append_number(SGR_FOREGROUND[color]);
    }
    if (screen_drawn)
        append(";40", 3);
    append_byte('m');
    console.terminal_color = color;
}

static int window_height()
{
    return console.window.bottom - console.window.top + 1;
}

static int window_width()
{
    return console.window.right - console.window.left + 1;
}

// Resets a scroll region that was set: the next scroll sets the window's
// rows again.
static void leave_region()
{
    if (console.region_set) {
        append("\033[r", 3);
        console.region_set = false;
        console.cursor_row = UNKNOWN;
    }
}

// Scrolls the window up one line; the new bottom line is blank (black).
static void scroll_window()
{
    if (console.mode == CONSOLE_OFF)
        return;
    if (console.mode == CONSOLE_TRANSCRIPT || !screen_drawn) {
        console.transcript_row = 0;
        return;
    }
    if (!console.region_set) {
        append_sequence(console.window.top, console.window.bottom, 'r');
        console.region_set = true;
        console.cursor_row = UNKNOWN; // setting the region homes the cursor
    }
    use_color(console.color);
    move_cursor(console.window.bottom, console.window.left);
    append("\033D", 2);
    // Whole rows scroll, as on the terminal.
    Cell* top = cells[console.window.top - 1];
    Cell* bottom = cells[console.window.bottom - 1];
    memmove(top, top + SCREEN_COLUMNS, (size_t)(bottom - top) * sizeof(Cell));
    memset(bottom, 0, SCREEN_COLUMNS * sizeof(Cell));
}

// Step 1 of put_text: a position beyond the right edge goes to column 1
// of the next row; a row below the bottom scrolls the window.
static void settle_position()
{
    if (console.column > window_width()) {
        // A text that wraps goes on in the same transcript line.
        if (console.transcript_row == console.window.top + console.row - 1) {
            console.transcript_row++;
            transcript_column = 1;
        }
        console.column = 1;
        console.row++;
    }
    if (console.row > window_height()) {
        scroll_window();
        console.row = window_height();
    }
}

// Draws one cell on the terminal and keeps it for a repaint; `c` is
// printable.
static void draw_cell(int screen_row, int screen_column, char c, int color)
{
    use_color(color);
    move_cursor(screen_row, screen_column);
    append_byte(c);
    cells[screen_row - 1][screen_column - 1] = Cell{c, (unsigned char)color};
    if (c != ' ' && screen_row > end_row)
        end_row = screen_row;
    cursor_moved_on = 0;
    // In the last column the terminal defers its wrap; the console
    // positions the cursor itself before the next cell.
    console.cursor_column = screen_column < SCREEN_COLUMNS ? screen_column + 1 : UNKNOWN;
}

static char shown_byte(char c)
{
    return c < 0x20 || c > 0x7E ? '?' : c;
}

// One character of the transcript, or of a plain line on the terminal, at
// a screen cell. A line ends when the row changes or a text begins left of
// where the line stands; blanks at a line's end are dropped.
static void transcript_put(int row, int column, char c)
{
    if (row != console.transcript_row || column < transcript_column) {
        if (console.line_open)
            append_byte('\n');
        console.line_open = false;
        held_blanks = 0;
        console.transcript_row = row;
    }
    transcript_column = column + 1;
    if (c == ' ') {
        if (held_blanks++ == 0)
            held_color = console.color;
        return;
    }
    bool terminal = console.mode == CONSOLE_TERMINAL;
    if (terminal && held_blanks > 0)
        use_color(held_color);
    for (; held_blanks > 0; held_blanks--)
        append_byte(' ');
    if (terminal)
        use_color(console.color);
    append_byte(c);
    console.line_open = true;
}

static void write_cell(char c)
{
    int screen_row = console.window.top + console.row - 1;
    int screen_column = console.window.left + console.column - 1;
    c = shown_byte(c);
    if (console.mode == CONSOLE_TERMINAL && screen_drawn) {
        draw_cell(screen_row, screen_column, c, console.color);
    } else if (console.mode != CONSOLE_OFF) {
        transcript_put(screen_row, screen_column, c);
    }
}

static void forget_terminal_state()
{
    console.cursor_row = UNKNOWN;
    console.cursor_column = UNKNOWN;
    console.terminal_color = UNKNOWN;
    console.region_set = false;
}

// Draws every cell again (the rows the terminal has), and then (at the
// hand-over) the cursor at the text position, once the screen is drawn and
// the terminal has at least WRITTEN_ROWS by SCREEN_COLUMNS; nothing is
// assumed about what the terminal shows.
static void repaint()
{
    repaint_wanted = 0;
    int rows, columns;
    if (!screen_drawn || !console_terminal_size(&rows, &columns) || rows < WRITTEN_ROWS ||
        columns < SCREEN_COLUMNS)
        return;
    forget_terminal_state();
    append("\033[r", 3);
    use_color(DEFAULT_COLOR);
    append("\033[2J", 4);
    for (int row = 0; row < SCREEN_ROWS && row < rows; row++) {
        console.cursor_row = UNKNOWN;
        move_cursor(row + 1, 1);
        for (const Cell& cell : cells[row]) {
            use_color(cell.color);
            append_byte(cell.text ? cell.text : ' ');
        }
    }
    console.cursor_row = UNKNOWN;
    console.cursor_pending = true;
}

// Hands the terminal over to standard output or the typed echo: the
// cursor at the text position, the window and the colour left off. Plain
// lines leave the cursor where they end.
static void hand_over()
{
    if (repaint_wanted)
        repaint();
    if (console.mode == CONSOLE_TERMINAL && console.cursor_pending && screen_drawn) {
        leave_region();
        // While a line is typed, the cursor stands behind its echo.
        if (echo_row)
            move_cursor(echo_row, echo_column);
        else
            move_cursor(console.window.top + console.row - 1,
                        console.window.left + console.column - 1);
        use_color(DEFAULT_COLOR);
    } else if (console.mode == CONSOLE_TERMINAL && console.terminal_color != UNKNOWN) {
        use_color(DEFAULT_COLOR);
    }
    console.cursor_pending = false;
    send_buffer();
    forget_terminal_state();
}

// What follows RESTORE_SEQUENCE, in `tail` (END_TAIL_SIZE bytes), and its
// length: on the drawn screen, unless the cursor has moved on below it,
// the cursor (ESC [ two digits ; 1 H) to column 1 of the line below the
// lowest row written (a line
// end from that row, which scrolls the terminal when it is the last); a
// plain line still open is ended. Async-signal-safe.
static size_t end_tail(char* tail)
{
    size_t n = 0;
    int row = end_row;
    if (screen_drawn && !cursor_moved_on && row > 0) {
        tail[n++] = '\033';
        tail[n++] = '[';
        tail[n++] = (char)('0' + row / 10);
        tail[n++] = (char)('0' + row % 10);
        memcpy(tail + n, ";1H", 3);
        n += 3;
    } else if (screen_drawn || !console.line_open) {
        return 0;
    }
    tail[n++] = '\r';
    tail[n++] = '\n';
    return n;
}
static_assert(SCREEN_ROWS < 100, "end_tail writes a row of two digits at most");

// Writes RESTORE_SEQUENCE and its tail once something was drawn;
// async-signal-safe.
static void write_restore_sequence()
{
    if (!terminal_touched || restore_fd < 0)
        return;
    char sequence[sizeof RESTORE_SEQUENCE - 1 + END_TAIL_SIZE];
    memcpy(sequence, RESTORE_SEQUENCE, sizeof RESTORE_SEQUENCE - 1);
    size_t n = sizeof RESTORE_SEQUENCE - 1 + end_tail(sequence + sizeof RESTORE_SEQUENCE - 1);
    (void)write_all(restore_fd, sequence, n);
    terminal_touched = 0;
}

// Puts back the terminal's modes of start-up when they have changed (a
// program started in the background is not stopped by a needless change);
// async-signal-safe.
static void restore_modes()
{
    struct termios now;
    if (modes_saved && tcgetattr(0, &now) == 0 && memcmp(&now, &saved_modes, sizeof now) != 0)
        set_modes(&saved_modes);
}

// Resets the terminal when a signal ends the program, called by the
// handler of the temporary-file module, which then ends it by that signal.
// A program that runs meanwhile has the terminal: it gets the signal too
// (passed on, for one sent to this process alone) and is waited for, so
// that its changes to the terminal are undone after it, not before.
static void reset_on_ending_signal(int sig)
{
    pid_t program = running_program;
    if (program > 0) {
        kill(program, sig);
        while (waitpid(program, nullptr, 0) < 0 && errno == EINTR)
            ;
    }
    restore_modes();
    write_restore_sequence();
}

static void on_repaint_signal(int)
{
    repaint_wanted = 1;
    if (reading) {
        // A shell gives a job that it continues its own modes of old.
        if (echoing)
            set_modes(&reading_modes);
        hand_over();
    }
}

static bool is_terminal(int fd)
{
    struct termios modes;
    return tcgetattr(fd, &modes) == 0;
}

void console_start()
{
    if (console.mode != CONSOLE_OFF)
        return;
    // The answers come from a terminal: its modes are put back at the end.
    modes_saved = tcgetattr(0, &saved_modes) == 0;
    bool terminal_input = modes_saved;
    // A terminal that takes no VT sequences gets the transcript.
    const char* term = getenv("TERM");
    int fd = -1;
    if (terminal_input && term && *term && strcmp(term, "dumb") != 0) {
        do
            fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
        while (fd < 0 && errno == EINTR);
    }
    if (fd < 0) {
        console.mode = CONSOLE_TRANSCRIPT;
        console.fd = 2;
        // A terminal shows what is typed already.
        echo_answers = !(terminal_input && is_terminal(2));
    } else {
        console.mode = CONSOLE_TERMINAL;
        console.fd = fd;
        restore_fd = fd;
        // Lines are read key by key, without the terminal's echo; Enter
        // (a carriage return) ends them.
        reading_modes = saved_modes;
        reading_modes.c_lflag &= ~(ICANON | ECHO);
        reading_modes.c_iflag = (reading_modes.c_iflag & ~(IGNCR | INLCR)) | ICRNL;
        reading_modes.c_cc[VMIN] = 1;
        reading_modes.c_cc[VTIME] = 0;
        const char* no_color = getenv("NO_COLOR");
        colorless = no_color && *no_color;
    }
    // The reset does nothing when there is nothing to put back.
    temp_guard_terminal(reset_on_ending_signal);

    struct sigaction action;
    memset(&action, 0, sizeof action);
    // Nothing interrupts the handler: no repaint begins inside another
    // (nor inside the reset, whose handler blocks every signal too).
    memset(&action.sa_mask, 0xFF, sizeof action.sa_mask);
    if (fd >= 0) {
        // SA_RESTART: no write of standard output or read fails by it.
        action.sa_handler = on_repaint_signal;
        action.sa_flags = SA_RESTART;
        sigaction(SIGCONT, &action, nullptr);
        sigaction(SIGWINCH, &action, nullptr);
    }
}

bool console_is_terminal()
{
    return console.mode == CONSOLE_TERMINAL;
}

bool console_terminal_size(int* rows, int* columns)
{
    if (console.mode != CONSOLE_TERMINAL)
        return false;
    struct winsize size;
    if (ioctl(console.fd, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0)
        return false;
    *rows = size.ws_row;
    *columns = size.ws_col;
    return true;
}

bool console_fits_screen(int* rows, int* columns)
{
    // Waits of a tenth of a second, by the terminal's read timer: no clock
    // is needed. A key typed meanwhile ends a wait early and is dropped.
    enum { SIZE_WAITS = 5 };
    int wait = 0;
    for (; console_terminal_size(rows, columns) &&
           (*rows < WRITTEN_ROWS || *columns < SCREEN_COLUMNS);
         wait++) {
        if (wait == SIZE_WAITS)
            return false;
        if (wait == 0) {
            append_sequence(8, *rows > WRITTEN_ROWS ? *rows : WRITTEN_ROWS, ';');
            append_number(*columns > SCREEN_COLUMNS ? *columns : SCREEN_COLUMNS);
            append_byte('t');
            send_buffer();
            reading_modes.c_cc[VMIN] = 0;
            reading_modes.c_cc[VTIME] = 1;
            set_modes(&reading_modes);
        }
        // A key, the tenth of a second or a failed read ends one wait
        // alike: the size is read again.
        char c;
        if (read(0, &c, 1) < 0)
            continue;
    }
    if (wait > 0) {
        // Nothing was drawn yet: the new size needs no repaint.
        set_modes(&saved_modes);
        reading_modes.c_cc[VMIN] = 1;
        reading_modes.c_cc[VTIME] = 0;
        repaint_wanted = 0;
    }
    return true;
}

void set_text_window(int top, int left, int bottom, int right)
{
    if (top < 1 || left < 1 || bottom > SCREEN_ROWS || right > SCREEN_COLUMNS || top > bottom ||
        left > right)
        return;
    console.window = TextWindow{top, left, bottom, right};
    console.row = 1;
    console.column = 1;
    leave_region();
    console.transcript_row = 0;
    console.cursor_pending = true;
}

void clear_screen()
{
    if (console.mode == CONSOLE_TERMINAL) {
        if (!screen_drawn) {
            // The terminal is taken over: a plain line stays as it stands.
            screen_drawn = true;
            console.line_open = false;
            held_blanks = 0;
            console.terminal_color = UNKNOWN;
        }
        use_color(console.color);
        append("\033[2J", 4);
        memset(cells, 0, sizeof cells);
        end_row = 0;
    }
    console.row = 1;
    console.column = 1;
    console.transcript_row = 0;
    console.cursor_pending = true;
}

void set_text_position(int row, int column)
{
    if (row < 1 || row > window_height() || column < 1 || column > window_width())
        return;
    console.row = row;
    console.column = column;
    console.cursor_pending = true;
}

void set_text_color(int color)
{
    console.color = color & (COLOR_COUNT - 1);
}

void put_text(const char* text)
{
    for (const char* p = text; *p; p++) {
        settle_position();
        if (*p == '\n') {
            console.column = 1;
            console.row++;
        } else if (*p == '\r') {
            console.column = 1;
        } else {
            write_cell(*p);
            console.column++;
        }
    }
    settle_position();
    console.cursor_pending = true;
}

// The echo of a typed character, or the blank of an erased one, at the
// echo's cell; nothing below the window.
static void echo_cell(char c)
{
    if (echo_row <= console.window.bottom)
        draw_cell(echo_row, echo_column, c, DEFAULT_COLOR);
}

// The echo of a typed character (printable) in one cell: on the drawn
// screen at the echo's cell, in a plain line at the cursor.
static void echo_character(char c)
{
    if (!echo_row) {
        append_byte(c);
        return;
    }
    echo_cell(c);
    if (++echo_column > SCREEN_COLUMNS) {
        echo_column = 1;
        echo_row++;
    }
}

// Takes the last cell of the echo back.
static void echo_back()
{
    if (!echo_row) {
        append("\b \b", 3);
        return;
    }
    if (--echo_column < 1) {
        echo_column = SCREEN_COLUMNS;
        echo_row--;
    }
    echo_cell(' ');
}

// True when `c` is the terminal's editing character `index` (VERASE and
// the like) of its modes of start-up, and that one is not turned off.
static bool is_mode_character(char c, int index)
{
    return saved_modes.c_cc[index] != _POSIX_VDISABLE && c == (char)saved_modes.c_cc[index];
}

// Takes the last typed character back, and its one cell: all the bytes of
// one of several (UTF-8), as a byte 0x80 to 0xBF is kept only behind the
// byte that began its character.
static void erase_character(const char* buffer, size_t* kept)
{
    while ((buffer[--*kept] & 0xC0) == 0x80 && *kept > 0)
        ;
    echo_back();
}

static bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

void put_blanks(int count)
{
    while (count-- > 0)
        put_text(" ");
}

// The lines put_line_in_rows has begun in its rows, once they scroll the
// row of the last.
static int rows_used;

void put_line_in_rows(int top, int bottom, int color, const char* text)
{
    // The text window, position and colour stand one after the other.
    enum { PLACE_SIZE = offsetof(ConsoleState, cursor_row) - offsetof(ConsoleState, window) };
    static_assert(PLACE_SIZE == sizeof(TextWindow) + 3 * sizeof(int));
    char place[PLACE_SIZE];
    memcpy(place, &console.window, PLACE_SIZE);
    leave_region();
    console.window = TextWindow{top, 1, bottom, SCREEN_COLUMNS};
    // The row below the last line; a row below the window scrolls it.
    console.row = rows_used + 1;
    console.column = 1;
    console.color = color;
    put_text(text);
    rows_used = console.row - (console.column == 1);
    leave_region();
    memcpy(&console.window, place, PLACE_SIZE);
}

bool read_line(char* buffer, size_t capacity)
{
    // On the terminal, after a console call placed the cursor, the console
    // echoes the line itself (echoing): it then knows what the screen
    // shows, draws it again in a repaint, and stops the echo at the
    // capacity, as the rest of the line is not kept.
    if (console.mode == CONSOLE_TERMINAL && modes_saved && console.cursor_pending) {
        set_modes(&reading_modes);
        echoing = true;
        if (screen_drawn) {
            echo_row = console.window.top + console.row - 1;
            echo_column = console.window.left + console.column - 1;
        }
    }
    // A terminal that echoes itself shows the prompt's blanks before the
    // answer, and so does a plain line.
    if (console.mode == CONSOLE_TERMINAL && held_blanks > 0)
        use_color(held_color);
    for (; !echo_answers && held_blanks > 0; held_blanks--)
        append_byte(' ');
    hand_over();
    size_t kept = 0;
    bool got_any = false;
    bool pending_cr = false;
    KeySequence key = KEY_TYPED;
    // The bytes still to come of a character of several, and whether that
    // character is dropped (it does not fit whole).
    int continuation = 0;
    bool dropping = false;
    char c;
    for (;;) {
        // A repaint asked for before the read is done here; one asked for
        // while the read waits is done by the signal handler.
        for (;;) {
            reading = 1;
            if (!repaint_wanted)
                break;
            reading = 0;
            hand_over();
        }
        ssize_t n = read(0, &c, 1);
        reading = 0;
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || (echoing && is_mode_character(c, VEOF) && kept == 0)) {
            // End of input (or a read error, which ends it just the same).
            console.input_ended = true;
            c = 0;
            break;
        }
        got_any = true;
        unsigned char u = (unsigned char)c;
        if (key != KEY_TYPED && u >= 0x20) {
            // A cursor or function key's sequence is taken whole and
            // dropped; a control character ends it and counts as typed.
            if (key == KEY_ESCAPE)
                key = c == '[' ? KEY_CSI_START : c == 'O' ? KEY_LAST_BYTE : KEY_TYPED;
            else if (key == KEY_CSI_START && c == '[')
                key = KEY_LAST_BYTE;
            else if (key == KEY_LAST_BYTE || (u >= 0x40 && u <= 0x7E))
                key = KEY_TYPED;
            else
                key = KEY_CSI;
            continue;
        }
        key = KEY_TYPED;
        if (c == '\n')
            break;
        if (echoing && c == '\033') {
            key = KEY_ESCAPE;
        } else if (echoing && (is_mode_character(c, VERASE) || is_mode_character(c, VKILL) ||
                               is_mode_character(c, VWERASE))) {
            // Erase takes one character back, kill all of them, word erase
            // the blanks before the cursor and then the word before them.
            bool word = false;
            while (kept > 0) {
                bool blank = is_blank(buffer[kept - 1]);
                if (word && blank && is_mode_character(c, VWERASE))
                    break;
                word = word || !blank;
                erase_character(buffer, &kept);
                if (is_mode_character(c, VERASE))
                    break;
            }
        } else if (echoing && (u & 0xC0) == 0x80) {
            // A byte that continues a character of several has no cell of
            // its own; one that continues none is dropped.
            if (continuation > 0) {
                continuation--;
                if (!dropping)
                    buffer[kept++] = c;
            }
        } else {
            if (pending_cr) {
                // A carriage return inside the line is kept.
                if (kept + 1 < capacity)
                    buffer[kept++] = '\r';
                pending_cr = false;
            }
            continuation = !echoing || u < 0xC0 ? 0 : u < 0xE0 ? 1 : u < 0xF0 ? 2 : 3;
            dropping = kept + 1 + continuation >= capacity;
            if (c == '\r') {
                pending_cr = true;
            } else if (!dropping) {
                buffer[kept++] = c;
                if (echoing)
                    echo_character(shown_byte(c));
            }
        }
        if (echo_row)
            move_cursor(echo_row, echo_column);
        if (echoing)
            send_buffer();
    }
    if (echoing) {
        // The line end moves the cursor to column 1 of the next row, as
        // the terminal's own echo does.
        if (c == '\n') {
            if (echo_row)
                move_cursor(echo_row, echo_column);
            append("\r\n", 2);
            console.cursor_row = UNKNOWN;
            cursor_moved_on = 1;
            console.line_open = false;
            console.transcript_row = 0;
        }
        send_buffer();
        set_modes(&saved_modes);
        echoing = false;
        echo_row = 0;
    }
    if (!got_any)
        return false;
    if (capacity > 0)
        buffer[kept] = 0;
    if (console.mode == CONSOLE_TRANSCRIPT) {
        if (echo_answers) {
            // Behind the prompt, on the line it stands on.
            int row = console.window.top + console.row - 1;
            int column = console.window.left + console.column - 1;
            for (size_t i = 0; i < kept; i++)
                transcript_put(row, column + (int)i, shown_byte(buffer[i]));
        } else {
            // The terminal's echo has ended the line.
            console.line_open = false;
            console.transcript_row = 0;
        }
    }
    return true;
}

bool console_input_ended()
{
    return console.input_ended;
}

void console_flush()
{
    hand_over();
}

void console_flush_for_output()
{
    hand_over();
    cursor_moved_on = 1;
}

void console_program_started(int pid)
{
    running_program = pid;
    cursor_moved_on = 1;
}

void console_program_ended()
{
    running_program = 0;
    console_restore();
}

// The reset goes out in the same write as the last drawing.
void console_restore()
{
    restore_modes();
    if (console.mode == CONSOLE_TRANSCRIPT && console.line_open)
        append_byte('\n');
    if (console.mode == CONSOLE_TERMINAL && (out_used > 0 || terminal_touched)) {
        append(RESTORE_SEQUENCE, sizeof RESTORE_SEQUENCE - 1);
        char tail[END_TAIL_SIZE];
        append(tail, end_tail(tail));
    }
    console.line_open = false;
    console.transcript_row = 0;
    console.cursor_pending = false;
    send_buffer();
    terminal_touched = 0;
    // The cursor stands below all that was written: a later reset leaves
    // it there.
    cursor_moved_on = 1;
    forget_terminal_state();
}
