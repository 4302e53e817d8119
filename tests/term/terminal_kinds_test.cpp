// Terminals of other kinds, and a terminal that others used meanwhile: a
// whole install with TERM=dumb or unset (the plain transcript, no escape
// byte, the answers still read from the terminal), with NO_COLOR (no
// colour sequence, the same positions), and in a terminal of 80x24 (every
// screen as at 80x25); and the repaint of the dialog, cell for cell and
// the cursor, after SIGCONT and after a resize.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "screen_table.h"

namespace {

const char SCENERY_FILE[] = "NIGHT.SC1";

struct TerminalKind {
    const char* name;
    const char* env;   // NAME=VALUE, or NAME alone to unset it
    bool transcript;   // plain text, no escape byte at all
    bool colour;       // colour sequences are written
};

const TerminalKind TERMINAL_KINDS[] = {
    {"dumb", "TERM=dumb", true, false},
    {"no TERM", "TERM", true, false},
    {"NO_COLOR", "NO_COLOR=1", false, false},
    {"empty NO_COLOR", "NO_COLOR=", false, true},
};

void PrintTo(const TerminalKind& k, std::ostream* os) { *os << k.name; }

struct TerminalKinds : testing::TestWithParam<TerminalKind> {};

TEST_P(TerminalKinds, AWholeInstallReadsItsAnswersFromTheTerminal)
{
    const TerminalKind& k = GetParam();
    SimSite iw = make_installer_world({literal_entry(SCENERY_FILE, "lights")});
    TermRun t;
    ASSERT_TRUE(start_installer(&t, iw, {k.env}));
    ASSERT_TRUE(answer_at(&t, "Press <ENTER> to continue...", "\r")) << term_dump(&t);
    ASSERT_TRUE(answer_at(&t, "IMPORTANT!!!", "\r")) << term_dump(&t);
    ASSERT_TRUE(answer_at(&t, "Enter desired drive", "\r")) << term_dump(&t);
    ASSERT_TRUE(term_wait_text(&t, "Enter change")) << term_dump(&t);
    term_settle(&t);
    if (!k.transcript) {
        // The positions of the drawn screen.
        EXPECT_EQ(term_text_at(&t, 3, 39, 12), "INSTALLATION") << term_dump(&t);
        EXPECT_TRUE(cursor_at(&t, 14, 50));
    }
    term_type(&t, "\r");
    ASSERT_TRUE(answer_at(&t, "Do you want to start", "n\r")) << term_dump(&t);
    ASSERT_TRUE(term_wait_exit(&t)) << term_dump(&t);
    EXPECT_EQ(term_exit_code(&t), 0);
    EXPECT_EQ(read_file(iw.drive + "/FltSim5/scenery/" + SCENERY_FILE), "lights");

    if (k.transcript) {
        EXPECT_EQ(t.output.find('\x1b'), std::string::npos);
    }
    // Every SGR sequence (ESC [ digits and semicolons m) other than the
    // attribute reset holds a colour.
    bool coloured = false;
    for (size_t at = t.output.find("\x1b["); at != std::string::npos;
         at = t.output.find("\x1b[", at + 1)) {
        size_t end = t.output.find_first_not_of("0123456789;", at + 2);
        std::string codes = t.output.substr(at + 2, end - at - 2);
        if (end != std::string::npos && t.output[end] == 'm')
            coloured = coloured || (codes != "" && codes != "0");
    }
    EXPECT_EQ(coloured, k.colour);
    term_stop(&t);
}

INSTANTIATE_TEST_SUITE_P(Cases, TerminalKinds, testing::ValuesIn(TERMINAL_KINDS),
                         [](const testing::TestParamInfo<TerminalKind>& info) {
                             std::string n;
                             for (const char* c = info.param.name; *c; c++)
                                 if (isalnum((unsigned char)*c))
                                     n += *c;
                             return n;
                         });

// Every cell (text and colour) and the cursor.
struct Screen {
    std::vector<std::string> rows;
    std::vector<int> colors;
    int cursor_row = 0, cursor_column = 0;
    bool operator==(const Screen&) const = default;
};

// The first `rows` rows.
Screen screen_of(const TermRun* t, int rows = 25)
{
    Screen s;
    for (int row = 1; row <= rows; row++) {
        s.rows.push_back(term_row(t, row));
        for (int column = 1; column <= 80; column++)
            s.colors.push_back(term_text_at(t, row, column, 1) == " " ? 0 : term_fg(t, row, column));
    }
    term_cursor(t, &s.cursor_row, &s.cursor_column);
    return s;
}

// What a shell writes while the installer is stopped or the window small.
void scribble(TermRun* t)
{
    const char shell[] = "\x1b[r\x1b[0m\x1b[2J\x1b[5;1H[1]+  Stopped   hlvinstl\r\n$ fg\r\n";
    vterm_input_write(t->vt, shell, sizeof shell - 1);
}

TEST(Repaint, TheDialogComesBackCellForCell)
{
    SimSite iw = make_installer_world({});
    TermRun t;
    ASSERT_TRUE(start_installer(&t, iw));
    ASSERT_TRUE(answer_at(&t, "Press <ENTER> to continue...", "\r"));
    ASSERT_TRUE(answer_at(&t, "IMPORTANT!!!", "\r"));
    ASSERT_TRUE(answer_at(&t, "Enter desired drive", "\r"));
    ASSERT_TRUE(term_wait_text(&t, "Enter change")) << term_dump(&t);
    term_settle(&t);
    const Screen dialog = screen_of(&t);

    struct Step {
        const char* name;
        std::function<void()> disturb, restore;
    };
    const Step steps[] = {
        {"stopped and continued", [&] { kill(t.pid, SIGSTOP); }, [&] { kill(t.pid, SIGCONT); }},
        {"made smaller and larger", [&] { term_resize(&t, 23, 80); }, [&] { term_resize(&t, 25, 80); }},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.disturb();
        term_settle(&t);
        scribble(&t);
        ASSERT_NE(screen_of(&t), dialog);
        s.restore();
        EXPECT_TRUE(wait_until(&t, [&] { return screen_of(&t) == dialog; })) << term_dump(&t);
    }
    // A typed answer shows where it belongs.
    term_type(&t, "abc");
    EXPECT_TRUE(wait_until(&t, [&] { return term_text_at(&t, 14, 50, 3) == "abc"; }))
        << term_dump(&t);
    term_stop(&t);
}

// A whole install in a terminal of `rows` rows: rows 1 to 24 and the
// cursor at each wait (the two screens, the two questions, the launch
// question), Enter typed at each and n at the last; row 25, where there is
// one, stays blank.
std::vector<Screen> install_screens(int rows)
{
    SimSite iw = make_installer_world({literal_entry(SCENERY_FILE, "lights")});
    TermRun t;
    std::vector<Screen> screens;
    EXPECT_TRUE(start_installer(&t, iw, {}, rows));
    for (const char* wait : {"Press <ENTER> to continue...", "IMPORTANT!!!", "Enter desired drive",
                             "Enter change", "Do you want to start"}) {
        if (!term_wait_text(&t, wait)) {
            ADD_FAILURE() << rows << " rows: no \"" << wait << "\"\n" << term_dump(&t);
            return screens;
        }
        term_settle(&t);
        screens.push_back(screen_of(&t, 24));
        if (rows > 24) {
            EXPECT_EQ(term_row(&t, 25), std::string(80, ' ')) << wait;
        }
        term_type(&t, screens.size() < 5 ? "\r" : "n\r");
    }
    EXPECT_TRUE(term_wait_exit(&t)) << term_dump(&t);
    EXPECT_EQ(term_exit_code(&t), 0);
    EXPECT_EQ(read_file(iw.drive + "/FltSim5/scenery/" + SCENERY_FILE), "lights");
    // No window-size request (ESC [ 8 ; rows ; columns t) was sent.
    for (size_t at = t.output.find("\x1b[8;"); at != std::string::npos;
         at = t.output.find("\x1b[8;", at + 1)) {
        size_t end = t.output.find_first_not_of("0123456789;", at + 4);
        EXPECT_FALSE(end != std::string::npos && t.output[end] == 't') << "asked to grow";
    }
    return screens;
}

TEST(SmallestTerminal, AWholeInstallAt80x24ShowsEveryScreenAsAt80x25)
{
    const std::vector<Screen> at_25 = install_screens(25);
    const std::vector<Screen> at_24 = install_screens(24);
    ASSERT_EQ(at_25.size(), 5u);
    ASSERT_EQ(at_24.size(), 5u);
    for (size_t i = 0; i < at_25.size(); i++) {
        EXPECT_EQ(at_24[i].rows, at_25[i].rows) << "screen " << i + 1;
        EXPECT_EQ(at_24[i], at_25[i]) << "screen " << i + 1;
    }
}

} // namespace
