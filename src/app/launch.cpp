// The offer to start the simulator (launch.h says what it asks and runs):
// the batch file's path is put together from the target's two texts
// before anything is drawn, the answer read into a buffer of
// LAUNCH_ANSWER_SIZE bytes, and the commands run one after the other by the
// built-in command interpreter. Row 24 is blanked only to column 79:
// writing column 80 of the window's last row would scroll the window.
#include "app/launch.h"

#include <stdio.h>
#include <string.h>

#include "dos/command.h"
#include "dos/dos_text.h"
#include "dos/dosfs.h"
#include "os/console.h"
#include "os/system.h"

static const char LAUNCH_PROMPT[] = "Do you want to start Fltsim or Quit [Y/Q]: ";
static const char BATCH_FILE_SUFFIX[] = "\\fs.bat";

enum {
    PROMPT_ROW = 24,
    PROMPT_COLUMN = 14,
    // Columns 1 to 79 of row 24: writing column 80 of the window's last
    // row would scroll the window.
    ROW_BLANKS = SCREEN_COLUMNS - 1,
    LAUNCH_ANSWER_SIZE = 6,
    BATCH_PATH_MAX = DRIVE_TEXT_MAX + TOP_DIRECTORY_MAX + sizeof BATCH_FILE_SUFFIX - 1,
    CD_COMMAND_MAX = 3 + TOP_DIRECTORY_MAX + 2, // quoted when it holds a blank
};


void offer_launch(const InstallTarget* target)
{
    // The record's two texts end within their fields, so the path fits.
    char batch_path[BATCH_PATH_MAX + 1];
    static_assert(sizeof batch_path == sizeof target->drive - 1 + sizeof target->top_directory - 1 +
                                           sizeof BATCH_FILE_SUFFIX);
    snprintf(batch_path, sizeof batch_path, "%s%s%s", target->drive, target->top_directory,
             BATCH_FILE_SUFFIX);

    set_text_color(COLOR_GREEN);
    set_text_position(PROMPT_ROW, 1);
    put_blanks(ROW_BLANKS);
    set_text_position(PROMPT_ROW, PROMPT_COLUMN);
    put_text(LAUNCH_PROMPT);

    char answer[LAUNCH_ANSWER_SIZE] = "";
    read_line(answer, sizeof answer);
    for (char* p = answer; *p; p++)
        *p = dos_upper(*p);
    if (answer[0] != 'Y')
        return;

    if (!path_exists(batch_path)) {
        out_printf("\n    Looking for %s and it does not exist, quiting\n", batch_path);
        return;
    }

    char command[CD_COMMAND_MAX + 1];
    run_command("cd \\");
    run_command(target->drive);
    const char* quote = command_quote(target->top_directory);
    snprintf(command, sizeof command, "cd %s%s%s", quote, target->top_directory, quote);
    run_command(command);
    run_command("fs");
}
