// Program entry: the command line, the two run modes and the listing.
//
//   hlvinstl          install the container of HLVinstl.exe in the current
//                     directory (found without regard to letter case)
//   hlvinstl -L | -l  list its entries with their stored sizes
//
// Start-up sets the text window (rows 1 to 24), notes the current
// directory, opens the installer file and seeks to CONTAINER_OFFSET. List
// mode reads header after header and seeks past each payload; install mode
// first checks the whole container, then runs the screens, the dialog and
// the extraction. Both modes end by closing the container and offering to
// start the simulator.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "app/check.h"
#include "app/install.h"
#include "app/launch.h"
#include "container/container.h"
#include "dos/dos_text.h"
#include "dos/dosfs.h"
#include "os/console.h"
#include "os/program_name.h"
#include "os/streams.h"
#include "os/system.h"
#include "os/tempfile.h"
#include "package/names.h"
#include "screens/install_target.h"
#include "screens/screens.h"

namespace {
enum RunMode { RUN_INSTALL, RUN_LIST };
} // namespace

enum {
    // The refusal of a small terminal: its 176 fixed characters and two
    // numbers of up to 11 each.
    TERMINAL_REFUSAL_SIZE = 176 + 2 * 11 + 1,
};

// The run context, held for the whole run.
namespace {
struct RunContext {
    RunMode mode;
    char installer_name[HOST_PATH_SIZE]; // INSTALLER_FILE as found on disk
    char current_directory_text[CURRENT_DIRECTORY_SIZE];
    InstallTarget target;
    short entry_counter;
};
} // namespace

static BinStream container;
static RunContext run;

[[noreturn]] static void print_usage();
static RunMode parse_arguments(int argc, char** argv);
static void require_terminal_size();
static void open_installer_file();
[[noreturn]] static void refuse_start(const char* name, int error);
static int list_entries();

int main(int argc, char** argv)
{
    name_process(PROGRAM_NAME);
    run.mode = parse_arguments(argc, argv);
    console_start(); // and the handling of the ending signals
    bool map_read = drive_map_load();
    int map_error = errno;
    require_terminal_size();

    set_text_window(1, 1, 24, SCREEN_COLUMNS);
    if (!map_read)
        refuse_start("the DOS drive map", map_error);
    if (!current_directory(run.current_directory_text, sizeof run.current_directory_text))
        run.current_directory_text[0] = 0;
    // Two runs in one directory would share the staging and entry files.
    if (run.mode == RUN_INSTALL && !lock_working_directory()) {
        err_text("Another installer is at work in this directory; nothing was done.\n");
        platform_exit(EXIT_FAILED);
    }
    open_installer_file();
    stream_seek_absolute(&container, CONTAINER_OFFSET);

    int status = EXIT_DONE;
    run.entry_counter = 1;
    if (run.mode == RUN_LIST) {
        // The launch offer after a listing looks where the defaults point.
        strcpy(run.target.drive, DEFAULT_DRIVE_ROOT);
        strcpy(run.target.top_directory, DEFAULT_TOP_DIRECTORY);
        status = list_entries();
    } else {
        const ContainerCheck checked =
            check_container(&container, run.installer_name);
        if (!checked.sound)
            platform_exit(EXIT_FAILED);
        stream_seek_absolute(&container, CONTAINER_OFFSET);
        strcpy(run.target.drive, DEFAULT_DRIVE);
        strcpy(run.target.top_directory, DEFAULT_TOP_DIRECTORY);
        show_welcome_screen();
        show_requirements_screen();
        choose_target(&run.target);
        show_purchase_screen();
        if (!install_entries(&container, &checked, &run.target, run.current_directory_text,
                             &run.entry_counter))
            status = EXIT_FAILED;
    }

    stream_close(&container);
    offer_launch(&run.target);
    // The summary stands below the screen, after the terminal's reset.
    console_restore();
    print_install_summary();
    platform_exit(status);
}

[[noreturn]] static void print_usage()
{
    out_printf("\nUsage: archivename [-L|-l]\n"
               "   archivename      Extract files.\n"
               "   archivename -L   List files.\n");
    platform_exit(EXIT_FAILED);
}

static RunMode parse_arguments(int argc, char** argv)
{
    if (argc > 2)
        print_usage();
    if (argc == 2) {
        if (!dos_equal(argv[1], "-L"))
            print_usage();
        return RUN_LIST;
    }
    return RUN_INSTALL;
}

// The screens need 80 columns and 24 rows (they write no cell of row 25);
// a larger terminal is used from its top-left corner, a smaller one asked
// to grow. The refusal is no output of the program's: it goes to standard
// error, so a redirected listing stays empty. It suggests only what works
// everywhere: xterm ignores the window-size request by default, and tmux
// and the Linux console have no window to grow.
static_assert(SCREEN_COLUMNS == 80 && WRITTEN_ROWS == 24, "the refusal names the size");
static void require_terminal_size()
{
    int rows, columns;
    if (console_fits_screen(&rows, &columns))
        return;
    char refusal[TERMINAL_REFUSAL_SIZE];
    snprintf(refusal, sizeof refusal,
             "The installer needs a terminal of at least 80 columns and 24 rows; "
             "this one has %d columns and %d rows. Make the window larger (or its font "
             "smaller) and start the installer again.\n",
             columns, rows);
    err_text(refusal);
    platform_exit(EXIT_FAILED);
}

// The installer file must be a regular file (a directory or a FIFO of its
// name is refused, never waited on); the message gives the reason.
static void open_installer_file()
{
    if (!find_in_current_directory(INSTALLER_FILE, run.installer_name,
                                   sizeof run.installer_name))
        container.error = errno; // none there, or the directory unreadable
    else if (stream_open_read(&container, run.installer_name))
        return;
    refuse_start(INSTALLER_FILE, container.error);
}

// Ends a start-up that cannot go on: "Error opening NAME: REASON".
[[noreturn]] static void refuse_start(const char* name, int error)
{
    set_text_color(COLOR_LIGHT_RED);
    put_text("Error opening ");
    set_text_color(COLOR_BRIGHT_WHITE);
    put_text(name);
    put_text(": ");
    put_text(file_error_text(error));
    platform_exit(EXIT_FAILED);
}

static int list_entries()
{
    long entry_number = 1;
    for (;;) {
        EntryHeader header;
        int64_t offset = stream_tell(&container);
        ContainerFault fault = read_entry_header(&container, &header);
        if (fault == CONTAINER_OK && is_terminator(&header))
            return EXIT_DONE;
        if (fault == CONTAINER_OK) {
            char shown[ESCAPED_NAME_SIZE];
            escape_8bit_controls(header.name, shown, sizeof shown);
            out_printf("%15s%9ld\n", shown, (long)header.stored_size);
            fault = skip_entry_payload(&container, &header);
        }
        if (report_read_failure(&container, run.installer_name))
            return EXIT_FAILED;
        if (fault != CONTAINER_OK) {
            report_damage(run.installer_name, entry_number,
                          container_fault_names_entry(fault) ? header.name : nullptr, offset,
                          container_fault_text(fault), stream_file_size(&container));
            return EXIT_FAILED;
        }
        run.entry_counter++;
        entry_number++;
    }
}
