// The three information screens of install mode (screens.h says what they
// show and read).
//
// Each screen is a fixed table of drawing steps (row, column, colour,
// text), drawn in the table's order after the screen is cleared. A step
// with row 0 continues the row where the text before it ended. The colour
// is set at the first step and wherever it changes. The tables are packed
// when the program is compiled (screens/steps.h): only the packed bytes
// are in the program. The line read after a screen goes into a buffer of
// PROMPT_LINE_SIZE bytes and is dropped.
#include "screens/screens.h"

#include "os/console.h"
#include "screens/steps.h"

enum {
    PROMPT_LINE_SIZE = 80,
};

// The maker's order contact, shown on the purchase screen.
static constexpr char ORDER_ADDRESS_LINE_1[] = "P.O. Box 1234";
static constexpr char ORDER_ADDRESS_LINE_2[] = "Brellby, Torvan 40125";
static constexpr char ORDER_PHONE[] = "(555) 555-0147";


static constexpr ScreenStep WELCOME_STEPS[] = {
    {3, 29, COLOR_LIGHT_CYAN, "Halvorn"},
    {5, 34, COLOR_LIGHT_CYAN, "SHAREWARE\n\n"},
    {7, 30, COLOR_LIGHT_CYAN, "FltSim 5.0 Scenery\n\n"},
    {10, 3, COLOR_BRIGHT_WHITE,
     "You are about to experience the beauty and excitement enjoyed by pilots the"},
    {11, 3, COLOR_BRIGHT_WHITE,
     "world over during night time city fly overs on approach for landing at large"},
    {12, 3, COLOR_BRIGHT_WHITE,
     "airports.  Feel the satisfaction of spotting the rabbit after breaking out of"},
    {13, 3, COLOR_BRIGHT_WHITE,
     "the overcast at 800 feet.  H.L.V is going to show it like it is."},
    {15, 3, COLOR_BRIGHT_WHITE,
     "This is Ostrel, Torvan, only, the full Central Torvan Scenery package is "},
    {16, 3, COLOR_BRIGHT_WHITE,
     "available through H.L.V for building your Torvan Scenery collection."},
    {18, 3, COLOR_BRIGHT_WHITE,
     "Install this file, sit back, evaluate, and enjoy the light show."},
    // The abort hint goes first, so that the cursor waits behind the prompt.
    {22, 3, COLOR_LIGHT_RED, "Installation may be aborted with Ctrl-C"},
    {20, 3, COLOR_LIGHT_GREEN, "Press <ENTER> to continue..."},
};

static constexpr ScreenStep REQUIREMENTS_STEPS[] = {
    {2, 39, COLOR_YELLOW, "IMPORTANT!!!"},
    {4, 1, COLOR_BRIGHT_WHITE, "System Requirements:"},
    {5, 2, COLOR_BRIGHT_WHITE, "- IBM (c) compatible, 80386 or greater processor."},
    {6, 2, COLOR_BRIGHT_WHITE, "- DOS 3.2 or greater."},
    {7, 2, COLOR_BRIGHT_WHITE, "- MicroSoft (c) Flight Simulator 5.0"},
    {9, 4, COLOR_BRIGHT_WHITE,
     "FltSim 5.0 - To fly new scenery,  choose Scenery Library from the menu "},
    {10, 4, COLOR_BRIGHT_WHITE,
     "after Simulator startup.  Choose \"FS4 Scenry Disk SAIL.SCN\" and press"},
    {11, 4, COLOR_BRIGHT_WHITE,
     "the \"SC1 File Button.\"  All scenery will be displayed.  Choose the "},
    {12, 4, COLOR_BRIGHT_WHITE,
     "desired scenery and select the \"Automatic by A&SD Scenery Bounds\" for"},
    {13, 4, COLOR_BRIGHT_WHITE,
     "automatic scenery switching during flight.  Go to the \"Options\" menu"},
    {14, 4, COLOR_BRIGHT_WHITE,
     "and choose the \"Situation\" you would like to start, Torvan, Brellby."},
    {17, 6, COLOR_YELLOW, "Note:"},
    {CONTINUES_ROW, 0, COLOR_BRIGHT_WHITE,
     " Copy these instructions or use \"print screen\" to print this screen."},
    {24, 4, COLOR_LIGHT_GREEN, "Press <ENTER> to continue..."},
};

static constexpr ScreenStep PURCHASE_STEPS[] = {
    {2, 29, COLOR_LIGHT_CYAN, "Central Torvan Scenery"},
    {4, 8, COLOR_BRIGHT_WHITE,
     "Start your scenery collection with over 20,000 square miles of scenery"},
    {5, 3, COLOR_BRIGHT_WHITE,
     "with 27 airports, 100 towns, towers, buildings, and major roads, all set in"},
    {6, 3, COLOR_BRIGHT_WHITE,
     "realistic \"after sundown\" graphics for hours of VFR and IFR enjoyment."},
    {8, 3, COLOR_BRIGHT_WHITE,
     "Package #1 includes Brellby, Ostrel, Kimberhall, Dunmarrow, Pelvar, and many"},
    {9, 3, COLOR_BRIGHT_WHITE, "more surrounding towns and landmarks."},
    {11, 35, COLOR_LIGHT_CYAN, "Purchase"},
    {12, 3, COLOR_BRIGHT_WHITE,
     "* Central Torvan Scenery Package #1 (4 scenery files)   $ 25.00"},
    {13, 3, COLOR_BRIGHT_WHITE,
     "* Any single scenery file                                 10.00 each"},
    {14, 33, COLOR_BRIGHT_WHITE, "Add 5.9% Torvan Sales Tax + $3.00 S/H"},
    {15, 11, COLOR_BRIGHT_WHITE, "Send check or moneyorder to:  "},
    {CONTINUES_ROW, 0, COLOR_YELLOW, "Halvorn"},
    {16, 41, COLOR_YELLOW, ORDER_ADDRESS_LINE_1},
    {17, 41, COLOR_YELLOW, ORDER_ADDRESS_LINE_2},
    {18, 8, COLOR_BRIGHT_WHITE, "Print HLVFORM.DAT for order form."},
    {20, 8, COLOR_BRIGHT_WHITE, "VISA/MC card order by PHONE/FAX (24/hrs):  "},
    {CONTINUES_ROW, 0, COLOR_YELLOW, ORDER_PHONE},
};

static constexpr auto WELCOME = pack_steps<packed_size(WELCOME_STEPS)>(WELCOME_STEPS);
static constexpr auto REQUIREMENTS =
    pack_steps<packed_size(REQUIREMENTS_STEPS)>(REQUIREMENTS_STEPS);
static constexpr auto PURCHASE = pack_steps<packed_size(PURCHASE_STEPS)>(PURCHASE_STEPS);

// Clears the screen and performs the packed steps in their order.
static void draw_screen(const char* steps)
{
    clear_screen();
    draw_steps(steps, nullptr);
}

// Waits for one line at the prompt; what was typed has no effect. At the
// end of the input the read returns at once.
static void wait_for_line()
{
    char line[PROMPT_LINE_SIZE];
    line[0] = 0;
    read_line(line, sizeof line);
}

void show_welcome_screen()
{
    draw_screen(WELCOME.data());
    wait_for_line();
}

void show_requirements_screen()
{
    draw_screen(REQUIREMENTS.data());
    wait_for_line();
}

void show_purchase_screen()
{
    draw_screen(PURCHASE.data());
    console_flush();
}

void draw_steps(const char* step, const char* const* fields)
{
    int color = -1; // none set yet
    while ((unsigned char)step[0] != STEPS_END) {
        if (step[0] != CONTINUES_ROW)
            set_text_position(step[0], step[1]);
        if (step[2] != color) {
            color = step[2];
            set_text_color(color);
        }
        const char* p = step + 3;
        for (; *p; p++) {
            char one[2] = {*p, 0};
            put_text((unsigned char)*p <= FIELD_COUNT ? fields[*p - 1] : one);
        }
        step = p + 1;
    }
}
