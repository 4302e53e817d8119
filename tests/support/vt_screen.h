// A program run in a pseudo-terminal, its screen kept by libvterm, so that
// tests read cells (text and colour) as a person sees them.
//
// Colours come back as libvterm reports them, in ANSI order; dos_color()
// turns the DOS palette index the program uses into that index.
#ifndef HLV_TESTS_VT_SCREEN_H
#define HLV_TESTS_VT_SCREEN_H

#include <string>
#include <vector>

struct VTerm;
struct VTermScreen;
struct TermRun;
void term_stop(TermRun* t);

// A run is stopped when it goes (term_stop before is harmless), so that it
// never outlives the site it runs in: declare it after its site.
struct TermRun {
    int master = -1;
    int pid = -1;
    int status = -1; // wait status once the program has ended
    bool ended = false;
    int rows = 25, columns = 80;
    VTerm* vt = nullptr;
    VTermScreen* screen = nullptr;
    std::string output; // every byte the program wrote to the terminal

    TermRun() = default;
    TermRun(const TermRun&) = delete;
    TermRun& operator=(const TermRun&) = delete;
    ~TermRun() { term_stop(this); }
};

struct TermOptions {
    std::vector<std::string> argv;
    // NAME=VALUE entries added to a small base (TERM=xterm, LANG, PATH,
    // HOME), replacing one of the same name; NAME alone removes it.
    std::vector<std::string> env;
    std::string cwd;
    int rows = 25, columns = 80;
};

// Starts the program; false if the pseudo-terminal or fork fails.
bool term_start(TermRun* t, const TermOptions& options);
// Sends keys as typed ("\r" is Enter, "\x03" Ctrl-C).
void term_type(TermRun* t, const std::string& keys);
// Reads what the program writes for up to ms milliseconds, or until it ends.
void term_pump(TermRun* t, int ms);
// Pumps until some row holds `text`; false after timeout_ms.
bool term_wait_text(TermRun* t, const std::string& text, int timeout_ms = 5000);
// Pumps until the program wrote nothing for quiet_ms (a screen is complete).
void term_settle(TermRun* t, int quiet_ms = 150, int timeout_ms = 5000);
// Pumps until the program ends; false after timeout_ms (then it is killed).
bool term_wait_exit(TermRun* t, int timeout_ms = 10000);
// Exit code (or 128 + signal) once ended.
int term_exit_code(const TermRun* t);
// Kills the program if it still runs, and frees the terminal.
void term_stop(TermRun* t);
// Makes the terminal rows x columns, as a user resizing the window: the
// emulated screen and the pseudo-terminal's size (the program gets
// SIGWINCH).
void term_resize(TermRun* t, int rows, int columns);

// Row and column count from 1, as on the DOS screen.
std::string term_row(const TermRun* t, int row);        // 80 characters, blanks kept
std::string term_text_at(const TermRun* t, int row, int column, int length);
int term_fg(const TermRun* t, int row, int column);     // ANSI index, -1 = default
int term_bg(const TermRun* t, int row, int column);     // ANSI index, -1 = default
void term_cursor(const TermRun* t, int* row, int* column);
std::string term_dump(const TermRun* t);                // the screen, for messages

// The ANSI index that libvterm reports for a DOS palette colour.
int dos_color(int dos_index);

#endif
