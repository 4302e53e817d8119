// The terminal around a DOS program run in DOSBox, in a pseudo-terminal: a
// stand-in DOSBox that switches to the alternate screen, hides the cursor,
// turns on mouse reporting and echo off, then ends by itself or by Ctrl-C.
// Afterwards the terminal is as the installer found it; and what DOSBox
// writes reaches the terminal, not the installer's redirected output.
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
// and a stand-in dosbox that switches the terminal's modes, touches the
// file root/started, then runs `ending`.
DosboxSite dosbox_terminal_site(const std::string& ending)
{
    DosboxSite d = dosbox_site_create();
    write_file(d.site.drive + "/FltSim5/fs.bat", "@echo off\r\n");
    dosbox_stand_in(d, "printf 'DOSBox banner\\033[?1049h\\033[?25l\\033[?1000h'\n"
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
        EXPECT_NE(t.output.find("DOSBox banner"), std::string::npos);
        EXPECT_FALSE(shown.alternate_screen);
        EXPECT_TRUE(shown.cursor_visible);
        EXPECT_EQ(shown.mouse, 0);
        term_stop(&t);
    }
}

// Standard output redirected to a file, the terminal still there: the file
// holds only the listing; DOSBox's banner went to the terminal.
TEST(DosboxTerminal, DosboxWritesToTheTerminalNotToRedirectedOutput)
{
    DosboxSite d = dosbox_terminal_site("echo DOSBox on stdout\necho DOSBox on stderr >&2\n");
    write_file(d.site.cwd + "/" + INSTALLER_FILE,
               installer_file({literal_entry("HLVFORM.DAT", "form")}));
    TermRun t;
    ASSERT_TRUE(start_in(&t, d, "exec \"$0\" -L > list.txt"));
    ASSERT_TRUE(answer_at(&t, "Do you want to start", "y\r"));
    ASSERT_TRUE(term_wait_exit(&t)) << term_dump(&t);
    EXPECT_EQ(term_exit_code(&t), 0);
    EXPECT_EQ(read_file(d.site.cwd + "/list.txt"), "    HLVFORM.DAT        9\n");
    EXPECT_NE(t.output.find("DOSBox on stdout"), std::string::npos);
    EXPECT_NE(t.output.find("DOSBox on stderr"), std::string::npos);
    term_stop(&t);
}

} // namespace
