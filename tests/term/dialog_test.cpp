// The installation target dialog in an 80x25 terminal: its two questions
// as a person sees them, the drive answers, the directory answers (those
// refused as well), the error lines and their blanking, the restart after a
// missing directory, and Ctrl-C at every prompt. The chosen target is seen
// where the extraction places a scenery file; the end of the input while a
// default keeps failing is seen without a terminal.
#include <gtest/gtest.h>

#include <signal.h>

#include <ctype.h>

#include <algorithm>

#include "screen_table.h"
#include "test_text.h"

namespace {

const char DRIVE_ERROR[] = "Invalid drive, press ENTER to try again, or Ctrl-C to abort.";
const char PATH_ERROR[] = "Invalid path, press ENTER to try again, or Ctrl-C to abort.";
const char SCENERY_FILE[] = "NIGHT.SC1";
const char SCENERY_CONTENT[] = "night lights";

// The first screen of every pass: the title and the drive question.
const std::vector<ShownText> DRIVE_QUESTION = {
    {3, 39, 14, "INSTALLATION"},
    {5, 3, 10, "Default output drive is "},
    {5, 27, 15, "C"},
    {7, 3, 10, "Enter desired drive or press ENTER to accept default: "},
};

// The screen at the directory question once `drive` was accepted; the
// defaults are always FltSim5 on the record's drive.
std::vector<ShownText> directory_question(const char* drive)
{
    std::vector<ShownText> s = DRIVE_QUESTION;
    std::vector<ShownText> more = {
        {7, 57, 15, drive},
        {9, 3, 10, "Default top directory is "},
        {9, 28, 15, "FltSim5"},
        {9, 35, 10, " on drive "},
        {9, 45, 15, drive},
        {11, 3, 10, "If you have put FltSim in a subdirectory, as in "},
        {11, 51, 15, "games\\FltSim5"},
        {11, 64, 10, " or "},
        {11, 68, 15, "fly\\FltSim5"},
        {12, 3, 10, "you must enter the directory string."},
        {14, 3, 10, "Enter change or press ENTER to accept default: "},
    };
    s.insert(s.end(), more.begin(), more.end());
    return s;
}

std::vector<ShownText> with(std::vector<ShownText> screen, const std::vector<ShownText>& more)
{
    screen.insert(screen.end(), more.begin(), more.end());
    return screen;
}

struct DialogTest : testing::Test {
    SimSite iw;
    TermRun t;
    std::string d_root;

    // One scenery entry, so that the placement shows the chosen target.
    void SetUp() override { iw = make_installer_world({literal_entry(SCENERY_FILE, SCENERY_CONTENT)}); }
    void TearDown() override
    {
        term_stop(&t);
    }
    void map_d() { d_root = world_map_drive(iw.world, 'D', "d"); }

    // Starts the installer (with the entries of `env` after its world's
    // WINEPREFIX) and passes the welcome and requirements screens.
    void start_at_drive_question(const std::vector<std::string>& env = {})
    {
        ASSERT_TRUE(start_installer(&t, iw, env));
        ASSERT_TRUE(answer_at(&t, "Press <ENTER> to continue...", "\r")) << term_dump(&t);
        ASSERT_TRUE(answer_at(&t, "IMPORTANT!!!", "\r")) << term_dump(&t);
        ASSERT_TRUE(term_wait_text(&t, "Enter desired drive")) << term_dump(&t);
        term_settle(&t);
    }
    bool row_shows(int row, int column, const std::string& text)
    {
        return wait_until(&t, [&] { return term_text_at(&t, row, column, (int)text.size()) == text; });
    }
    bool directory_question_shown()
    {
        return row_shows(14, 3, "Enter change") && (term_settle(&t), true);
    }
    // The dialog has returned: the purchase screen follows without a key,
    // and the extraction has done its work once the launch prompt waits.
    bool dialog_ended()
    {
        return term_wait_text(&t, "Central Torvan Scenery") &&
               term_wait_text(&t, "Do you want to start");
    }
    bool placed_in(const std::string& host_top)
    {
        return read_file(host_top + "/scenery/" + SCENERY_FILE) == SCENERY_CONTENT;
    }
};

TEST_F(DialogTest, DriveQuestionWaitsBehindItsPrompt)
{
    start_at_drive_question();
    EXPECT_TRUE(screen_shows(&t, DRIVE_QUESTION));
    EXPECT_TRUE(cursor_at(&t, 7, 57));
}

TEST_F(DialogTest, EnterAtBothQuestionsTakesTheDefaults)
{
    start_at_drive_question();
    term_type(&t, "\r");
    ASSERT_TRUE(directory_question_shown()) << term_dump(&t);
    EXPECT_TRUE(screen_shows(&t, directory_question("C:\\")));
    EXPECT_TRUE(cursor_at(&t, 14, 50));

    term_type(&t, "\r");
    ASSERT_TRUE(dialog_ended()) << term_dump(&t);
    EXPECT_TRUE(ever_shown(&t, {14, 50, 15, "FltSim5"}));
    EXPECT_TRUE(placed_in(iw.drive + "/FltSim5"));
}

struct DriveAnswer {
    const char* typed;
    const char* drive;    // the accepted drive text
    const char* leftover; // the typed characters beyond the third, still shown
};

const DriveAnswer DRIVE_ANSWERS[] = {
    {"d", "d:\\", ""},     {"D", "D:\\", ""},      {"D:", "D:\\", ""},
    {"D:\\", "D:\\", ""},  {"Dfoo", "D:\\", "o"}, {"dtest", "d:\\", "st"},
};

void PrintTo(const DriveAnswer& a, std::ostream* os) { *os << '"' << a.typed << '"'; }

struct DialogDriveAnswer : DialogTest, testing::WithParamInterface<DriveAnswer> {};

TEST_P(DialogDriveAnswer, DriveTextIsTheFirstTypedCharacterAColonAndABackslash)
{
    const DriveAnswer& a = GetParam();
    map_d();
    make_simulator(d_root + "/FltSim5");
    start_at_drive_question();
    term_type(&t, std::string(a.typed) + "\r");
    ASSERT_TRUE(directory_question_shown()) << term_dump(&t);
    EXPECT_TRUE(screen_shows(&t, with(directory_question(a.drive), {{7, 60, ANY_COLOR, a.leftover}})));

    term_type(&t, "\r");
    ASSERT_TRUE(dialog_ended()) << term_dump(&t);
    EXPECT_TRUE(placed_in(d_root + "/FltSim5"));
    EXPECT_FALSE(placed_in(iw.drive + "/FltSim5"));
}

INSTANTIATE_TEST_SUITE_P(Cases, DialogDriveAnswer, testing::ValuesIn(DRIVE_ANSWERS));

// A drive whose root does not exist: the answer is blanked, the error line
// stands in colour 12 on the same screen, and after ENTER the error line is
// wiped and the drive question asked again.
struct DialogMissingDrive : DialogTest, testing::WithParamInterface<const char*> {};

TEST_P(DialogMissingDrive, MissingDriveRootIsAskedAgainWithoutClearing)
{
    const char* typed = GetParam();
    start_at_drive_question();
    term_type(&t, std::string(typed) + "\r");
    ASSERT_TRUE(row_shows(22, 3, DRIVE_ERROR)) << term_dump(&t);
    term_settle(&t);
    EXPECT_TRUE(screen_shows(&t, with(DRIVE_QUESTION, {{22, 3, 12, DRIVE_ERROR}})));
    EXPECT_TRUE(cursor_at(&t, 22, 63));

    term_type(&t, "\r");
    ASSERT_TRUE(row_shows(22, 3, std::string(60, ' '))) << term_dump(&t);
    term_settle(&t);
    EXPECT_TRUE(screen_shows(&t, DRIVE_QUESTION));
    EXPECT_TRUE(cursor_at(&t, 7, 57));

    term_type(&t, "\r");
    ASSERT_TRUE(directory_question_shown()) << term_dump(&t);
    term_type(&t, "\r");
    ASSERT_TRUE(dialog_ended()) << term_dump(&t);
    EXPECT_TRUE(placed_in(iw.drive + "/FltSim5"));
}

// A leading blank (the second character would be a mapped drive), a letter
// of no mapped drive, a digit.
INSTANTIATE_TEST_SUITE_P(Cases, DialogMissingDrive, testing::Values(" c", "q", "1"));

// Without any DOS drive (no Wine drive map, no DOSBox mounts) the error
// line has the reason under it, in the same colour, and the cursor still
// waits behind the error line.
TEST_F(DialogTest, WithoutAnyDriveTheErrorSaysWhy)
{
    iw = make_installer_world({literal_entry(SCENERY_FILE, SCENERY_CONTENT)}, false);
    start_at_drive_question();
    term_type(&t, "\r");
    ASSERT_TRUE(row_shows(22, 3, DRIVE_ERROR)) << term_dump(&t);
    term_settle(&t);
    EXPECT_TRUE(screen_shows(
        &t, with(DRIVE_QUESTION, {{22, 3, 12, DRIVE_ERROR},
                                  {23, 3, 12, "No DOS drive is mapped: see DRIVE MAP in man hlvinstl."}})));
    EXPECT_TRUE(cursor_at(&t, 22, 63));
}

// 150 characters at the drive question: the echo stops at the answer's
// 79 characters (row 7 from column 57, then 55 on row 8), and when the
// question is asked again nothing of it is left.
TEST_F(DialogTest, AnOverLongDriveAnswerLeavesNoDebris)
{
    start_at_drive_question();
    term_type(&t, std::string(150, 'q'));
    ASSERT_TRUE(row_shows(8, 1, std::string(55, 'q'))) << term_dump(&t);
    term_settle(&t);
    EXPECT_EQ(term_text_at(&t, 7, 57, 24), std::string(24, 'q'));
    EXPECT_EQ(term_text_at(&t, 8, 56, 1), " ") << term_dump(&t);
    EXPECT_TRUE(cursor_at(&t, 8, 56));
    term_type(&t, "\r");
    ASSERT_TRUE(row_shows(22, 3, DRIVE_ERROR)) << term_dump(&t);
    term_settle(&t);
    term_type(&t, "\r");
    ASSERT_TRUE(row_shows(22, 3, std::string(60, ' '))) << term_dump(&t);
    term_settle(&t);
    EXPECT_TRUE(screen_shows(&t, DRIVE_QUESTION));
}

// The erase key takes a typed character back, on the screen and in the
// answer: "FltX", erase, "Sim5" is FltSim5.
TEST_F(DialogTest, EraseTakesACharacterBack)
{
    start_at_drive_question();
    term_type(&t, "\r");
    ASSERT_TRUE(directory_question_shown()) << term_dump(&t);
    term_type(&t, "FltX");
    ASSERT_TRUE(row_shows(14, 50, "FltX")) << term_dump(&t);
    term_type(&t, "\x7f");
    ASSERT_TRUE(row_shows(14, 50, "Flt ")) << term_dump(&t);
    EXPECT_TRUE(cursor_at(&t, 14, 53));
    term_type(&t, "Sim5\r");
    ASSERT_TRUE(dialog_ended()) << term_dump(&t);
    EXPECT_TRUE(placed_in(iw.drive + "/FltSim5"));
}

// A partial answer survives a repaint: after a resize, after Ctrl-Z (whose
// flush of the terminal's input must lose nothing) and SIGCONT, and after
// SIGSTOP and SIGCONT, the typed text is drawn again with the cursor
// behind it, and the answer taken is what the screen shows.
struct Disturbance {
    const char* name;
    void (*disturb)(TermRun*);
    void (*restore)(TermRun*);
};

const Disturbance DISTURBANCES[] = {
    {"resized", [](TermRun* t) { term_resize(t, 23, 80); },
     [](TermRun* t) { term_resize(t, 25, 80); }},
    {"CtrlZ", [](TermRun* t) { term_type(t, "\x1a"); }, [](TermRun* t) { kill(t->pid, SIGCONT); }},
    {"stopped", [](TermRun* t) { kill(t->pid, SIGSTOP); }, [](TermRun* t) { kill(t->pid, SIGCONT); }},
};

void PrintTo(const Disturbance& d, std::ostream* os) { *os << d.name; }

struct DialogRepaint : DialogTest, testing::WithParamInterface<Disturbance> {};

TEST_P(DialogRepaint, APartialAnswerIsDrawnAgainAndKept)
{
    const Disturbance& d = GetParam();
    start_at_drive_question();
    term_type(&t, "\r");
    ASSERT_TRUE(directory_question_shown()) << term_dump(&t);
    term_type(&t, "Flt");
    ASSERT_TRUE(row_shows(14, 50, "Flt")) << term_dump(&t);
    term_settle(&t);
    d.disturb(&t);
    term_settle(&t);
    // What a shell draws meanwhile.
    const char shell[] = "\x1b[2J\x1b[1;1H$ fg";
    vterm_input_write(t.vt, shell, sizeof shell - 1);
    d.restore(&t);
    ASSERT_TRUE(row_shows(14, 3, "Enter change")) << term_dump(&t);
    term_settle(&t);
    EXPECT_EQ(term_text_at(&t, 14, 50, 4), "Flt ") << term_dump(&t);
    EXPECT_TRUE(cursor_at(&t, 14, 53));
    term_type(&t, "Sim5");
    ASSERT_TRUE(row_shows(14, 50, "FltSim5")) << term_dump(&t);
    term_type(&t, "\r");
    ASSERT_TRUE(dialog_ended()) << term_dump(&t);
    EXPECT_TRUE(placed_in(iw.drive + "/FltSim5"));
}

INSTANTIATE_TEST_SUITE_P(Cases, DialogRepaint, testing::ValuesIn(DISTURBANCES),
                         case_name<Disturbance>);

struct DirectoryAnswer {
    const char* name;
    std::string created; // made below drive C's root ("" for nothing)
    bool is_file;
    std::string typed;
    bool accepted;
    const char* reason; // row 23 under the error line of a refused answer
};

const std::string NAME_39 = "FlightSimulatorFiveInstalledInThisPlace";
const std::string NAME_40 = NAME_39 + "X";
const char TOO_LONG[] = "The directory text holds at most 39 characters.";
const char SPECIAL[] = "The directory text may not hold < > | or \".";

const DirectoryAnswer DIRECTORY_ANSWERS[] = {
    {"subdirectory", "games/FltSim5", false, "games\\FltSim5", true, nullptr},
    {"file in the root", "readme.txt", true, "readme.txt", true, nullptr},
    {"39 characters", NAME_39, false, NAME_39, true, nullptr},
    {"missing", "", false, "nosuchdir", false, nullptr},
    // The top directory text holds 39 characters; the 39-character prefix
    // exists too, so a cut answer would name another directory.
    {"40 characters", NAME_40, false, NAME_40, false, TOO_LONG},
    // Blanks are taken: the command lines quote such a path.
    {"blank", "Flt Sim5", false, "Flt Sim5", true, nullptr},
    {"blanks in two names", "My Games/Flt Sim5", false, "My Games\\Flt Sim5", true, nullptr},
    // < > | would redirect the placement and launch command lines, and a
    // double quote would end a quoted path.
    {"less-than", "Flt<Sim5", false, "Flt<Sim5", false, SPECIAL},
    {"greater-than", "Flt>Sim5", false, "Flt>Sim5", false, SPECIAL},
    {"bar", "Flt|Sim5", false, "Flt|Sim5", false, SPECIAL},
    {"double quote", "Flt\"Sim5", false, "Flt\"Sim5", false, SPECIAL},
};

void PrintTo(const DirectoryAnswer& a, std::ostream* os) { *os << a.name; }

struct DialogDirectoryAnswer : DialogTest, testing::WithParamInterface<DirectoryAnswer> {};

TEST_P(DialogDirectoryAnswer, DirectoryAnswerIsTestedOnTheAcceptedDrive)
{
    const DirectoryAnswer& a = GetParam();
    if (a.is_file)
        write_file(iw.drive + "/" + a.created, "not a directory");
    else if (!a.created.empty())
        make_simulator(iw.drive + "/" + a.created);
    make_simulator(iw.drive + "/" + NAME_39);
    start_at_drive_question();
    term_type(&t, "\r");
    ASSERT_TRUE(directory_question_shown()) << term_dump(&t);
    term_type(&t, a.typed + "\r");

    if (a.accepted) {
        ASSERT_TRUE(dialog_ended()) << term_dump(&t);
        // A text longer than 31 characters goes on at row 15.
        std::string on_row_14 = a.typed.substr(0, 31);
        EXPECT_TRUE(ever_shown(&t, {14, 50, 15, on_row_14.c_str()}));
        if (!a.is_file) {
            EXPECT_TRUE(placed_in(iw.drive + "/" + a.created));
        }
        EXPECT_FALSE(placed_in(iw.drive + "/FltSim5"));
        return;
    }
    ASSERT_TRUE(row_shows(22, 3, PATH_ERROR)) << term_dump(&t);
    term_settle(&t);
    std::vector<ShownText> error_lines = {{22, 3, 12, PATH_ERROR}};
    if (a.reason)
        error_lines.push_back({23, 3, 12, a.reason});
    EXPECT_TRUE(screen_shows(&t, error_lines, 22, a.reason ? 23 : 22));
    if (!a.reason) { // a missing path: where it was looked for
        EXPECT_EQ(term_text_at(&t, 23, 3, 10), "Looked in ") << term_dump(&t);
    }
    EXPECT_EQ(term_text_at(&t, 14, 50, 26), std::string(26, ' ')) << term_dump(&t);
    EXPECT_TRUE(cursor_at(&t, 22, 62));
    EXPECT_FALSE(placed_in(iw.drive + "/" + NAME_39));

    // The record is unchanged: the next pass takes C:\FltSim5.
    term_type(&t, "\r");
    ASSERT_TRUE(row_shows(14, 3, std::string(47, ' '))) << term_dump(&t);
    term_type(&t, "\r");
    ASSERT_TRUE(directory_question_shown()) << term_dump(&t);
    term_type(&t, "\r");
    ASSERT_TRUE(dialog_ended()) << term_dump(&t);
    EXPECT_TRUE(placed_in(iw.drive + "/FltSim5"));
}

INSTANTIATE_TEST_SUITE_P(Cases, DialogDirectoryAnswer, testing::ValuesIn(DIRECTORY_ANSWERS),
                         case_name<DirectoryAnswer>);

// Line editing at the directory question: the keys typed, what row 14
// shows from column 50 before Enter (the cursor behind it), and the answer
// taken: the directory below C:\ where the scenery file is placed, or the
// reason under the error line of a refused answer.
struct EditedAnswer {
    const char* name;
    std::string keys;
    std::string shown;
    const char* placed;  // below drive C's root, made beforehand
    const char* refusal; // row 23 when the answer is refused
};

const char NOT_ASCII[] = "The directory text may hold only ASCII characters.";

const EditedAnswer EDITED_ANSWERS[] = {
    {"CtrlU erases the line", "games\\\x15" "FltSim5", "FltSim5", "FltSim5", nullptr},
    {"CtrlW erases the last word", "Flt Junk\x17Sim5", "Flt Sim5", "Flt Sim5", nullptr},
    {"CtrlW erases the blanks and the word", "Flt Junk  \x17Sim5", "Flt Sim5", "Flt Sim5",
     nullptr},
    // Left, Up, F1 (SS3) and Home (CSI with a parameter) are dropped whole.
    {"cursor and function keys", "ab\x1b[D\x1b[A\x1bOP\x1b[1~cd", "abcd", "abcd", nullptr},
    {"Linux console F1", "Flt\x1b[[ASim5", "FltSim5", "FltSim5", nullptr},
    // One cell for a character of two bytes, and one erase takes it back.
    {"two-byte character erased", "Fl\xc3\xa9\x7ftSim5", "FltSim5", "FltSim5", nullptr},
    {"two-byte character refused", "Fl\xc3\xa9tSim5", "Fl?tSim5", nullptr, NOT_ASCII},
};

void PrintTo(const EditedAnswer& a, std::ostream* os) { *os << a.name; }

struct DialogLineEditing : DialogTest, testing::WithParamInterface<EditedAnswer> {};

TEST_P(DialogLineEditing, KeysEditTheAnswerAsTheScreenShowsIt)
{
    const EditedAnswer& a = GetParam();
    if (a.placed)
        make_simulator(iw.drive + "/" + a.placed);
    start_at_drive_question();
    term_type(&t, "\r");
    ASSERT_TRUE(directory_question_shown()) << term_dump(&t);
    term_type(&t, a.keys);
    ASSERT_TRUE(row_shows(14, 50, a.shown + "   ")) << term_dump(&t);
    term_settle(&t);
    EXPECT_EQ(term_text_at(&t, 14, 50, 26), a.shown + std::string(26 - a.shown.size(), ' '))
        << term_dump(&t);
    EXPECT_TRUE(cursor_at(&t, 14, 50 + (int)a.shown.size()));
    term_type(&t, "\r");
    if (a.placed) {
        ASSERT_TRUE(dialog_ended()) << term_dump(&t);
        EXPECT_TRUE(placed_in(iw.drive + "/" + a.placed));
        return;
    }
    ASSERT_TRUE(row_shows(22, 3, PATH_ERROR)) << term_dump(&t);
    term_settle(&t);
    EXPECT_TRUE(screen_shows(&t, {{22, 3, 12, PATH_ERROR}, {23, 3, 12, a.refusal}}, 22, 23));
}

INSTANTIATE_TEST_SUITE_P(Cases, DialogLineEditing, testing::ValuesIn(EDITED_ANSWERS),
                         case_name<EditedAnswer>);

// A directory that does not exist: the line under the error names the host
// directory looked in and the drive map that gave the drive, Wine's
// prefix or DOSBox's settings file, on rows 23 and 24 (up to column 79);
// a longer line keeps its beginning and its end around "...". Without a
// terminal the transcript has the same line.
struct MapCase {
    const char* name;
    bool wine;
    size_t home_name_length; // of the directory that holds .dosbox
};

const MapCase MAP_CASES[] = {
    {"Wine prefix", true, 4},
    {"DOSBox settings", false, 4},
    {"DOSBox settings far down", false, 150},
};

void PrintTo(const MapCase& c, std::ostream* os) { *os << c.name; }

struct DialogWhereLooked : DialogTest, testing::WithParamInterface<MapCase> {};

TEST_P(DialogWhereLooked, AMissingDirectoryNamesTheHostDirectoryAndTheMap)
{
    const MapCase& c = GetParam();
    std::string home = iw.world.root + "/" + std::string(c.home_name_length, 'h');
    std::string conf = home + "/.dosbox/dosbox-0.74-3.conf";
    make_dirs(home + "/.dosbox");
    write_file(conf, "[autoexec]\nmount c " + iw.drive + "\n");
    std::vector<std::string> env = {"HOME=" + home};
    if (!c.wine)
        env.push_back("WINEPREFIX=" + iw.world.root + "/no-wine");
    char* c_real = realpath(iw.drive.c_str(), nullptr);
    ASSERT_NE(c_real, nullptr);
    const std::string line = "Looked in " + std::string(c_real) + "/nosuchdir: drive C: " +
                             (c.wine ? "comes from the Wine prefix " + iw.world.prefix
                                     : "comes from the DOSBox settings " + conf) +
                             ".";
    free(c_real);

    ASSERT_NO_FATAL_FAILURE(start_at_drive_question(env));
    term_type(&t, "\r");
    ASSERT_TRUE(directory_question_shown()) << term_dump(&t);
    term_type(&t, "nosuchdir\r");
    ASSERT_TRUE(row_shows(22, 3, PATH_ERROR)) << term_dump(&t);
    term_settle(&t);
    const std::string shown = term_text_at(&t, 23, 3, 78) + term_text_at(&t, 24, 1, 80);
    if (line.size() <= 157) {
        EXPECT_EQ(shown, line + std::string(158 - line.size(), ' '));
    } else {
        EXPECT_EQ(shown, line.substr(0, 77) + "..." + line.substr(line.size() - 77) + " ");
    }
    EXPECT_EQ(term_fg(&t, 23, 3), dos_color(12));
    EXPECT_EQ(term_text_at(&t, 3, 39, 12), "INSTALLATION") << "the screen scrolled";
    EXPECT_TRUE(cursor_at(&t, 22, 62));

    term_stop(&t); // the run holds the directory's lock
    RunResult r = site_run(iw, {}, "\n\n\nnosuchdir\n\n\n\nq\n", env);
    EXPECT_NE(r.err.find("\n" + shown.substr(0, std::min(line.size(), (size_t)157)) + "\n"),
              std::string::npos)
        << r.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, DialogWhereLooked, testing::ValuesIn(MAP_CASES),
                         case_name<MapCase>);

// On a terminal, input that ended once (Ctrl-D at the welcome screen) is
// not the end for good: a failing default drive then asks again, as the
// line after the error was read, and a typed drive carries on.
TEST_F(DialogTest, EndOfInputOnceOnATerminalIsNotFatal)
{
    map_d();
    make_simulator(d_root + "/FltSim5");
    // No drive C: the default drive fails (the installer runs outside
    // every drive).
    ASSERT_EQ(unlink((iw.world.prefix + "/dosdevices/c:").c_str()), 0);
    ASSERT_TRUE(start_installer(&t, iw));
    ASSERT_TRUE(answer_at(&t, "Press <ENTER> to continue...", "\x04")) << term_dump(&t);
    ASSERT_TRUE(answer_at(&t, "IMPORTANT!!!", "\r")) << term_dump(&t);
    ASSERT_TRUE(answer_at(&t, "Enter desired drive", "\r")) << term_dump(&t);
    ASSERT_TRUE(row_shows(22, 3, DRIVE_ERROR)) << term_dump(&t);
    term_settle(&t);
    term_type(&t, "\r");
    ASSERT_TRUE(row_shows(22, 3, std::string(60, ' '))) << term_dump(&t);
    term_settle(&t);
    term_type(&t, "d\r");
    ASSERT_TRUE(directory_question_shown()) << term_dump(&t);
    term_type(&t, "\r");
    ASSERT_TRUE(dialog_ended()) << term_dump(&t);
    EXPECT_TRUE(placed_in(d_root + "/FltSim5"));
}

// Drive D is accepted but has no FltSim5: the typed answer is blanked, the
// error line follows, and after ENTER the screen is cleared and the dialog
// starts again with the defaults C and FltSim5; ENTER then tests C:\.
TEST_F(DialogTest, MissingDirectoryStartsAgainWithTheUnchangedDefaults)
{
    map_d();
    start_at_drive_question();
    term_type(&t, "D\r");
    ASSERT_TRUE(directory_question_shown()) << term_dump(&t);
    EXPECT_TRUE(screen_shows(&t, directory_question("D:\\")));
    term_type(&t, "FltSim5\r");
    ASSERT_TRUE(row_shows(22, 3, PATH_ERROR)) << term_dump(&t);
    term_settle(&t);
    // Under the error line: where it looked, on drive D.
    EXPECT_TRUE(screen_shows(&t, with(directory_question("D:\\"), {{22, 3, 12, PATH_ERROR}}), 1, 22));
    char* d_real = realpath(d_root.c_str(), nullptr);
    EXPECT_EQ(term_text_at(&t, 23, 3, 78).rfind("Looked in " + std::string(d_real) + "/FltSim5: drive D:", 0), 0u)
        << term_dump(&t);
    free(d_real);

    term_type(&t, "\r");
    ASSERT_TRUE(row_shows(9, 3, std::string(50, ' '))) << term_dump(&t);
    term_settle(&t);
    EXPECT_TRUE(screen_shows(&t, DRIVE_QUESTION));
    EXPECT_TRUE(cursor_at(&t, 7, 57));

    term_type(&t, "\r");
    ASSERT_TRUE(directory_question_shown()) << term_dump(&t);
    EXPECT_TRUE(screen_shows(&t, directory_question("C:\\")));
    term_type(&t, "\r");
    ASSERT_TRUE(dialog_ended()) << term_dump(&t);
    EXPECT_TRUE(placed_in(iw.drive + "/FltSim5"));
}

// Ctrl-C at any prompt ends the program by the signal; the screen stays as
// it was, and the terminal is left with its whole screen as the scroll
// region and default attributes.
struct Prompt {
    const char* name;
    std::vector<std::pair<std::string, std::string>> before; // wait for, then type
    const char* shown;                                       // the prompt's text
};

const Prompt PROMPTS[] = {
    {"welcome", {}, "Press <ENTER> to continue..."},
    {"requirements", {{"Press <ENTER>", "\r"}}, "IMPORTANT!!!"},
    {"drive", {{"Press <ENTER>", "\r"}, {"IMPORTANT!!!", "\r"}}, "Enter desired drive"},
    {"drive error",
     {{"Press <ENTER>", "\r"}, {"IMPORTANT!!!", "\r"}, {"Enter desired drive", "q\r"}},
     "Invalid drive"},
    {"directory",
     {{"Press <ENTER>", "\r"}, {"IMPORTANT!!!", "\r"}, {"Enter desired drive", "\r"}},
     "Enter change"},
    {"directory error",
     {{"Press <ENTER>", "\r"},
      {"IMPORTANT!!!", "\r"},
      {"Enter desired drive", "\r"},
      {"Enter change", "nosuchdir\r"}},
     "Invalid path"},
};

void PrintTo(const Prompt& p, std::ostream* os) { *os << p.name; }

struct DialogInterrupt : testing::TestWithParam<Prompt> {
    SimSite iw = make_installer_world({});
    TermRun t;
    void TearDown() override
    {
        term_stop(&t);
    }
};

TEST_P(DialogInterrupt, CtrlCEndsTheProgramAndResetsTheTerminal)
{
    const Prompt& p = GetParam();
    ASSERT_TRUE(start_installer(&t, iw));
    for (const auto& step : p.before)
        ASSERT_TRUE(answer_at(&t, step.first, step.second)) << term_dump(&t);
    ASSERT_TRUE(term_wait_text(&t, p.shown)) << term_dump(&t);
    term_settle(&t);
    std::vector<std::string> before;
    for (int row = 1; row <= 25; row++)
        before.push_back(term_row(&t, row));
    int cursor_row, cursor_column;
    term_cursor(&t, &cursor_row, &cursor_column);

    term_type(&t, "\x03");
    ASSERT_TRUE(term_wait_exit(&t)) << term_dump(&t);
    EXPECT_EQ(term_exit_code(&t), 128 + SIGINT);
    // The terminal echoes ^C at the cursor; everything else stays.
    for (int row = 1; row <= 25; row++) {
        std::string now = term_row(&t, row);
        if (row == cursor_row)
            now = now.substr(0, cursor_column - 1) + before[row - 1].substr(cursor_column - 1);
        EXPECT_EQ(now, before[row - 1]) << "row " << row << "\n" << term_dump(&t);
    }

    // What a shell writes next: default colours, and a line feed on row 25
    // scrolls the whole screen.
    const char probe[] = "\x1b[25;1HX\n";
    vterm_input_write(t.vt, probe, sizeof probe - 1);
    EXPECT_EQ(term_fg(&t, 24, 1), -1);
    EXPECT_EQ(term_bg(&t, 24, 1), -1);
    EXPECT_EQ(term_text_at(&t, 24, 1, 1), "X") << term_dump(&t);
    EXPECT_EQ(term_row(&t, 1), before[1]) << term_dump(&t);
}

INSTANTIATE_TEST_SUITE_P(Cases, DialogInterrupt, testing::ValuesIn(PROMPTS), case_name<Prompt>);

// Without a terminal and with the input at its end, every answer is empty.
// When the defaults fail, the program says so in one line on standard
// output and ends with status 1 instead of asking without end; the guard
// of timeout keeps a program that loops from hanging the test.
struct EndedInput {
    const char* name;
    bool map_c;
    bool with_simulator;
    const char* input;
    const char* missing; // the path that the line names
};

const EndedInput ENDED_INPUTS[] = {
    {"no drive C", false, false, "", "C:\\"},
    {"no drive C after a typed drive", false, false, "\n\nq\n", "C:\\"},
    {"no C:\\FltSim5", true, false, "", "C:\\FltSim5"},
    {"no C:\\FltSim5 after a typed directory", true, false, "\n\n\nnosuchdir\n", "C:\\FltSim5"},
};

void PrintTo(const EndedInput& e, std::ostream* os) { *os << e.name; }

struct DialogEndedInput : testing::TestWithParam<EndedInput> {};

TEST_P(DialogEndedInput, FailingDefaultsEndTheProgramWithOneLine)
{
    const EndedInput& e = GetParam();
    SimSite iw = make_installer_world({}, e.map_c, e.with_simulator);
    if (!e.map_c) {
        // The installer runs from drive D.
        iw.cwd = world_map_drive(iw.world, 'D', "d");
        write_file(iw.cwd + "/" + INSTALLER_FILE, installer_file({}));
    }
    RunResult r = run_program({"/bin/sh", "-c", "exec timeout 20 \"$0\" 2>/dev/null", built("hlvinstl")},
                              iw.cwd, &iw.world, e.input);
    EXPECT_EQ(r.status, 1);
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_EQ(r.out.back(), '\n') << r.out;
    EXPECT_NE(r.out.find(e.missing), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Cases, DialogEndedInput, testing::ValuesIn(ENDED_INPUTS), case_name<EndedInput>);

// A typed drive whose directory is missing fails once; the next pass of
// defaults passes, so the input's end does not stop the dialog.
TEST(DialogInputEnd, DefaultsThatPassAfterTheEndCarryOn)
{
    SimSite iw = make_installer_world({});
    world_map_drive(iw.world, 'D', "d");
    RunResult r = run_program({"/usr/bin/timeout", "20", built("hlvinstl")}, iw.cwd, &iw.world,
                              "\n\nD\n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(PATH_ERROR), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Central Torvan Scenery"), std::string::npos) << r.err;
}

} // namespace
