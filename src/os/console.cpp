// The console's terminal: its modes, its signals, its size, and the end
// (console.h says what the console does; console_state.h holds what its
// files share; console_draw.cpp draws, console_input.cpp reads).
//
// SIGCONT and SIGWINCH set a flag; while a read waits (the state is at
// rest then) their handler repaints from the cell copy at once, else the
// repaint comes at the next hand-over.
//
// console_fits_screen waits for a terminal asked to grow in reads under the
// terminal's timer (VMIN 0, VTIME 1): no clock is needed.
//
// The modes of start-up are saved by console_start. The reset at the end
// and on an ending signal (the temporary-file module's handler calls it)
// makes only async-signal-safe calls, and writes only once the terminal
// was touched; a program that holds the terminal gets the signal passed
// on and is waited for, so that its changes are undone after it.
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

#include "os/console_state.h"
#include "os/tempfile.h"
#include "os/write_all.h"

enum {
    // ESC [ row ; 1 H and a line end: where the end leaves the cursor.
    END_TAIL_SIZE = 2 + 2 + 3 + 2,
};

// Sent at the end, after a program run from the console (DOSBox) and from
// the signal handler: the normal screen (not the alternate one), the
// cursor visible, mouse reporting off, scroll region and attributes reset.
// The normal screen and the reset region both move the cursor, so it is
// saved before them and put back after (ESC 7, ESC 8), and shown after
// that (some terminals keep its visibility with it); end_tail then says
// where it goes.
static const char RESTORE_SEQUENCE[] =
    "\0337\033[?1049l\033[r\0338\033[?25h\033[?1000l\033[?1002l\033[?1003l\033[?1006l\033[0m";

namespace console_core {
bool echo_answers;
volatile sig_atomic_t repaint_wanted;
volatile sig_atomic_t reading;
volatile sig_atomic_t terminal_touched;
struct termios saved_modes;
bool modes_saved;
struct termios reading_modes;

void set_modes(const struct termios* modes)
{
    tcsetattr(0, TCSANOW, modes);
}

} // namespace console_core

using namespace console_core;

static volatile sig_atomic_t restore_fd = -1;
// A program that the console has handed the terminal to, while it runs.
static volatile sig_atomic_t running_program;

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
