// The console and standard output, through console_driver: scripts of
// console calls run in a pseudo-terminal whose screen libvterm keeps, and
// with pipes, where the console writes its plain-text transcript.
//
// A terminal script ends at a read, so that the screen and the cursor are
// checked while the program waits; the driver is known to wait once
// /proc/<pid>/syscall shows it in read(2) on descriptor 0.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>
#include <time.h>

#include <string>
#include <vector>

#include "test_text.h"
#include "vt_screen.h"
#include "world.h"

extern "C" {
#include <vterm.h>
}

using Script = std::vector<std::string>;

// These two sit on either side of the right margin: from column 1, X80 fills an 80-column row and
// carries the position to the next row, while X79 leaves it on column 80 of the same row. They
// must stay above SCREEN_CASES, which copies them while the file's static objects are initialised
// in order.
static const std::string X80(80, 'X');
static const std::string X79(79, 'X');

static long now_ms()
{
    // The monotonic clock keeps a deadline right even when the system time is set during a test.
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

static bool start_driver(TermRun* t, const Script& script, int rows = 25, int columns = 80)
{
    TermOptions o;
    o.argv.push_back(built("console_driver"));
    // Each word of the script stays an argument of its own, so a text may hold blanks, line feeds
    // and control characters without any quoting.
    o.argv.insert(o.argv.end(), script.begin(), script.end());
    o.rows = rows;
    o.columns = columns;
    return term_start(t, o);
}

// Pumps until the driver is blocked reading standard input, then takes
// what it wrote before.
static bool wait_for_read(TermRun* t)
{
    std::string path = "/proc/" + std::to_string(t->pid) + "/syscall";
    // The line in /proc begins with the system call number and then the arguments in hexadecimal;
    // where read is call 0, the prefix is "0 0x0 ". The blank at the end closes the descriptor,
    // and a process that is not blocked shows "running" instead, which does not match.
    std::string reading = std::to_string(SYS_read) + " 0x0 ";
    long end = now_ms() + 5000;
    while (now_ms() < end && !t->ended) {
        if (read_file(path).rfind(reading, 0) == 0) {
            // The driver may have reached its read before its last output was taken from the
            // pseudo-terminal, so that output is collected before the caller looks at the screen.
            term_settle(t, 50);
            return true;
        }
        // Pumping on every round also keeps the pseudo-terminal from filling up; a driver blocked
        // in a write would never get to its read.
        term_pump(t, 5);
    }
    // False means either that five seconds passed or that the program ended first, which is why
    // callers print the screen dump.
    return false;
}

// After the program has ended: the cursor stands in column 1 of
// `cursor_row`, the line below the last row written; a line feed on row 25
// scrolls the whole screen only when no scroll region is left, and a
// character written now has the default colours only when the attributes
// were reset. `row` holds `marker` before the line feed.
static void expect_terminal_reset(TermRun* t, int cursor_row, int row, const std::string& marker)
{
    int r, c;
    term_cursor(t, &r, &c);
    EXPECT_EQ(r, cursor_row);
    EXPECT_EQ(c, 1);
    // This must hold before the line feed, or finding the marker one row higher would not prove a
    // scroll. A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(term_text_at(t, row, 1, (int)marker.size()), marker) << term_dump(t);
    // The program is gone, so the bytes go straight into the emulated screen, playing the part of
    // whatever writes to the terminal next.
    vterm_input_write(t->vt, "\033[25;1H\n*", 10);
    EXPECT_EQ(term_text_at(t, row - 1, 1, (int)marker.size()), marker) << term_dump(t);
    EXPECT_EQ(term_text_at(t, 25, 1, 1), "*");
    EXPECT_EQ(term_fg(t, 25, 1), -1);
    EXPECT_EQ(term_bg(t, 25, 1), -1);
}

// Rows and columns count from 1. The length of the text decides how many cells are compared, so
// trailing blanks are a check too: "N " also demands that the cell after N is empty.
struct Cells {
    int row, column;
    std::string text;
};

// The cursor is the one seen while the driver waits in its final read. The size has defaults, so a
// case names it only when it needs another terminal.
struct ScreenCase {
    const char* name;
    Script script;
    std::vector<Cells> expected;
    int cursor_row, cursor_column;
    int rows = 25, columns = 80;
};

// Row 25 is written while the window is still the whole screen, once the
// screen is drawn.
static Script with_rows_1_2_25(Script rest)
{
    // This leaves a pattern that tells the kinds of scrolling apart. After one scroll of the
    // window SECOND stands on row 1 and ROW25 is still on row 25; a scroll of the whole screen
    // would move ROW25 as well.
    Script s = {"clear", "at", "25", "1", "text", "ROW25", "window", "1", "1", "24", "80",
                "at", "1",  "1", "text", "TOP",   "at",     "2", "1", "text", "SECOND"};
    s.insert(s.end(), rest.begin(), rest.end());
    return s;
}

// Some positions worked out: "abcde" from column 78 puts abc in columns 78 to 80 and de on the
// next row, leaving the cursor in column 3. The control character text is 11 bytes, each taking
// one cell, with both bytes of the two-byte character shown as "?", so the cursor ends in column
// 12. In "consoleNUT", OUT begins in column 8, where the console's own position still is, so N
// replaces the O and the cursor ends in column 9.
static const ScreenCase SCREEN_CASES[] = {
    {"eighty characters on row 24 scroll rows 1 to 24",
     with_rows_1_2_25({"at", "24", "1", "text", X80}),
     {{1, 1, "SECOND"}, {23, 1, X80}, {24, 1, std::string(80, ' ')}, {25, 1, "ROW25"}}, 24, 1},
    {"seventy-nine characters on row 24 do not scroll",
     with_rows_1_2_25({"at", "24", "1", "text", X79}),
     {{1, 1, "TOP"}, {2, 1, "SECOND"}, {24, 1, X79 + " "}, {25, 1, "ROW25"}}, 24, 80},
    {"a line feed on row 24 scrolls at once",
     with_rows_1_2_25({"at", "24", "1", "text", "end\n"}),
     {{1, 1, "SECOND"}, {23, 1, "end"}, {25, 1, "ROW25"}}, 24, 1},
    {"two line feeds leave the position two rows down in column 1",
     {"window", "1", "1", "24", "80", "at", "5", "34", "text", "SHAREWARE\n\n"},
     {{5, 34, "SHAREWARE"}}, 7, 1},
    {"the next text lands where two line feeds left the position",
     {"window", "1", "1", "24", "80", "at", "5", "34", "text", "SHAREWARE\n\n", "text", "N"},
     {{5, 34, "SHAREWARE"}, {6, 1, " "}, {7, 1, "N "}}, 7, 2},
    {"output after setting the window begins at row 1, column 1",
     {"at", "12", "40", "text", "before", "window", "1", "1", "24", "80", "text", "FIRST"},
     {{1, 1, "FIRST"}, {12, 40, "before"}}, 1, 6},
    {"a carriage return goes to column 1 of the same row",
     {"window", "1", "1", "24", "80", "at", "3", "5", "text", "ab\ncd\rX"},
     {{3, 5, "ab"}, {4, 1, "Xd"}}, 4, 2},
    {"text reaching column 80 goes on in column 1 of the next row",
     {"window", "1", "1", "24", "80", "at", "10", "78", "text", "abcde"},
     {{10, 78, "abc"}, {11, 1, "de"}}, 11, 3},
    {"control characters are shown, never sent",
     {"window", "1", "1", "24", "80", "at", "1", "1", "text", "TOP", "at", "2", "1", "text",
      "a\x1b[2J\x07\tb\x7f\xc3\xa9"},
     {{1, 1, "TOP"}, {2, 1, "a?[2J??b??? "}}, 2, 12},
    {"clear_screen blanks all 25 rows and homes the position in the window",
     {"at", "25", "1", "text", "ROW25", "at", "3", "3", "text", "junk", "window", "2", "1",
      "24", "80", "at", "5", "5", "clear"},
     {{3, 1, "    "}, {25, 1, "     "}}, 2, 1},
    {"standard output goes where the text ended",
     {"window", "1", "1", "24", "80", "at", "3", "1", "text", "console", "print", "OUT",
      "print", "+"},
     {{3, 1, "consoleOUT+"}}, 3, 12},
    {"the text position stays where the console left it",
     {"window", "1", "1", "24", "80", "at", "3", "1", "text", "console", "print", "OUT", "text",
      "N"},
     {{3, 1, "consoleNUT"}}, 3, 9},
    {"standard output ignores the window, also after a scroll",
     with_rows_1_2_25({"at", "24", "1", "text", X80, "at", "24", "1", "text", "prompt", "print",
                       "\n"}),
     {{1, 1, "SECOND"}, {24, 1, "prompt"}, {25, 1, "ROW25"}}, 25, 1},
    {"a larger terminal is used from its top-left corner",
     with_rows_1_2_25({"at", "24", "1", "text", X80 + "Y"}),
     {{1, 1, "SECOND"}, {23, 1, X80 + " "}, {24, 1, "Y "}, {25, 1, "ROW25"}}, 24, 2, 30, 100},
};

// GoogleTest finds this function by the argument's type and uses it in failure messages; without
// it a case would be printed as raw bytes.
static void PrintTo(const ScreenCase& c, std::ostream* os)
{
    *os << c.name;
}

class ConsoleScreen : public testing::TestWithParam<ScreenCase> {};

TEST_P(ConsoleScreen, CellsAndCursor)
{
    const ScreenCase& c = GetParam();
    // Cells are kept once the screen is drawn: before it, texts are plain
    // lines (see PlainLines below).
    Script script = {"clear"};
    script.insert(script.end(), c.script.begin(), c.script.end());
    // Enter is the only key this read will get, so a capacity of 2 is enough.
    script.insert(script.end(), {"read", "2"});
    TermRun t;
    ASSERT_TRUE(start_driver(&t, script, c.rows, c.columns));
    ASSERT_TRUE(wait_for_read(&t)) << term_dump(&t);
    for (const Cells& cells : c.expected)
        EXPECT_EQ(term_text_at(&t, cells.row, cells.column, (int)cells.text.size()), cells.text)
            << "row " << cells.row << ", column " << cells.column << "\n"
            << term_dump(&t);
    int row, column;
    // The cursor has to be taken before Enter is typed, because the echoed line end moves it.
    term_cursor(&t, &row, &column);
    EXPECT_EQ(row, c.cursor_row);
    EXPECT_EQ(column, c.cursor_column);
    term_type(&t, "\r");
    EXPECT_TRUE(term_wait_exit(&t));
    EXPECT_EQ(term_exit_code(&t), 0);
    term_stop(&t);
}

INSTANTIATE_TEST_SUITE_P(Script, ConsoleScreen, testing::ValuesIn(SCREEN_CASES),
                         case_name<ScreenCase>);

TEST(ConsoleTerminal, SixColoursOnBlackAndStandardOutputInGrey)
{
    // The colour at index i is drawn in column i + 1: colour 2 in column 1, colour 15 in column 6.
    // The "o" from standard output then falls in column 7, right after a colour 15 cell, so grey
    // there cannot be left over from the console.
    const int colors[] = {2, 10, 11, 12, 14, 15};
    Script script = {"window", "1", "1", "24", "80", "color", "12", "clear", "at", "4", "1"};
    for (int color : colors)
        script.insert(script.end(), {"color", std::to_string(color), "text", "#"});
    script.insert(script.end(), {"print", "o", "read", "2"});
    TermRun t;
    ASSERT_TRUE(start_driver(&t, script));
    ASSERT_TRUE(wait_for_read(&t)) << term_dump(&t);
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(term_fg(&t, 4, 1 + i), dos_color(colors[i])) << "DOS colour " << colors[i];
        EXPECT_EQ(term_bg(&t, 4, 1 + i), 0) << "DOS colour " << colors[i];
    }
    EXPECT_EQ(term_text_at(&t, 4, 7, 1), "o");
    EXPECT_EQ(term_fg(&t, 4, 7), dos_color(7)) << "standard output ignores the console colour";
    EXPECT_EQ(term_bg(&t, 4, 7), 0);
    // The cleared screen is black, row 25 included.
    EXPECT_EQ(term_bg(&t, 1, 1), 0);
    // This corner lies outside the window of rows 1 to 24, so clearing must not stop at the
    // window.
    EXPECT_EQ(term_bg(&t, 25, 80), 0);
    term_stop(&t);
}

TEST(ConsoleTerminal, TypedEchoMovesOnlyTheCursorAndLongLinesAreCut)
{
    TermRun t;
    ASSERT_TRUE(start_driver(&t, {"window", "1", "1", "24", "80", "clear", "at", "20", "10",
                                  "text", "Drive: ", "read", "4", "text", "N", "read", "10"}));
    ASSERT_TRUE(wait_for_read(&t)) << term_dump(&t);
    int row, column;
    term_cursor(&t, &row, &column);
    EXPECT_EQ(row, 20);
    // The prompt starts in column 10 and has 7 characters, so the answer begins in column 17.
    EXPECT_EQ(column, 17);
    term_type(&t, "abcdef\r");
    ASSERT_TRUE(wait_for_read(&t)) << term_dump(&t);
    // The answer was cut to capacity - 1 and so was its echo; standard
    // output showed it on the row the echo's line end reached; the next
    // text landed on the answer.
    EXPECT_EQ(term_text_at(&t, 21, 1, 10), "read=[abc]") << term_dump(&t);
    // The echo did not move the text position, so N replaces the "a" in column 17. The three
    // blanks at the end are where "def" would stand if the echo had not been cut.
    EXPECT_EQ(term_text_at(&t, 20, 10, 13), "Drive: Nbc   ") << term_dump(&t);
    term_type(&t, "\r"); // Enter alone
    ASSERT_TRUE(term_wait_exit(&t));
    // The raw output is searched, not the screen, so the line end appears as the terminal received
    // it, with a carriage return.
    EXPECT_NE(t.output.find("read=[]\r\n"), std::string::npos);
    EXPECT_EQ(term_exit_code(&t), 0);
    term_stop(&t);
}

TEST(ConsoleTerminal, CtrlCAtAReadResetsTheTerminalAndDiesBySigint)
{
    TermRun t;
    // Colour 14 is still set at the read, so there are attributes to reset, and the "print" after
    // the read would betray a program that carried on.
    ASSERT_TRUE(start_driver(&t, {"window", "1", "1", "24", "80", "clear", "at", "3", "1",
                                  "color", "14", "text", "Question:", "read", "10", "print",
                                  "not reached"}));
    ASSERT_TRUE(wait_for_read(&t)) << term_dump(&t);
    term_type(&t, "\x03");
    ASSERT_TRUE(term_wait_exit(&t));
    // A death by signal is reported as a shell does it: 128 + 2 = 130 for SIGINT.
    EXPECT_EQ(term_exit_code(&t), 128 + SIGINT);
    EXPECT_EQ(t.output.find("not reached"), std::string::npos);
    expect_terminal_reset(&t, 4, 3, "Question:");
    term_stop(&t);
}

TEST(ConsoleTerminal, NormalExitResetsTheTerminal)
{
    // The console scrolls (so the region is set) and exits without a read.
    // The last row written is row 25, the terminal's last: the line below
    // it scrolls the terminal by one.
    TermRun t;
    ASSERT_TRUE(start_driver(&t, with_rows_1_2_25({"color", "11", "at", "24", "1", "text", X80,
                                                    "exit", "0"})));
    ASSERT_TRUE(term_wait_exit(&t));
    EXPECT_EQ(term_exit_code(&t), 0);
    // X80 on row 24 first scrolls the window, which puts it on row 23 and leaves ROW25 in place.
    // The line end at exit then scrolls the whole terminal, so ROW25 moves to row 24 and X80 to
    // row 22, the row passed to the next check.
    EXPECT_EQ(term_text_at(&t, 24, 1, 5), "ROW25") << term_dump(&t);
    expect_terminal_reset(&t, 25, 22, X80);
    term_stop(&t);
}

TEST(ConsoleTerminal, AWholeScreenIsOneWrite)
{
    Script script = {"window", "1", "1", "24", "80", "clear"};
    // Lines of 79 characters never reach the margin, so nothing scrolls. The letter differs on
    // every row, from B on row 1 to X on row 23, and the colour alternates, so the single write
    // has to carry position and colour changes too.
    for (int row = 1; row <= 23; row++)
        script.insert(script.end(), {"at", std::to_string(row), "1", "color",
                                     std::to_string(row % 2 ? 10 : 14), "text",
                                     std::string(79, (char)('A' + row))});
    script.insert(script.end(), {"at", "24", "30", "text", "Press ENTER ", "flush", "writes"});
    TermRun t;
    ASSERT_TRUE(start_driver(&t, script));
    ASSERT_TRUE(term_wait_exit(&t));
    // The screen is checked along with the count, as a low count alone could also come from lost
    // output.
    EXPECT_EQ(term_text_at(&t, 23, 1, 79), std::string(79, 'A' + 23)) << term_dump(&t);
    EXPECT_NE(t.output.find("writes=1\r\n"), std::string::npos) << t.output.substr(t.output.size() - 80);
    term_stop(&t);
}

TEST(ConsoleTerminal, SizeComesFromTheTerminal)
{
    TermRun t;
    // An unusual size, different in both directions from the 25x80 default, shows that the numbers
    // are really asked for and that rows come first.
    ASSERT_TRUE(start_driver(&t, {"size"}, 31, 101));
    ASSERT_TRUE(term_wait_exit(&t));
    EXPECT_NE(t.output.find("size=31x101"), std::string::npos);
    term_stop(&t);
}

// Here the driver has no terminal: the transcript is read from standard error and the driver's own
// reports from standard output. With the default input, a read meets the end of input at once.
static RunResult run_driver(const Script& script, const std::string& input = "")
{
    std::vector<std::string> argv = {built("console_driver")};
    argv.insert(argv.end(), script.begin(), script.end());
    return run_program(argv, "", nullptr, input);
}

TEST(ConsoleTranscript, PlainTextWithANewLineWhenTheRowChanges)
{
    RunResult r = run_driver({"size", "window", "1", "1", "24", "80", "clear", "at", "5", "34",
                              "color", "14", "text", "SHAREWARE\n\n", "text", "next", "at", "7",
                              "10", "text", " same", "at", "9", "1", "color", "12", "text",
                              "Drive: ", "read", "10", "text", "bad\x1b[2J", "at", "24", "1",
                              "text", X80, "text", "after", "clear", "text", "cleared"},
                             "d\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
    // Two line feeds after SHAREWARE give one line end, not an empty line. " same" is placed on
    // the row where "next" stands and so joins its line, while the move to row 9 starts a new one.
    // The answer "d" is written into the transcript because no terminal echoed it, and the last
    // line is closed at exit.
    EXPECT_EQ(r.err, "SHAREWARE\nnext same\nDrive: d\nbad?[2J\n" + X80 + "\nafter\ncleared\n");
    EXPECT_EQ(r.out, "size=none\nread=[d]\n");
}

struct ReadCase {
    const char* name;
    std::string input;
    Script script;
    std::string out;
};

// With capacity 4, "abcd" and CR LF give "abc"; the rest of that line is dropped, so the next read
// starts at "z". After "abc" and its line end the input does not yet count as ended; only the next
// read finds that out, and it leaves the old answer in the buffer. A last line without a line end
// is returned and marks the end at once. "rest" shows that the second line is still unread on the
// descriptor.
static const ReadCase READ_CASES[] = {
    {"Enter alone", "\n", {"read", "10"}, "read=[]\n"},
    {"carriage return before the line end", "abc\r\n", {"read", "10"}, "read=[abc]\n"},
    {"carriage return inside the line", "a\rb\n", {"read", "10"}, "read=[a\rb]\n"},
    {"exactly capacity - 1", "abcd\n", {"read", "5"}, "read=[abcd]\n"},
    {"over-long line", "abcdefghij\nxyz\n", {"read", "5", "read", "5"},
     "read=[abcd]\nread=[xyz]\n"},
    {"over-long line ending in CR LF", "abcd\r\nz\n", {"read", "4", "read", "4"},
     "read=[abc]\nread=[z]\n"},
    {"end of input leaves the buffer", "abc\n", {"read", "10", "ended", "read", "10", "ended"},
     "read=[abc]\nended=0\nread=EOF[abc]\nended=1\n"},
    {"last line without a line end", "last", {"read", "10", "ended"},
     "read=[last]\nended=1\n"},
    {"no input at all", "", {"read", "10", "ended"}, "read=EOF[]\nended=1\n"},
    {"nothing read ahead of the line", "one\ntwo\n", {"read", "10", "rest"},
     "read=[one]\nrest=[two\n]\n"},
};

static void PrintTo(const ReadCase& c, std::ostream* os)
{
    *os << c.name;
}

class ConsoleRead : public testing::TestWithParam<ReadCase> {};

TEST_P(ConsoleRead, Lines)
{
    const ReadCase& c = GetParam();
    RunResult r = run_driver(c.script, c.input);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
}

INSTANTIATE_TEST_SUITE_P(Input, ConsoleRead, testing::ValuesIn(READ_CASES), case_name<ReadCase>);

TEST(StandardOutput, ALongTextIsWrittenWhole)
{
    // The text is longer than a common 4096-byte buffer, and the different ending shows a lost
    // tail.
    std::string text(5000, 'a');
    text += "end\n";
    RunResult r = run_driver({"print", text});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, text);
}

TEST(StandardOutput, AFailedWriteEndsWithStatusOneAndALine)
{
    // On Linux each write to /dev/full fails for lack of space. The script asks for status 0, so
    // status 1 can only come from the failed write.
    RunResult r = run_driver({"stdout", "/dev/full", "print", "lost\n", "exit", "0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("standard output"), std::string::npos) << r.err;
}

TEST(StandardOutput, StatusPassesThrough)
{
    RunResult r = run_driver({"print", "kept\n", "exit", "3"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "kept\n");
    // A script that uses only standard output leaves standard error empty: no transcript line, and
    // no message for a status other than 0.
    EXPECT_EQ(r.err, "");
}
