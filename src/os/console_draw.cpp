// The console's drawing and its copy of the cells (console.h says what it
// shows; console_state.h holds what the console's files share).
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
// drew (text and colour, in bss), from which it repaints the screen after
// SIGCONT and SIGWINCH (see console.cpp) at the next hand-over.
//
// Transcript mode, and the terminal until its first clear_screen (plain
// lines), keep the screen row of the open line, the column behind its
// last character and the blanks held back at its end. Once the screen is
// drawn, the console keeps the lowest row it wrote (end_row), and whether
// standard output or a typed line end moved the cursor on after it, so
// that the end leaves the cursor below everything written.
#include <stddef.h>
#include <string.h>

#include "os/console_state.h"
#include "os/write_all.h"

namespace console_core {

// SGR foreground codes of the DOS palette indices: DOS orders blue,
// green, cyan, red, magenta, brown, grey; ANSI red, green, yellow, blue,
// magenta, cyan, white.
static const unsigned char SGR_FOREGROUND[] = {
    30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97,
};
static_assert(sizeof SGR_FOREGROUND == COLOR_COUNT, "one SGR code per palette index");

ConsoleState console = {
    CONSOLE_OFF, -1, {1, 1, SCREEN_ROWS, SCREEN_COLUMNS}, 1, 1, DEFAULT_COLOR,
    UNKNOWN, UNKNOWN, UNKNOWN, false, false, 0, false, false,
};

// Transcript: the column behind the last character of the line.
static int transcript_column;
int held_blanks;
int held_color;
bool colorless;

static char out_buffer[CONSOLE_BUFFER_SIZE];
size_t out_used;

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

bool screen_drawn;
volatile sig_atomic_t end_row;
volatile sig_atomic_t cursor_moved_on;

// Sends the gathered bytes. The results of console calls are never
// examined, so a terminal that has gone away loses the drawing silently.
void send_buffer()
{
    if (out_used == 0)
        return;
    if (console.mode == CONSOLE_TERMINAL)
        terminal_touched = 1;
    (void)write_all(console.fd, out_buffer, out_used);
    out_used = 0;
}

void append(const char* bytes, size_t count)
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

void append_byte(char c)
{
    append(&c, 1);
}

// Appends a number (0 or more) in decimal.
void append_number(int n)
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
void append_sequence(int n1, int n2, char final)
{
    append("\033[", 2);
    append_number(n1);
    if (n2 >= 0) {
        append_byte(';');
        append_number(n2);
    }
    append_byte(final);
}

void move_cursor(int screen_row, int screen_column)
{
    if (console.cursor_row == screen_row && console.cursor_column == screen_column)
        return;
    append_sequence(screen_row, screen_column, 'H');
    console.cursor_row = screen_row;
    console.cursor_column = screen_column;
}

// On the drawn screen a colour on black; in plain lines the colour alone,
// and grey the terminal's own colours, as standard output has them.
void use_color(int color)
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
void draw_cell(int screen_row, int screen_column, char c, int color)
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

char shown_byte(char c)
{
    return c < 0x20 || c > 0x7E ? '?' : c;
}

// One character of the transcript, or of a plain line on the terminal, at
// a screen cell. A line ends when the row changes or a text begins left of
// where the line stands; blanks at a line's end are dropped.
void transcript_put(int row, int column, char c)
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

void forget_terminal_state()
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
void hand_over()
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

// The lines put_line_in_rows has begun in its rows, once they scroll the
// row of the last.
static int rows_used;

} // namespace console_core

using namespace console_core;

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

void put_blanks(int count)
{
    while (count-- > 0)
        put_text(" ");
}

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

void console_flush()
{
    hand_over();
}

void console_flush_for_output()
{
    hand_over();
    cursor_moved_on = 1;
}
