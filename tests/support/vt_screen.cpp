// Pseudo-terminal runs read back through libvterm. See vt_screen.h.
#include "vt_screen.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

extern "C" {
#include <vterm.h>
}

#include "world.h"

// Runs a program on a pseudo-terminal and mirrors its screen in libvterm, so that tests can type,
// wait and look at cells. term_start fills the TermRun that the other calls share. Output comes in
// only through read_some, which feeds both the emulator and the raw output text, so the screen
// follows the program only while a pumping or waiting call runs. Deadlines use the monotonic clock
// here, which setting the system time does not move. Callers count rows and columns from 1,
// libvterm from 0. term_stop ends the run and frees the emulator.
static long now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// False means that forkpty failed; the emulator exists by then and is left for term_stop to free.
// A program that cannot be executed still gives true here and shows later as exit code 127, a bad
// working directory as 126.
bool term_start(TermRun* t, const TermOptions& o)
{
    t->rows = o.rows;
    t->columns = o.columns;
    t->vt = vterm_new(o.rows, o.columns);
    vterm_set_utf8(t->vt, 1);
    t->screen = vterm_obtain_screen(t->vt);
    vterm_screen_reset(t->screen, 1);

    // Handed to forkpty so that the program finds the right size from its first look at the
    // terminal.
    winsize ws = {};
    ws.ws_row = (unsigned short)o.rows;
    ws.ws_col = (unsigned short)o.columns;
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0)
        return false;
    if (pid == 0) {
        child_as_shell_starts();
        if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0)
            _exit(126);
        std::vector<std::string> env = {"TERM=xterm", "LANG=C", "PATH=" + std::string(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")};
        if (getenv("HOME"))
            env.push_back(std::string("HOME=") + getenv("HOME"));
        // An entry replaces one of the base of the same name; NAME alone
        // takes it out.
        for (const auto& e : o.env) {
            std::string name = e.substr(0, e.find('='));
            // The "=" is part of the comparison, so an entry for HOME leaves a variable like
            // HOMEDIR alone. "TERM=dumb" drops "TERM=xterm" and is then added; a bare "TERM" only
            // drops it.
            env.erase(std::remove_if(env.begin(), env.end(),
                                     [&](const std::string& b) { return b.rfind(name + "=", 0) == 0; }),
                      env.end());
            if (e.find('=') != std::string::npos)
                env.push_back(e);
        }
        // These pointers lead into the strings of env and o.argv, so neither may change from here
        // until the exec.
        std::vector<char*> envp, argv;
        for (auto& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        for (auto& a : o.argv)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // PATH of the new environment decides where a bare name is found.
        for (auto& e : env)
            if (e.rfind("PATH=", 0) == 0)
                setenv("PATH", e.c_str() + 5, 1);
        execvpe(argv[0], argv.data(), envp.data());
        // _exit, not exit: the child is a copy of the test process and must not run its exit
        // handlers or flush its buffers a second time.
        _exit(127);
    }
    t->master = master;
    t->pid = pid;
    // Non-blocking, so that a full terminal makes write return EAGAIN instead of hanging the test.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    return true;
}

void term_type(TermRun* t, const std::string& keys)
{
    size_t done = 0;
    while (done < keys.size()) {
        ssize_t n = write(t->master, keys.data() + done, keys.size() - done);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                usleep(1000);
                continue;
            }
            // Any other error drops the remaining keys without a report.
            return;
        }
        done += (size_t)n;
    }
}

static void reap(TermRun* t)
{
    // Once the child has been waited for, its pid may belong to another process, so it is never
    // waited for twice.
    if (t->ended || t->pid < 0)
        return;
    int status;
    if (waitpid(t->pid, &status, WNOHANG) == t->pid) {
        t->status = status;
        t->ended = true;
    }
}

// Reads once, waiting at most ms; returns the byte count (0 on nothing).
static long read_some(TermRun* t, int ms)
{
    pollfd p = {t->master, POLLIN, 0};
    // A timeout and an interrupted poll both count as nothing read; the callers' own deadlines
    // decide whether to go on.
    if (poll(&p, 1, ms) <= 0)
        return 0;
    char buf[8192];
    ssize_t n = read(t->master, buf, sizeof buf);
    if (n <= 0)
        return -1; // EIO once the program and its children have closed the terminal
    vterm_input_write(t->vt, buf, (size_t)n);
    t->output.append(buf, (size_t)n);
    return n;
}

void term_pump(TermRun* t, int ms)
{
    long end = now_ms() + ms;
    for (;;) {
        long left = end - now_ms();
        if (left <= 0)
            break;
        long n = read_some(t, (int)left);
        if (n < 0) {
            reap(t);
            if (t->ended)
                break;
            // After a hangup poll returns at once, so without this pause the loop would spin until
            // the child can be reaped.
            usleep(2000);
        }
    }
    reap(t);
}

bool term_wait_text(TermRun* t, const std::string& text, int timeout_ms)
{
    long end = now_ms() + timeout_ms;
    for (;;) {
        // The screen is searched before the clock is checked, so text already shown is found even
        // with a timeout of 0.
        for (int r = 1; r <= t->rows; r++)
            if (term_row(t, r).find(text) != std::string::npos)
                return true;
        if (now_ms() >= end)
            return false;
        long n = read_some(t, 20);
        if (n < 0) {
            reap(t);
            if (t->ended) {
                // Nothing more will come; one last look.
                for (int r = 1; r <= t->rows; r++)
                    if (term_row(t, r).find(text) != std::string::npos)
                        return true;
                return false;
            }
            usleep(2000);
        }
    }
}

void term_settle(TermRun* t, int quiet_ms, int timeout_ms)
{
    long end = now_ms() + timeout_ms;
    long last = now_ms();
    // Each read that brings bytes restarts the quiet time: with quiet_ms 100 and output at 0, 60
    // and 120 ms, the wait ends at about 220. The timeout bounds a program that never falls
    // silent.
    while (now_ms() < end && now_ms() - last < quiet_ms) {
        long n = read_some(t, 10);
        if (n > 0)
            last = now_ms();
        if (n < 0) {
            reap(t);
            if (t->ended)
                return;
            usleep(2000);
        }
    }
}

bool term_wait_exit(TermRun* t, int timeout_ms)
{
    long end = now_ms() + timeout_ms;
    while (!t->ended && now_ms() < end) {
        long n = read_some(t, 20);
        // Checked after every read, since the program can exit while a child of its own still
        // holds the terminal open and no read error comes.
        reap(t);
        if (n < 0 && !t->ended)
            usleep(2000);
    }
    if (t->ended) {
        // Take what is still in the terminal.
        while (read_some(t, 0) > 0) {
        }
        return true;
    }
    // Out of time: the program is killed and waited for, so no process stays behind.
    // term_exit_code then gives 137, and the false result tells this from an exit of its own.
    kill(t->pid, SIGKILL);
    waitpid(t->pid, &t->status, 0);
    t->ended = true;
    return false;
}

int term_exit_code(const TermRun* t)
{
    if (!t->ended)
        return -1;
    if (WIFEXITED(t->status))
        return WEXITSTATUS(t->status);
    // The shell's convention for a death by signal: SIGKILL, 9, gives 137.
    if (WIFSIGNALED(t->status))
        return 128 + WTERMSIG(t->status);
    return -1;
}

void term_resize(TermRun* t, int rows, int columns)
{
    winsize ws = {};
    ws.ws_row = (unsigned short)rows;
    ws.ws_col = (unsigned short)columns;
    t->rows = rows;
    t->columns = columns;
    vterm_set_size(t->vt, rows, columns);
    // This makes the kernel send SIGWINCH to the terminal's foreground processes. The emulator
    // already has the new size when their redrawing is read.
    ioctl(t->master, TIOCSWINSZ, &ws);
}

void term_stop(TermRun* t)
{
    if (t->pid > 0 && !t->ended) {
        kill(t->pid, SIGKILL);
        waitpid(t->pid, &t->status, 0);
        t->ended = true;
    }
    if (t->master >= 0)
        close(t->master);
    // The cleared fields make a second call do nothing. The screen belongs to the emulator and
    // went with it.
    t->master = -1;
    if (t->vt)
        vterm_free(t->vt);
    t->vt = nullptr;
    t->screen = nullptr;
}

static VTermScreenCell cell_at(const TermRun* t, int row, int column)
{
    VTermScreenCell cell;
    memset(&cell, 0, sizeof cell);
    VTermPos pos = {row - 1, column - 1};
    vterm_screen_get_cell(t->screen, pos, &cell);
    return cell;
}

std::string term_text_at(const TermRun* t, int row, int column, int length)
{
    std::string s;
    for (int c = column; c < column + length && c <= t->columns; c++) {
        VTermScreenCell cell = cell_at(t, row, c);
        // Each cell gives exactly one character, a blank for an empty cell and ? for anything
        // beyond ASCII, so an index into the string is also a column offset.
        uint32_t ch = cell.chars[0];
        if (ch == 0)
            s += ' ';
        else if (ch < 0x80)
            s += (char)ch;
        else
            s += '?';
    }
    return s;
}

std::string term_row(const TermRun* t, int row)
{
    return term_text_at(t, row, 1, t->columns);
}

static int color_index(const VTermColor* c, bool fg)
{
    // The default colour is a flag beside the colour's type, so it is tested before the type is
    // looked at.
    if (fg ? VTERM_COLOR_IS_DEFAULT_FG(c) : VTERM_COLOR_IS_DEFAULT_BG(c))
        return -1;
    if (VTERM_COLOR_IS_INDEXED(c))
        return c->indexed.idx;
    return -2; // an RGB colour: the program never sets one
}

int term_fg(const TermRun* t, int row, int column)
{
    VTermScreenCell cell = cell_at(t, row, column);
    return color_index(&cell.fg, true);
}

int term_bg(const TermRun* t, int row, int column)
{
    VTermScreenCell cell = cell_at(t, row, column);
    return color_index(&cell.bg, false);
}

void term_cursor(const TermRun* t, int* row, int* column)
{
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(t->vt), &pos);
    *row = pos.row + 1;
    *column = pos.col + 1;
}

std::string term_dump(const TermRun* t)
{
    std::string s;
    for (int r = 1; r <= t->rows; r++) {
        char label[16];
        snprintf(label, sizeof label, "%2d|", r);
        s += label + term_row(t, r) + "|\n";
    }
    return s;
}

int dos_color(int dos_index)
{
    // DOS orders blue, green, cyan, red, magenta, brown, grey; ANSI red,
    // green, yellow, blue, magenta, cyan, white. Bright colours add 8 in both.
    static const int DOS_TO_ANSI[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    // The low three bits go through the table and the bright bit is carried over: DOS 9, bright
    // blue, becomes 4 + 8 = 12.
    return DOS_TO_ANSI[dos_index & 7] + (dos_index & 8);
}
