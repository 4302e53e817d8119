// The console's line reader and its echo (console.h says what it takes;
// console_state.h holds what the console's files share).
//
// A line that read_line echoes itself (ICANON and ECHO off, on a terminal
// after a console call placed the cursor) goes into the cell copy too, so
// that a repaint shows it. The terminal's editing characters of its modes
// of start-up edit it; the escape sequences of cursor and function keys
// are taken whole and dropped; a character of several bytes (UTF-8) is
// kept, echoed and erased whole, or dropped whole when it does not fit.
#include <errno.h>
#include <unistd.h>

#include "os/console_state.h"

// Where read_line stands in the escape sequence of a cursor or function
// key: just after ESC; just after ESC [ (a second [ begins the Linux
// console's F1 to F5); inside a CSI sequence, whose final byte lies in
// 0x40 to 0x7E; one byte before its end (after ESC O or ESC [ [).
enum KeySequence { KEY_TYPED, KEY_ESCAPE, KEY_CSI_START, KEY_CSI, KEY_LAST_BYTE };

namespace console_core {
bool echoing;
int echo_row, echo_column;
} // namespace console_core

using namespace console_core;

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

namespace {
// What read_line knows of the line while it reads it.
struct LineRead {
    char* buffer;
    size_t capacity;
    size_t kept;     // bytes in the buffer
    bool pending_cr; // a carriage return, kept only when more follows
    KeySequence key;
    // The bytes still to come of a character of several, and whether that
    // character is dropped (it does not fit whole).
    int continuation;
    bool dropping;
};
} // namespace

// On the terminal, after a console call placed the cursor, the console
// echoes the line itself (echoing): it then knows what the screen shows,
// draws it again in a repaint, and stops the echo at the capacity, as the
// rest of the line is not kept. A terminal that echoes itself shows the
// prompt's blanks before the answer, and so does a plain line.
static void begin_line()
{
    if (console.mode == CONSOLE_TERMINAL && modes_saved && console.cursor_pending) {
        set_modes(&reading_modes);
        echoing = true;
        if (screen_drawn) {
            echo_row = console.window.top + console.row - 1;
            echo_column = console.window.left + console.column - 1;
        }
    }
    if (console.mode == CONSOLE_TERMINAL && held_blanks > 0)
        use_color(held_color);
    for (; !echo_answers && held_blanks > 0; held_blanks--)
        append_byte(' ');
    hand_over();
}

// The next byte of standard input in *c; false at the end of the input (a
// read error ends it just the same), or at the terminal's end-of-file
// character on an empty line. A repaint asked for before the read is done
// here; one asked for while the read waits is done by the signal handler.
static bool read_byte(char* c, size_t kept)
{
    for (;;) {
        for (;;) {
            reading = 1;
            if (!repaint_wanted)
                break;
            reading = 0;
            hand_over();
        }
        ssize_t n = read(0, c, 1);
        reading = 0;
        if (n < 0 && errno == EINTR)
            continue;
        return n > 0 && !(echoing && is_mode_character(*c, VEOF) && kept == 0);
    }
}

// True when `c` belongs to the escape sequence of a cursor or function
// key, which is taken whole and dropped; a control character ends it and
// counts as typed.
static bool in_key_sequence(LineRead* l, char c)
{
    unsigned char u = (unsigned char)c;
    if (l->key == KEY_TYPED || u < 0x20) {
        l->key = KEY_TYPED;
        return false;
    }
    if (l->key == KEY_ESCAPE)
        l->key = c == '[' ? KEY_CSI_START : c == 'O' ? KEY_LAST_BYTE : KEY_TYPED;
    else if (l->key == KEY_CSI_START && c == '[')
        l->key = KEY_LAST_BYTE;
    else if (l->key == KEY_LAST_BYTE || (u >= 0x40 && u <= 0x7E))
        l->key = KEY_TYPED;
    else
        l->key = KEY_CSI;
    return true;
}

static bool is_editing_character(char c)
{
    return is_mode_character(c, VERASE) || is_mode_character(c, VKILL) ||
           is_mode_character(c, VWERASE);
}

// Erase takes one character back, kill all of them, word erase the blanks
// before the cursor and then the word before them.
static void edit_line(LineRead* l, char c)
{
    bool word = false;
    while (l->kept > 0) {
        bool blank = is_blank(l->buffer[l->kept - 1]);
        if (word && blank && is_mode_character(c, VWERASE))
            break;
        word = word || !blank;
        erase_character(l->buffer, &l->kept);
        if (is_mode_character(c, VERASE))
            break;
    }
}

// A typed byte that is no key sequence and no editing: kept (and echoed)
// when the whole character fits.
static void take_byte(LineRead* l, char c)
{
    unsigned char u = (unsigned char)c;
    if (echoing && (u & 0xC0) == 0x80) {
        // A byte that continues a character of several has no cell of its
        // own; one that continues none is dropped.
        if (l->continuation > 0) {
            l->continuation--;
            if (!l->dropping)
                l->buffer[l->kept++] = c;
        }
        return;
    }
    if (l->pending_cr) {
        // A carriage return inside the line is kept.
        if (l->kept + 1 < l->capacity)
            l->buffer[l->kept++] = '\r';
        l->pending_cr = false;
    }
    l->continuation = !echoing || u < 0xC0 ? 0 : u < 0xE0 ? 1 : u < 0xF0 ? 2 : 3;
    l->dropping = l->kept + 1 + (size_t)l->continuation >= l->capacity;
    if (c == '\r') {
        l->pending_cr = true;
    } else if (!l->dropping) {
        l->buffer[l->kept++] = c;
        if (echoing)
            echo_character(shown_byte(c));
    }
}

// The echo ends with the line: its line end (`last` '\n') moves the cursor
// to column 1 of the next row, as the terminal's own echo does.
static void end_line(char last)
{
    if (!echoing)
        return;
    if (last == '\n') {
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

// The line in the transcript: behind its prompt, on the line it stands
// on, or, where the terminal's echo has shown it, the line ended.
static void transcribe_line(const char* buffer, size_t kept)
{
    if (console.mode != CONSOLE_TRANSCRIPT)
        return;
    if (echo_answers) {
        int row = console.window.top + console.row - 1;
        int column = console.window.left + console.column - 1;
        for (size_t i = 0; i < kept; i++)
            transcript_put(row, column + (int)i, shown_byte(buffer[i]));
    } else {
        console.line_open = false;
        console.transcript_row = 0;
    }
}

bool read_line(char* buffer, size_t capacity)
{
    begin_line();
    LineRead l = {buffer, capacity, 0, false, KEY_TYPED, 0, false};
    bool got_any = false;
    char c;
    for (;;) {
        if (!read_byte(&c, l.kept)) {
            console.input_ended = true;
            c = 0;
            break;
        }
        got_any = true;
        if (in_key_sequence(&l, c))
            continue;
        if (c == '\n')
            break;
        if (echoing && c == '\033')
            l.key = KEY_ESCAPE;
        else if (echoing && is_editing_character(c))
            edit_line(&l, c);
        else
            take_byte(&l, c);
        if (echo_row)
            move_cursor(echo_row, echo_column);
        if (echoing)
            send_buffer();
    }
    end_line(c);
    if (!got_any)
        return false;
    if (capacity > 0)
        buffer[l.kept] = 0;
    transcribe_line(buffer, l.kept);
    return true;
}

bool console_input_ended()
{
    return console.input_ended;
}
