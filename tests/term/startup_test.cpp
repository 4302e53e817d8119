// Start-up in a real terminal: the missing installer file's message at the
// top-left corner in its two colours, the refusal of a terminal smaller
// than 80 columns by 24 rows before anything is drawn, and every message
// of start-up still on the screen once a shell has written its next line.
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
    const char* request; // the window-size request, at least 24 rows by 80 columns
};

const SmallTerminal SMALL_TERMINALS[] = {
    {"79 columns", 25, 79, "\x1b[8;25;80t"},
    {"23 rows", 23, 80, "\x1b[8;24;80t"},
    {"both", 20, 60, "\x1b[8;24;80t"},
    {"23 rows but wide", 23, 120, "\x1b[8;24;120t"},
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
                            std::to_string(c.rows) +
                            " rows. Make the window larger (or its font smaller) and start the "
                            "installer again.";
    EXPECT_NE(all.find("needs a terminal of at least 80 columns and 24 rows; " + has),
              std::string::npos)
        << all;
    // Nothing that does not work is suggested.
    EXPECT_EQ(all.find("resize"), std::string::npos) << all;
    // No screen was drawn: neither the welcome screen nor a colour.
    EXPECT_EQ(all.find("Halvorn"), std::string::npos) << all;
    EXPECT_EQ(t.output.find("\x1b[2J"), std::string::npos);
    term_stop(&t);
}

// A terminal of 80x23 that grows to 80x24 when asked: the installer goes
// on to its first screen. One of 80x24 or 80x25 is never asked.
TEST(Startup, ATerminalThatGrowsWhenAskedIsUsed)
{
    SimSite iw = make_installer_world({});
    TermRun t;
    ASSERT_TRUE(start_installer(&t, iw, {}, 23));
    const std::string request = "\x1b[8;24;80t";
    for (int i = 0; i < 250 && t.output.find(request) == std::string::npos && !t.ended; i++)
        term_pump(&t, 20);
    ASSERT_NE(t.output.find(request), std::string::npos) << t.output;
    term_resize(&t, 24, 80);
    EXPECT_TRUE(term_wait_text(&t, "Press <ENTER> to continue...")) << term_dump(&t);
    EXPECT_FALSE(t.ended);
    term_stop(&t);

    for (int rows : {24, 25}) {
        TermRun big;
        ASSERT_TRUE(start_installer(&big, iw, {}, rows));
        EXPECT_TRUE(term_wait_text(&big, "Press <ENTER> to continue...")) << term_dump(&big);
        EXPECT_EQ(big.output.find("\x1b[8;"), std::string::npos) << rows << " rows";
        term_stop(&big);
    }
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
    o.rows = 23;
    ASSERT_TRUE(term_start(&t, o));
    ASSERT_TRUE(term_wait_exit(&t));
    EXPECT_EQ(term_exit_code(&t), 1);
    EXPECT_NE(t.output.find("needs a terminal of at least 80 columns and 24 rows"),
              std::string::npos) << t.output;
    EXPECT_TRUE(file_exists(iw.cwd + "/list.txt"));
    EXPECT_EQ(read_file(iw.cwd + "/list.txt"), "");
    term_stop(&t);
}

INSTANTIATE_TEST_SUITE_P(Cases, StartupSmall, ::testing::ValuesIn(SMALL_TERMINALS),
                         case_name<SmallTerminal>);

// The first row at or below `from` that holds `text`, 0 when none does.
int row_holding(const TermRun* t, const std::string& text, int from)
{
    for (int row = from; row <= t->rows; row++)
        if (contains(term_text_at(t, row, 1, t->columns), text))
            return row;
    return 0;
}

struct EndMessage {
    const char* name;
    const char* file; // the installer file's bytes: "" none, else "sound" or "cut"
    int rows;
    const char* message;
};

const EndMessage END_MESSAGES[] = {
    {"missing file", "", 25, "Error opening HLVinstl.exe: No such file or directory"},
    {"damaged file", "cut", 25, "HLVinstl.exe is damaged: entry 2"},
    {"small terminal", "sound", 20, "needs a terminal of at least 80 columns and 24 rows"},
};

class StartupEnd : public ::testing::TestWithParam<EndMessage> {};

// Run from a shell between two lines of its own: the message stands below
// the first and the shell's next line below the message, in a terminal of
// 25 rows and in a small one alike.
TEST_P(StartupEnd, TheMessageStaysOnTheScreenBelowWhatWasThere)
{
    const EndMessage& c = GetParam();
    std::string file = installer_file({literal_entry("HLVFORM.DAT", "an order form")});
    if (std::string(c.file) == "cut")
        file.resize(file.size() - 10);
    SimSite iw = installer_site(file);
    if (!*c.file) {
        ASSERT_EQ(unlink((iw.cwd + "/" + INSTALLER_FILE).c_str()), 0);
    }
    TermRun t;
    TermOptions o;
    o.argv = {"/bin/sh", "-c", "echo before; \"$0\"; echo status=$?", built("hlvinstl")};
    o.env = {"WINEPREFIX=" + iw.world.prefix};
    o.cwd = iw.cwd;
    o.rows = c.rows;
    ASSERT_TRUE(term_start(&t, o));
    ASSERT_TRUE(term_wait_exit(&t));
    EXPECT_EQ(term_exit_code(&t), 0);
    int before = row_holding(&t, "before", 1);
    int message = row_holding(&t, c.message, before + 1);
    int status = row_holding(&t, "status=1", message + 1);
    EXPECT_EQ(before, 1) << term_dump(&t);
    EXPECT_GT(message, before) << term_dump(&t);
    EXPECT_GT(status, message) << term_dump(&t);
    term_stop(&t);
}

INSTANTIATE_TEST_SUITE_P(Cases, StartupEnd, ::testing::ValuesIn(END_MESSAGES),
                         case_name<EndMessage>);

} // namespace
