// The terminal around a DOS program run in DOSBox, in a pseudo-terminal: a
// stand-in DOSBox that switches the terminal (through /dev/tty) to the
// alternate screen, hides the cursor, turns on mouse reporting and echo
// off, then ends by itself or by Ctrl-C. Afterwards the terminal is as the
// installer found it; and what DOSBox writes on its standard output and
// error goes to its log, neither onto the screen nor into the installer's
// redirected output.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <termios.h>

#include <string>

#include "screen_table.h"

namespace {

std::string started_path(const DosboxSite& d)
{
    return d.site.world.root + "/started";
}

// The terminal modes that a replay of everything written leaves set.
struct TerminalModes {
    bool alternate_screen = false;
    bool cursor_visible = true;
    int mouse = 0;
};

int note_property(VTermProp prop, VTermValue* value, void* data)
{
    TerminalModes* m = static_cast<TerminalModes*>(data);
    if (prop == VTERM_PROP_ALTSCREEN)
        m->alternate_screen = value->boolean;
    else if (prop == VTERM_PROP_CURSORVISIBLE)
        m->cursor_visible = value->boolean;
    else if (prop == VTERM_PROP_MOUSE)
        m->mouse = value->number;
    return 1;
}

TerminalModes modes_after(const std::string& output)
{
    TerminalModes modes;
    VTerm* vt = vterm_new(25, 80);
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    static VTermScreenCallbacks callbacks;
    callbacks.settermprop = note_property;
    vterm_screen_set_callbacks(screen, &callbacks, &modes);
    vterm_screen_enable_altscreen(screen, 1);
    vterm_screen_reset(screen, 1);
    vterm_input_write(vt, output.data(), output.size());
    vterm_free(vt);
    return modes;
}

// A DOSBox user's site (dosbox_site_create) with the simulator's fs.bat,
// and a stand-in dosbox that writes a banner, switches the terminal's
// modes, touches the file root/started, then runs `ending`.
DosboxSite dosbox_terminal_site(const std::string& ending)
{
    DosboxSite d = dosbox_site_create();
    write_file(d.site.drive + "/FltSim5/fs.bat", "@echo off\r\n");
    dosbox_stand_in(d, "echo DOSBox banner\n"
                       "printf '\\033[?1049h\\033[?25l\\033[?1000h' >/dev/tty\n"
                       "stty -echo\ntouch '" + started_path(d) + "'\n" + ending);
    return d;
}

// Runs `command` through /bin/sh in the site's C:\TEMP, with the installer
// as $0.
bool start_in(TermRun* t, const DosboxSite& d, const std::string& command)
{
    TermOptions o;
    o.argv = {"/bin/sh", "-c", command, built("hlvinstl")};
    o.env = d.env;
    o.cwd = d.site.cwd;
    return term_start(t, o);
}

TEST(DosboxTerminal, ModesOfStartUpAreBackAfterDosbox)
{
    struct Case {
        const char* name;
        const char* ending; // the stand-in's last lines
        bool interrupt;     // Ctrl-C while it runs
        int status;
    };
    const Case cases[] = {
        {"DOSBox ends by itself", "exit 0\n", false, 0},
        {"Ctrl-C while DOSBox runs", "sleep 30\n", true, 130},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DosboxSite d = dosbox_terminal_site(c.ending);
        write_file(d.site.cwd + "/" + INSTALLER_FILE, installer_file({}));
        TermRun t;
        ASSERT_TRUE(start_in(&t, d, "exec \"$0\" -L"));
        ASSERT_TRUE(answer_at(&t, "Do you want to start", "y\r"));
        ASSERT_TRUE(wait_until(&t, [&] { return file_exists(started_path(d)); })) << term_dump(&t);
        if (c.interrupt) {
            term_pump(&t, 100);
            term_type(&t, "\x03");
        }
        ASSERT_TRUE(term_wait_exit(&t)) << term_dump(&t);
        EXPECT_EQ(term_exit_code(&t), c.status);
        struct termios modes;
        ASSERT_EQ(tcgetattr(t.master, &modes), 0);
        EXPECT_TRUE(modes.c_lflag & ECHO);
        EXPECT_TRUE(modes.c_lflag & ICANON);
        TerminalModes shown = modes_after(t.output);
        EXPECT_NE(t.output.find("\033[?1049h"), std::string::npos);
        EXPECT_EQ(t.output.find("DOSBox banner"), std::string::npos);
        EXPECT_EQ(read_file(d.log), "DOSBox banner\n");
        EXPECT_FALSE(shown.alternate_screen);
        EXPECT_TRUE(shown.cursor_visible);
        EXPECT_EQ(shown.mouse, 0);
        term_stop(&t);
    }
}

// DOSBox's console lines, on its standard output and error, at the end of
// a whole install: none reaches the screen, all are in the log, under
// XDG_STATE_HOME when it is set (its directories made) and below HOME when
// it is not. The launch's line names the log on standard output, which
// here is a file.
TEST(DosboxTerminal, DosboxOutputGoesToItsLogNeverOnTheScreen)
{
    const char lines[] = "DOSBox version 0.74-3\nCONFIG:Loading primary settings config file\n"
                         "ALSA:Can't subscribe to MIDI port (65:0) nor (17:0)\n";
    for (bool state_home : {false, true}) {
        SCOPED_TRACE(state_home ? "XDG_STATE_HOME set" : "XDG_STATE_HOME unset");
        DosboxSite d = dosbox_site_create();
        write_file(d.site.drive + "/FltSim5/fs.bat", "@echo off\r\n");
        dosbox_stand_in(d, std::string("printf 'DOSBox version 0.74-3\\nCONFIG:Loading primary "
                                       "settings config file\\n'\n"
                                       "echo \"ALSA:Can't subscribe to MIDI port (65:0) nor "
                                       "(17:0)\" >&2\n"));
        write_file(d.site.cwd + "/" + INSTALLER_FILE,
                   installer_file({literal_entry("HLVFORM.DAT", "form")}));
        if (state_home) {
            d.log = d.site.world.root + "/state home/hlvinstl/dosbox.log";
            d.env.push_back("XDG_STATE_HOME=" + d.site.world.root + "/state home");
        }
        TermRun t;
        ASSERT_TRUE(start_in(&t, d, "exec \"$0\" > out.txt"));
        ASSERT_TRUE(answer_defaults(&t));
        ASSERT_TRUE(answer_at(&t, "Do you want to start", "y\r"));
        ASSERT_TRUE(term_wait_exit(&t)) << term_dump(&t);
        EXPECT_EQ(term_exit_code(&t), 0);
        EXPECT_EQ(read_file(d.log), lines);
        EXPECT_EQ(read_file(d.site.cwd + "/out.txt"), dosbox_log_line(d));
        for (const char* word : {"DOSBox version", "CONFIG:", "ALSA:"})
            EXPECT_EQ(t.output.find(word), std::string::npos) << word;
        // The purchase screen and the launch question stay as they were.
        EXPECT_TRUE(term_wait_text(&t, "Central Torvan Scenery")) << term_dump(&t);
        EXPECT_TRUE(term_wait_text(&t, "Do you want to start Fltsim or Quit [Y/Q]: y"));
        term_stop(&t);
    }
}

} // namespace
