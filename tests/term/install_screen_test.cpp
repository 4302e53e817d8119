// Row 24 during the extraction and the launch offer, as a person sees it in
// an 80x25 terminal: the extraction text from column 2 with one mark per
// entry and the closing text, all in light green; then the row blanked up
// to column 79 and the prompt from column 14 in green, the cursor behind it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

#include "os/streams.h"
#include "screen_table.h"
#include "test_text.h"

namespace {

// Runs the installer with Enter at both screens and both questions, and
// waits for the launch prompt.
void run_to_the_prompt(TermRun* t, const SimSite& iw)
{
    ASSERT_TRUE(start_installer(t, iw));
    ASSERT_TRUE(answer_defaults(t)) << term_dump(t);
    ASSERT_TRUE(term_wait_text(t, "Do you want to start")) << term_dump(t);
    term_settle(t);
}

TEST(InstallScreen, ExtractionLineThenTheLaunchPrompt)
{
    SimSite iw = make_installer_world(sample_entries());
    TermRun t;
    run_to_the_prompt(&t, iw);

    // Columns 2 to 29 the text, 30 to 32 the marks, 33 to 56 the closing text.
    EXPECT_TRUE(ever_shown(&t, {24, 2, 10, "Extracting (approx. 6 min.)....Successful Installation."}));
    EXPECT_FALSE(ever_shown(&t, {24, 2, 10, "Extracting (approx. 6 min.)....."}));

    // The row now holds the prompt alone; nothing of the extraction line is
    // left, and the purchase screen above it is untouched.
    EXPECT_EQ(term_row(&t, 24),
              std::string(13, ' ') + "Do you want to start Fltsim or Quit [Y/Q]: " +
                  std::string(24, ' '));
    EXPECT_TRUE(screen_shows(&t, {{24, 14, 2, "Do you want to start Fltsim or Quit [Y/Q]: "}}, 24, 24));
    EXPECT_EQ(term_text_at(&t, 2, 29, 22), "Central Torvan Scenery") << term_dump(&t);
    EXPECT_TRUE(cursor_at(&t, 24, 57));
    EXPECT_FALSE(t.ended);

    term_type(&t, "n\r");
    ASSERT_TRUE(term_wait_exit(&t));
    EXPECT_EQ(term_exit_code(&t), 0);
    term_stop(&t);
}

TEST(InstallScreen, IncompleteInstallationSaysSo)
{
    SimSite iw = make_installer_world(sample_entries(), true, false);
    make_dirs(iw.drive + "/FltSim5");
    TermRun t;
    run_to_the_prompt(&t, iw);
    EXPECT_TRUE(ever_shown(&t, {24, 2, 10, "Extracting (approx. 6 min.)."}));
    EXPECT_TRUE(ever_shown(&t, {24, 33, 10, "Installation incomplete."}));
    EXPECT_FALSE(ever_shown(&t, {24, 33, 10, "Successful Installation."}));
    term_type(&t, "\r");
    ASSERT_TRUE(term_wait_exit(&t));
    EXPECT_EQ(term_exit_code(&t), 1);
    term_stop(&t);
}

// At the launch question of an incomplete install the failure lines and
// "Installation incomplete." stand in light red under the purchase screen,
// which has not moved; with two failures both.
struct MissingPlaces {
    const char* name;
    std::vector<std::string> made; // below FltSim5
    std::vector<std::string> failures;
};

const MissingPlaces MISSING_PLACES[] = {
    {"no situatio", {"scenery"},
     {"OSTREL3.STN was not placed: the directory C:\\FltSim5\\situatio does not exist"}},
    {"neither", {},
     {"OSTREL.SC1 was not placed: the directory C:\\FltSim5\\scenery does not exist",
      "OSTREL3.STN was not placed: the directory C:\\FltSim5\\situatio does not exist"}},
};

void PrintTo(const MissingPlaces& c, std::ostream* os) { *os << c.name; }

class InstallFailures : public testing::TestWithParam<MissingPlaces> {};

TEST_P(InstallFailures, StayReadableAtTheLaunchQuestion)
{
    const MissingPlaces& c = GetParam();
    SimSite iw = make_installer_world(sample_entries(), true, false);
    make_dirs(iw.drive + "/FltSim5");
    for (const std::string& dir : c.made)
        make_dirs(iw.drive + "/FltSim5/" + dir);
    TermRun t;
    run_to_the_prompt(&t, iw);
    std::vector<ShownText> shown;
    for (size_t i = 0; i < c.failures.size(); i++)
        shown.push_back({21 + (int)i, 1, 12, c.failures[i].c_str()});
    shown.push_back({21 + (int)c.failures.size(), 1, 12, "Installation incomplete."});
    shown.push_back({24, 14, 2, "Do you want to start Fltsim or Quit [Y/Q]: "});
    EXPECT_TRUE(screen_shows(&t, shown, 21, 24));
    EXPECT_EQ(term_text_at(&t, 2, 29, 22), "Central Torvan Scenery") << term_dump(&t);
    EXPECT_TRUE(cursor_at(&t, 24, 57));
    term_type(&t, "q\r");
    ASSERT_TRUE(term_wait_exit(&t));
    EXPECT_EQ(term_exit_code(&t), 1);
    term_stop(&t);
}

INSTANTIATE_TEST_SUITE_P(Cases, InstallFailures, testing::ValuesIn(MISSING_PLACES),
                         case_name<MissingPlaces>);

// A scenery that is a file: the failure line starts a line of its own,
// and after the end, below the screen the terminal was reset to, the
// summary repeats it with its reason, then "Installation incomplete.".
TEST(InstallScreen, AFailedPlacementIsSummedUpBelowTheScreenAtTheEnd)
{
    SimSite iw = make_installer_world(sample_entries(), true, false);
    make_dirs(iw.drive + "/FltSim5/situatio");
    write_file(iw.drive + "/FltSim5/scenery", "a file");
    TermRun t;
    run_to_the_prompt(&t, iw);
    term_type(&t, "q\r");
    ASSERT_TRUE(term_wait_exit(&t));
    term_settle(&t);
    EXPECT_EQ(term_exit_code(&t), 1);
    const std::string failure =
        "OSTREL.SC1 was not placed: C:\\FltSim5\\scenery is a file, not a directory";
    // The last such pair: the same lines stood under the purchase screen.
    int row = 0;
    for (int r = 24; r >= 1 && !row; r--)
        if (term_row(&t, r).rfind(failure, 0) == 0 &&
            term_row(&t, r + 1).rfind("Installation incomplete.", 0) == 0)
            row = r;
    EXPECT_NE(row, 0) << "no summary at the end\n" << term_dump(&t);
    int cursor_row, cursor_column;
    term_cursor(&t, &cursor_row, &cursor_column);
    EXPECT_EQ(cursor_row, row + 2) << term_dump(&t);
    EXPECT_EQ(cursor_column, 1);
    term_stop(&t);
}

// A placement directory that cannot be synced after the rename: the file is
// placed, so the install succeeds; the warning stands where failures do,
// under the purchase screen, and in the summary below the screen at the
// end, which then has no "Installation incomplete.".
TEST(InstallScreen, AWarningIsShownAndSummedUpWithoutMakingTheInstallIncomplete)
{
    SimSite iw = make_installer_world(sample_entries());
    const char warning[] = "Warning: OSTREL.SC1 was placed, but C:\\FltSim5\\scenery could not be synced";
    TermRun t;
    ASSERT_TRUE(start_installer(&t, iw,
                                preload("dir_sync_fail", {"HLV_DIR_SYNC_FAIL_PATH=/FltSim5/scenery"})));
    ASSERT_TRUE(answer_defaults(&t)) << term_dump(&t);
    ASSERT_TRUE(term_wait_text(&t, "Do you want to start")) << term_dump(&t);
    term_settle(&t);
    EXPECT_TRUE(ever_shown(&t, {24, 2, 10, "Extracting (approx. 6 min.)....Successful Installation."}));
    EXPECT_TRUE(ever_shown(&t, {21, 1, 12, warning})) << term_dump(&t);
    for (int r = 21; r <= 23; r++)
        EXPECT_FALSE(contains(term_row(&t, r), "Installation incomplete.")) << term_dump(&t);
    term_type(&t, "q\r");
    ASSERT_TRUE(term_wait_exit(&t));
    term_settle(&t);
    EXPECT_EQ(term_exit_code(&t), 0);
    int below = 0; // the summary's line, below the rows of the screen
    for (int r = 24; r >= 1 && !below; r--)
        if (term_row(&t, r).rfind(warning, 0) == 0)
            below = r;
    std::string dump = term_dump(&t);
    EXPECT_NE(below, 0) << dump;
    EXPECT_FALSE(contains(dump, "Installation incomplete.")) << dump;
    term_stop(&t);
}

// Far more failures than the summary keeps: below the screen stand the
// first failure lines in order, then "and N more lines" with the number of
// the others, then "Installation incomplete.".
TEST(InstallScreen, ManyFailuresAreSummedUpWithTheNumberLeftOut)
{
    const int count = 120;
    std::vector<FixtureEntry> entries;
    std::vector<std::string> failures;
    for (int i = 1; i <= count; i++) {
        char name[16];
        snprintf(name, sizeof name, "P%03d.SC1", i);
        entries.push_back(literal_entry(name, "x"));
        failures.push_back(std::string(name) + " was not placed: the directory "
                                               "C:\\FltSim5\\scenery does not exist\r\n");
    }
    SimSite iw = make_installer_world(entries, true, false);
    make_dirs(iw.drive + "/FltSim5/situatio");
    TermRun t;
    ASSERT_TRUE(start_installer(&t, iw));
    ASSERT_TRUE(answer_defaults(&t)) << term_dump(&t);
    ASSERT_TRUE(term_wait_text(&t, "Do you want to start", 60000)) << term_dump(&t);
    term_settle(&t);
    const size_t asked = t.output.size();
    term_type(&t, "q\r");
    ASSERT_TRUE(term_wait_exit(&t));
    EXPECT_EQ(term_exit_code(&t), 1);
    const std::string after = t.output.substr(asked);
    size_t at = 0;
    int kept = 0;
    for (; kept < count; kept++) {
        size_t found = after.find(failures[kept], at);
        if (found == std::string::npos)
            break;
        at = found + failures[kept].size();
    }
    EXPECT_GT(kept, 10) << after;
    ASSERT_LT(kept, count) << "all the lines fit: the case shows nothing";
    for (int i = kept; i < count; i++)
        EXPECT_FALSE(contains(after, failures[i])) << "out of order: " << failures[i];
    EXPECT_EQ(after.substr(at), "and " + std::to_string(count - kept) +
                                    " more lines\r\nInstallation incomplete.\r\n")
        << after;
    term_stop(&t);
}

// Without a terminal the transcript has one line per screen line, without
// trailing blanks and without lines of blanks; each answer stands behind
// its prompt (after Enter alone the accepted text); the launch prompt has a
// line of its own.
struct TranscriptCase {
    const char* name;
    std::string input;
    std::vector<std::string> lines; // found one after the other
};

const TranscriptCase TRANSCRIPT_CASES[] = {
    {"defaults", "\n\n\n\nq\n",
     {"Press <ENTER> to continue...", "Enter desired drive or press ENTER to accept default: C:\\",
      "Enter change or press ENTER to accept default: FltSim5", "Central Torvan Scenery",
      "Extracting (approx. 6 min.)....Successful Installation.",
      "Do you want to start Fltsim or Quit [Y/Q]: q"}},
    {"typed", "\n\nc\nFltSim5\nn\n",
     {"Enter desired drive or press ENTER to accept default: c", "c:\\",
      "Enter change or press ENTER to accept default: FltSim5", "FltSim5",
      "Extracting (approx. 6 min.)....Successful Installation.",
      "Do you want to start Fltsim or Quit [Y/Q]: n"}},
    {"refused", "\n\nq\n\n\nnosuch\n\n\n\n\n",
     {"Enter desired drive or press ENTER to accept default: q",
      "Invalid drive, press ENTER to try again, or Ctrl-C to abort.",
      "Enter desired drive or press ENTER to accept default: C:\\",
      "Enter change or press ENTER to accept default: nosuch",
      "Invalid path, press ENTER to try again, or Ctrl-C to abort.",
      "Enter change or press ENTER to accept default: FltSim5",
      "Do you want to start Fltsim or Quit [Y/Q]:"}},
};

void PrintTo(const TranscriptCase& c, std::ostream* os) { *os << c.name; }

class Transcript : public testing::TestWithParam<TranscriptCase> {};

TEST_P(Transcript, OneLinePerScreenLineWithTheAnswersBehindTheirPrompts)
{
    const TranscriptCase& c = GetParam();
    SimSite iw = make_installer_world(sample_entries());
    RunResult r = site_run(iw, {}, c.input);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::vector<std::string> lines = lines_of(r.err);
    size_t at = 0;
    for (const std::string& line : lines) {
        EXPECT_FALSE(line.empty() || line.back() == ' ') << "[" << line << "]\n" << r.err;
        if (at < c.lines.size() && line == c.lines[at])
            at++;
    }
    EXPECT_EQ(at, c.lines.size()) << "missing: " << (at < c.lines.size() ? c.lines[at] : "")
                                  << "\n" << r.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, Transcript, testing::ValuesIn(TRANSCRIPT_CASES),
                         case_name<TranscriptCase>);

bool holds_a_name_with(const std::string& dir, const std::string& part)
{
    bool found = false;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            found = found || std::string(e->d_name).find(part) != std::string::npos;
        closedir(d);
    }
    return found;
}

// A file system mounted read-only over the site's start directory (root
// only), holding the installer file as a floppy disk would; unmounted when
// it goes, so declare it before the runs in it.
struct ReadOnlyStart {
    std::string directory;
    bool mounted = false;
    ReadOnlyStart(const SimSite& iw, const std::string& file) : directory(iw.cwd)
    {
        if (geteuid() != 0 || mount("tmpfs", directory.c_str(), "tmpfs", 0, "size=1m") != 0)
            return;
        mounted = true;
        write_file(directory + "/" + INSTALLER_FILE, file);
        if (mount(nullptr, directory.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
            umount(directory.c_str());
            mounted = false;
        }
    }
    ~ReadOnlyStart()
    {
        if (mounted)
            umount(directory.c_str());
    }
};

// Started from a directory that cannot be written, the staging file's
// failure says what to do, once: on the terminal below the screen (not
// also under it), and in the transcript.
TEST(InstallScreen, AReadOnlyStartDirectorySaysWhatToDoOnce)
{
    const std::string failure = "1) Error opening tmp.hlv: Read-only file system\n"
                                "Copy HLVinstl.exe into a directory that you can write, and run "
                                "it there.\n";
    SimSite iw = sim_site_create();
    ReadOnlyStart floppy(iw, installer_file(sample_entries()));
    if (!floppy.mounted)
        GTEST_SKIP() << "needs root to mount a read-only file system";
    {
        TermRun t;
        ASSERT_TRUE(start_installer(&t, iw));
        ASSERT_TRUE(answer_defaults(&t)) << term_dump(&t);
        ASSERT_TRUE(term_wait_exit(&t)) << term_dump(&t);
        EXPECT_EQ(term_exit_code(&t), 1);
        EXPECT_EQ(count_of(t.output, "Error opening tmp.hlv"), 1) << term_dump(&t);
        EXPECT_EQ(count_of(t.output, "Copy HLVinstl.exe into a directory"), 1) << term_dump(&t);
        // Below the purchase screen and its extraction line, which stay.
        int row = 1;
        while (row < 25 && term_text_at(&t, row, 1, 24) != "1) Error opening tmp.hlv")
            row++;
        ASSERT_GT(row, 1) << term_dump(&t);
        EXPECT_EQ(term_text_at(&t, row - 1, 1, 29), " Extracting (approx. 6 min.).");
        EXPECT_EQ(term_text_at(&t, row + 1, 1, 17), "Copy HLVinstl.exe") << term_dump(&t);
        EXPECT_EQ(term_text_at(&t, row + 2, 1, 24), "Installation incomplete.");
        EXPECT_TRUE(term_wait_text(&t, "VISA/MC card order"));
        term_stop(&t);
    }
    RunResult r = site_run(iw, {}, "\n\n\n\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, failure);
}

// Ctrl-C, or SIGPIPE (a pipe the program wrote to was closed), while an
// entry is staged or expanded: the program removes the file being written,
// resets the terminal and ends by the signal; nothing is placed. The
// program stops itself after its first write of the stage's file, and the
// entry spans several write buffers, so that the file is then part-written.
TEST(InstallScreen, AnEndingSignalDuringTheExtractionRemovesTheFileBeingWritten)
{
    for (int sig : {SIGINT, SIGPIPE}) {
        for (const char* stage : {"/tmp.hlv", "/BIG.SC1.~"}) {
            SCOPED_TRACE(std::string(strsignal(sig)) + " at " + stage);
            std::string big(4 * STREAM_BUFFER_SIZE, 'b');
            for (size_t i = 0; i < big.size(); i += 4096)
                big[i] = (char)(i >> 12);
            SimSite iw = make_installer_world({literal_entry("BIG.SC1", big)});
            TermRun t;
            ASSERT_TRUE(start_installer(&t, iw, stop_after_write({iw.cwd + stage})));
            ASSERT_TRUE(answer_defaults(&t)) << term_dump(&t);
            ASSERT_TRUE(term_wait_stopped(&t)) << term_dump(&t);
            const bool writing =
                file_exists(iw.cwd + "/tmp.hlv") ||
                (!file_exists(iw.cwd + "/BIG.SC1") && holds_a_name_with(iw.cwd, "BIG.SC1.~"));
            ASSERT_TRUE(writing) << term_dump(&t);
            if (sig == SIGINT) {
                term_type(&t, "\x03");
            } else {
                ASSERT_EQ(kill(t.pid, sig), 0);
            }
            ASSERT_EQ(kill(t.pid, SIGCONT), 0);
            ASSERT_TRUE(term_wait_exit(&t)) << term_dump(&t);
            EXPECT_EQ(term_exit_code(&t), 128 + sig);
            EXPECT_FALSE(file_exists(iw.cwd + "/tmp.hlv"));
            EXPECT_FALSE(holds_a_name_with(iw.cwd, ".~")) << "a temporary file left";
            EXPECT_FALSE(file_exists(iw.drive + "/FltSim5/scenery/BIG.SC1"));
            // The terminal is reset: a shell's text comes in the default colours.
            const char probe[] = "\x1b[25;1HX\n";
            vterm_input_write(t.vt, probe, sizeof probe - 1);
            EXPECT_EQ(term_fg(&t, 24, 1), -1);
            term_stop(&t);
        }
    }
}

} // namespace
