// The three information screens as a person sees them in an 80x25
// terminal: every text at its row and column in its colour, nothing else on
// the screen, the cursor behind each prompt; any line ends a wait, the
// purchase screen waits for nothing and stays above the extraction.
#include <filesystem>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include "screen_table.h"

namespace {

const std::vector<ShownText> WELCOME = {
    {3, 29, 11, "Halvorn"},
    {5, 34, 11, "SHAREWARE"},
    {7, 30, 11, "FltSim 5.0 Scenery"},
    {10, 3, 15, "You are about to experience the beauty and excitement enjoyed by pilots the"},
    {11, 3, 15, "world over during night time city fly overs on approach for landing at large"},
    {12, 3, 15, "airports.  Feel the satisfaction of spotting the rabbit after breaking out of"},
    {13, 3, 15, "the overcast at 800 feet.  H.L.V is going to show it like it is."},
    {15, 3, 15, "This is Ostrel, Torvan, only, the full Central Torvan Scenery package is "},
    {16, 3, 15, "available through H.L.V for building your Torvan Scenery collection."},
    {18, 3, 15, "Install this file, sit back, evaluate, and enjoy the light show."},
    {20, 3, 10, "Press <ENTER> to continue..."},
    {22, 3, 12, "Installation may be aborted with Ctrl-C"},
};

const std::vector<ShownText> REQUIREMENTS = {
    {2, 39, 14, "IMPORTANT!!!"},
    {4, 1, 15, "System Requirements:"},
    {5, 2, 15, "- IBM (c) compatible, 80386 or greater processor."},
    {6, 2, 15, "- DOS 3.2 or greater."},
    {7, 2, 15, "- MicroSoft (c) Flight Simulator 5.0"},
    {9, 4, 15, "FltSim 5.0 - To fly new scenery,  choose Scenery Library from the menu "},
    {10, 4, 15, "after Simulator startup.  Choose \"FS4 Scenry Disk SAIL.SCN\" and press"},
    {11, 4, 15, "the \"SC1 File Button.\"  All scenery will be displayed.  Choose the "},
    {12, 4, 15, "desired scenery and select the \"Automatic by A&SD Scenery Bounds\" for"},
    {13, 4, 15, "automatic scenery switching during flight.  Go to the \"Options\" menu"},
    {14, 4, 15, "and choose the \"Situation\" you would like to start, Torvan, Brellby."},
    {17, 6, 14, "Note:"},
    {17, 11, 15, " Copy these instructions or use \"print screen\" to print this screen."},
    {24, 4, 10, "Press <ENTER> to continue..."},
};

// The order contact is the program's own setting; its place and colour are
// fixed, and it is what the address and telephone lines show.
const std::vector<ShownText> PURCHASE = {
    {2, 29, 11, "Central Torvan Scenery"},
    {4, 8, 15, "Start your scenery collection with over 20,000 square miles of scenery"},
    {5, 3, 15, "with 27 airports, 100 towns, towers, buildings, and major roads, all set in"},
    {6, 3, 15, "realistic \"after sundown\" graphics for hours of VFR and IFR enjoyment."},
    {8, 3, 15, "Package #1 includes Brellby, Ostrel, Kimberhall, Dunmarrow, Pelvar, and many"},
    {9, 3, 15, "more surrounding towns and landmarks."},
    {11, 35, 11, "Purchase"},
    {12, 3, 15, "* Central Torvan Scenery Package #1 (4 scenery files)   $ 25.00"},
    {13, 3, 15, "* Any single scenery file                                 10.00 each"},
    {14, 33, 15, "Add 5.9% Torvan Sales Tax + $3.00 S/H"},
    {15, 11, 15, "Send check or moneyorder to:  "},
    {15, 41, 14, "Halvorn"},
    {16, 41, 14, "P.O. Box 1234"},
    {17, 41, 14, "Brellby, Torvan 40125"},
    {18, 8, 15, "Print HLVFORM.DAT for order form."},
    {20, 8, 15, "VISA/MC card order by PHONE/FAX (24/hrs):  "},
    {20, 51, 14, "(555) 555-0147"},
};

struct ScreensTest : testing::Test {
    SimSite iw;
    TermRun t;
    void SetUp() override
    {
        iw = make_installer_world({});
        ASSERT_TRUE(start_installer(&t, iw));
    }
    void TearDown() override
    {
        term_stop(&t);
    }
};

TEST_F(ScreensTest, WelcomeScreenWaitsBehindItsPromptWithTheAbortHintBelow)
{
    ASSERT_TRUE(term_wait_text(&t, "Press <ENTER> to continue...")) << term_dump(&t);
    term_settle(&t);
    EXPECT_TRUE(screen_shows(&t, WELCOME));
    EXPECT_TRUE(cursor_at(&t, 20, 31));
    EXPECT_FALSE(t.ended);
}

TEST_F(ScreensTest, RequirementsScreenFollowsAnyTypedLine)
{
    // Typed text is echoed behind the prompt and has no effect.
    ASSERT_TRUE(answer_at(&t, "Press <ENTER> to continue...", "go on"));
    ASSERT_TRUE(wait_until(&t, [&] { return term_text_at(&t, 20, 31, 5) == "go on"; }))
        << term_dump(&t);
    term_type(&t, "\r");
    ASSERT_TRUE(term_wait_text(&t, "IMPORTANT!!!")) << term_dump(&t);
    term_settle(&t);
    EXPECT_TRUE(screen_shows(&t, REQUIREMENTS));
    EXPECT_TRUE(cursor_at(&t, 24, 32));
    EXPECT_FALSE(t.ended);
}

TEST_F(ScreensTest, PurchaseScreenStaysAboveTheExtractionWithoutReading)
{
    // Enter at both prompts and both questions: C:\FltSim5 exists. Nothing
    // more is typed, so whatever follows the purchase screen came without
    // a read of it.
    ASSERT_TRUE(answer_defaults(&t)) << term_dump(&t);
    ASSERT_TRUE(term_wait_text(&t, "Central Torvan Scenery")) << term_dump(&t);
    // The extraction of a container of just a terminator writes row 24 at
    // once and the launch prompt then waits there.
    ASSERT_TRUE(term_wait_text(&t, "Do you want to start")) << term_dump(&t);
    term_settle(&t);
    EXPECT_TRUE(screen_shows(&t, PURCHASE, 1, 23));
    EXPECT_FALSE(t.ended);
}

// The screen is read while the entries are worked on, not after the end:
// the run stops itself after its first write of a file that stands only
// while an entry is worked on, once for each entry, and the screen is
// checked at each stop.
TEST(PurchaseScreenDuringTheWork, ShownWhileTheEntriesAreExpanded)
{
    const std::string content(1000, 'x');
    SimSite iw = make_installer_world(
        {literal_entry("BIG1.DAT", content), literal_entry("BIG2.DAT", content)});
    struct Moment {
        const char* written; // the first write to this file stops the run
        const char* absent;
        const char* row_24;
    };
    const Moment moments[] = {
        // The first entry is staged: the text alone (it ends in a point).
        {"/tmp.hlv", "/BIG1.DAT", "Extracting (approx. 6 min.)."},
        // The second is expanded, into a file beside its final name (the
        // name, then ".~"): one mark behind the text.
        {"/BIG2.DAT.~", nullptr, "Extracting (approx. 6 min.).."},
    };
    TermRun t;
    ASSERT_TRUE(start_installer(&t, iw,
                                stop_after_write({iw.cwd + moments[0].written,
                                                  iw.cwd + moments[1].written})));
    ASSERT_TRUE(answer_defaults(&t)) << term_dump(&t);

    // A name present, or for a name that ends in "~" one that begins so.
    auto present = [&](const std::string& name) {
        if (name.back() != '~')
            return file_exists(iw.cwd + name);
        for (const auto& e : std::filesystem::directory_iterator(iw.cwd))
            if (("/" + e.path().filename().string()).rfind(name, 0) == 0)
                return true;
        return false;
    };
    for (const Moment& m : moments) {
        SCOPED_TRACE(m.written);
        ASSERT_TRUE(term_wait_stopped(&t)) << term_dump(&t);
        EXPECT_TRUE(present(m.written) && file_exists(iw.cwd + "/tmp.hlv") &&
                    !(m.absent && file_exists(iw.cwd + m.absent)));
        term_pump(&t, 200); // what was written before the stop
        std::vector<ShownText> shown(PURCHASE);
        shown.push_back({24, 2, 10, m.row_24});
        EXPECT_TRUE(screen_shows(&t, shown, 1, 24));
        ASSERT_EQ(kill(t.pid, SIGCONT), 0);
    }
    EXPECT_TRUE(term_wait_text(&t, "Do you want to start", 30000)) << term_dump(&t);
    term_type(&t, "n\r");
    EXPECT_TRUE(term_wait_exit(&t));
    term_stop(&t);
}

// Without a terminal the console's texts go to standard error; with the
// input at its end every wait returns at once and the screens come in their
// order.
TEST(ScreensWithoutInput, WaitsReturnAtOnceAndTheScreensComeInOrder)
{
    SimSite iw = make_installer_world({});
    RunResult r = site_run(iw);
    size_t welcome = r.err.find("Press <ENTER> to continue...");
    size_t requirements = r.err.find("IMPORTANT!!!");
    size_t dialog = r.err.find("INSTALLATION");
    size_t purchase = r.err.find("Send check or moneyorder to:");
    ASSERT_NE(welcome, std::string::npos) << r.err;
    ASSERT_NE(requirements, std::string::npos) << r.err;
    ASSERT_NE(dialog, std::string::npos) << r.err;
    ASSERT_NE(purchase, std::string::npos) << r.err;
    EXPECT_LT(welcome, requirements);
    EXPECT_LT(requirements, dialog);
    EXPECT_LT(dialog, purchase);
}

} // namespace
