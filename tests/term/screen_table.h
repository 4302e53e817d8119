// Shared by the terminal tests of the screens and the target dialog:
// expected screens kept as data (row, column, DOS colour, text), compared
// cell by cell with what the pseudo-terminal shows; a replay of everything
// the program wrote, for screens that stood only for a moment; and a
// throwaway world with an installer file, run in an 80x25 terminal.
#ifndef HLV_TESTS_SCREEN_TABLE_H
#define HLV_TESTS_SCREEN_TABLE_H

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <vterm.h>
}

#include "container/container.h"
#include "fixtures.h"
#include "vt_screen.h"
#include "world.h"

enum { ANY_COLOR = -1 };

// One text as a person sees it: from row, column, in a DOS palette colour
// (ANY_COLOR: not compared, as for the terminal's echo of typed keys).
struct ShownText {
    int row;
    int column;
    int color;
    const char* text;
};

// Every text stands at its place in its colour, and every other cell of
// rows first_row to last_row is blank.
inline testing::AssertionResult screen_shows(const TermRun* t, const std::vector<ShownText>& texts,
                                             int first_row = 1, int last_row = 25)
{
    std::vector<std::string> covered(26, std::string(81, ' '));
    std::string faults;
    for (const ShownText& s : texts) {
        std::string want = s.text;
        std::string got = term_text_at(t, s.row, s.column, (int)want.size());
        if (got != want)
            faults += "row " + std::to_string(s.row) + ", column " + std::to_string(s.column) +
                      ": wanted \"" + want + "\", shown \"" + got + "\"\n";
        for (size_t i = 0; i < want.size(); i++) {
            int column = s.column + (int)i;
            covered[s.row][column] = 'x';
            int fg = term_fg(t, s.row, column);
            if (s.color != ANY_COLOR && fg != dos_color(s.color)) {
                faults += "row " + std::to_string(s.row) + ", column " + std::to_string(column) +
                          ": colour " + std::to_string(fg) + ", wanted DOS " +
                          std::to_string(s.color) + " (" + std::to_string(dos_color(s.color)) +
                          ")\n";
                break;
            }
        }
    }
    for (int row = first_row; row <= last_row; row++)
        for (int column = 1; column <= 80; column++)
            if (covered[row][column] == ' ' && term_text_at(t, row, column, 1) != " ") {
                faults += "row " + std::to_string(row) + ", column " + std::to_string(column) +
                          ": \"" + term_text_at(t, row, column, 1) + "\" where nothing belongs\n";
                break;
            }
    if (faults.empty())
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << faults << term_dump(t);
}

inline testing::AssertionResult cursor_at(const TermRun* t, int row, int column)
{
    int r = 0, c = 0;
    term_cursor(t, &r, &c);
    if (r == row && c == column)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "cursor at row " << r << ", column " << c
                                       << ", wanted row " << row << ", column " << column;
}

// Pumps the terminal until `shown` holds or the program has ended; a guard
// of timeout_ms keeps a broken program from hanging the test.
inline bool wait_until(TermRun* t, const std::function<bool()>& shown, int timeout_ms = 5000)
{
    for (int waited = 0; waited < timeout_ms; waited += 20) {
        if (shown())
            return true;
        if (t->ended)
            return false;
        term_pump(t, 20);
    }
    return shown();
}

// Replays everything the program wrote (the echo of typed keys included)
// into a fresh 80x25 screen and reports whether `text` stood at its place
// in its colour at some moment: the last state of the dialog lasts only
// until the next screen clears it.
inline bool ever_shown(const TermRun* t, const ShownText& text)
{
    VTerm* vt = vterm_new(25, 80);
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    std::string want = text.text;
    bool seen = false;
    for (size_t at = 0; at < t->output.size() && !seen; at++) {
        vterm_input_write(vt, t->output.data() + at, 1);
        seen = true;
        for (size_t i = 0; i < want.size() && seen; i++) {
            VTermScreenCell cell;
            VTermPos pos = {text.row - 1, text.column - 1 + (int)i};
            vterm_screen_get_cell(screen, pos, &cell);
            uint32_t ch = cell.chars[0] ? cell.chars[0] : ' ';
            seen = ch == (unsigned char)want[i] && VTERM_COLOR_IS_INDEXED(&cell.fg) &&
                   cell.fg.indexed.idx == dos_color(text.color);
        }
    }
    vterm_free(vt);
    return seen;
}

// The simulator's scenery and situatio directories below `host_top`.
inline void make_simulator(const std::string& host_top)
{
    make_dirs(host_top + "/scenery");
    make_dirs(host_top + "/situatio");
}

// installer_site with the installer file of `entries`.
inline SimSite make_installer_world(const std::vector<FixtureEntry>& entries, bool map_c = true,
                                    bool with_simulator = true)
{
    return installer_site(installer_file(entries), {.map_c = map_c, .with_simulator = with_simulator});
}

// Starts the installer in the world with its WINEPREFIX, then the entries
// of `env` ("NAME=value" sets, "NAME" unsets: they win, as in run_program),
// in a terminal of rows x columns.
inline bool start_installer(TermRun* t, const SimSite& iw,
                            const std::vector<std::string>& env = {}, int rows = 25,
                            int columns = 80)
{
    TermOptions o;
    o.argv = {built("hlvinstl")};
    o.env = {"WINEPREFIX=" + iw.world.prefix};
    o.env.insert(o.env.end(), env.begin(), env.end());
    o.cwd = iw.cwd;
    o.rows = rows;
    o.columns = columns;
    return term_start(t, o);
}

// Reads the program's output until it stops (SIGSTOP; true) or ends, for
// at most `timeout_ms`.
inline bool term_wait_stopped(TermRun* t, int timeout_ms = 60000)
{
    for (int waited = 0; waited < timeout_ms && !t->ended; waited++) {
        int status = 0;
        ChildState state = child_state(t->pid, &status);
        if (state == CHILD_STOPPED)
            return true;
        if (state == CHILD_ENDED) {
            t->ended = true;
            t->status = status;
            return false;
        }
        term_pump(t, 1);
    }
    return false;
}

// Waits until `text` is on the screen and the program has gone quiet, then
// types `keys`.
inline bool answer_at(TermRun* t, const std::string& text, const std::string& keys)
{
    if (!term_wait_text(t, text))
        return false;
    term_settle(t);
    term_type(t, keys);
    return true;
}

// Enter at the welcome and requirements screens and at both questions of
// the dialog, each typed once its text is shown; false at the first that
// did not come.
inline bool answer_defaults(TermRun* t)
{
    return answer_at(t, "Press <ENTER> to continue...", "\r") &&
           answer_at(t, "IMPORTANT!!!", "\r") && answer_at(t, "Enter desired drive", "\r") &&
           answer_at(t, "Enter change or press ENTER", "\r");
}

#endif
