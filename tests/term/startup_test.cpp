// Start-up in a real terminal: the missing installer file's message at the
// top-left corner in its two colours, and the refusal of a terminal smaller
// than 80 columns by 25 rows before anything is drawn.
#include <gtest/gtest.h>

#include <unistd.h>

#include "screen_table.h"
#include "test_text.h"

namespace {

TEST(Startup, MissingInstallerFileIsShownAtTheTopLeftInRedAndWhite)
{
    SimSite iw = make_installer_world({});
    ASSERT_EQ(unlink((iw.cwd + "/" + INSTALLER_FILE).c_str()), 0);
    TermRun t;
    ASSERT_TRUE(start_installer(&t, iw));
    ASSERT_TRUE(term_wait_exit(&t));
    EXPECT_EQ(term_exit_code(&t), 1);
    // The message has no line end and nothing is cleared around it.
    const std::string missing = std::string(INSTALLER_FILE) + ": No such file or directory";
    EXPECT_TRUE(screen_shows(&t, {{1, 1, 12, "Error opening "}, {1, 15, 15, missing.c_str()}},
                             1, 24))
        << term_dump(&t);
    term_stop(&t);
}

struct SmallTerminal {
    const char* name;
    int rows, columns;
    const char* request; // the window-size request, at least 25 rows by 80 columns
};

const SmallTerminal SMALL_TERMINALS[] = {
    {"79 columns", 25, 79, "\x1b[8;25;80t"},
    {"24 rows", 24, 80, "\x1b[8;25;80t"},
    {"both", 20, 60, "\x1b[8;25;80t"},
    {"24 rows but wide", 24, 120, "\x1b[8;25;120t"},
};

class StartupSmall : public ::testing::TestWithParam<SmallTerminal> {};

TEST_P(StartupSmall, IsRefusedInOneLineBeforeAnythingIsDrawn)
{
    const SmallTerminal& c = GetParam();
    SimSite iw = make_installer_world({});
    TermRun t;
    ASSERT_TRUE(start_installer(&t, iw, {}, c.rows, c.columns));
    ASSERT_TRUE(term_wait_exit(&t));
    EXPECT_EQ(term_exit_code(&t), 1);
    // The rows one after the other, so that a line wrapped by a narrow
    // terminal reads whole.
    std::string all;
    for (int row = 1; row <= c.rows; row++)
        all += term_text_at(&t, row, 1, c.columns);
    // The terminal was asked to grow, did not, and the refusal says what
    // it has and how to get there.
    EXPECT_NE(t.output.find(c.request), std::string::npos) << t.output;
    const std::string has = "this one has " + std::to_string(c.columns) + " columns and " +
                            std::to_string(c.rows) + " rows. Make the window larger, or run "
                                                     "for example: resize -s 25 80";
    EXPECT_NE(all.find("needs a terminal of at least 80 columns and 25 rows; " + has),
              std::string::npos)
        << all;
    // No screen was drawn: neither the welcome screen nor a colour.
    EXPECT_EQ(all.find("Halvorn"), std::string::npos) << all;
    EXPECT_EQ(t.output.find("\x1b[2J"), std::string::npos);
    term_stop(&t);
}

// A terminal of 80x24 that grows when asked: the installer goes on to its
// first screen. One of 80x25 is never asked.
TEST(Startup, ATerminalThatGrowsWhenAskedIsUsed)
{
    SimSite iw = make_installer_world({});
    TermRun t;
    ASSERT_TRUE(start_installer(&t, iw, {}, 24));
    const std::string request = "\x1b[8;25;80t";
    for (int i = 0; i < 250 && t.output.find(request) == std::string::npos && !t.ended; i++)
        term_pump(&t, 20);
    ASSERT_NE(t.output.find(request), std::string::npos) << t.output;
    term_resize(&t, 25, 80);
    EXPECT_TRUE(term_wait_text(&t, "Press <ENTER> to continue...")) << term_dump(&t);
    EXPECT_FALSE(t.ended);
    term_stop(&t);

    TermRun big;
    ASSERT_TRUE(start_installer(&big, iw));
    EXPECT_TRUE(term_wait_text(&big, "Press <ENTER> to continue...")) << term_dump(&big);
    EXPECT_EQ(big.output.find("\x1b[8;"), std::string::npos);
    term_stop(&big);
}

// The refusal is a message, not output: with standard output in a file it
// still shows on the terminal and the file stays empty.
TEST(Startup, SmallTerminalRefusalGoesToStandardError)
{
    SimSite iw = make_installer_world({});
    TermRun t;
    TermOptions o;
    o.argv = {"/bin/sh", "-c", "exec \"$0\" -L > list.txt", built("hlvinstl")};
    o.env = {"WINEPREFIX=" + iw.world.prefix};
    o.cwd = iw.cwd;
    o.rows = 24;
    ASSERT_TRUE(term_start(&t, o));
    ASSERT_TRUE(term_wait_exit(&t));
    EXPECT_EQ(term_exit_code(&t), 1);
    EXPECT_NE(t.output.find("needs a terminal of at least 80 columns and 25 rows"),
              std::string::npos) << t.output;
    EXPECT_TRUE(file_exists(iw.cwd + "/list.txt"));
    EXPECT_EQ(read_file(iw.cwd + "/list.txt"), "");
    term_stop(&t);
}

INSTANTIATE_TEST_SUITE_P(Cases, StartupSmall, ::testing::ValuesIn(SMALL_TERMINALS),
                         case_name<SmallTerminal>);

} // namespace
