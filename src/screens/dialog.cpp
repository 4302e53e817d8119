// The installation target dialog (screens.h says what it asks, where, and
// when it gives up).
//
// The rows of the two questions are packed step tables (screens/steps.h)
// whose fields are the record's defaults and the accepted drive; the
// error lines and the prompts share their ends, and static_asserts tie
// the answer columns and the error line's length to those texts. The
// line read after an error line goes into a buffer of DISCARDED_SIZE
// bytes, so that the console's echo of it stops at the end of the blanks
// over the error line. A path under test is the drive text and the answer
// put together in a buffer of PATH_UNDER_TEST_SIZE bytes; a missing
// one is looked up on the host (dosfs) to say where it was looked for.
#include "screens/screens.h"

#include <stdio.h>
#include <string.h>

#include "dos/dos_text.h"
#include "dos/dosfs.h"
#include "os/console.h"
#include "os/system.h"
#include "screens/steps.h"

enum {
    ANSWER_SIZE = 80,
    PATH_UNDER_TEST_SIZE = DRIVE_TEXT_MAX + ANSWER_SIZE,
    TITLE_ROW = 3, TITLE_COLUMN = 39,
    DRIVE_DEFAULT_ROW = 5,
    DRIVE_PROMPT_ROW = 7, DRIVE_ANSWER_COLUMN = 57,
    DIRECTORY_DEFAULT_ROW = 9,
    SUBDIRECTORY_ROW_1 = 11, SUBDIRECTORY_ROW_2 = 12,
    DIRECTORY_PROMPT_ROW = 14, DIRECTORY_ANSWER_COLUMN = 50,
    ERROR_ROW = 22,
    REASON_ROW = 23,
    TEXT_COLUMN = 3,
    DRIVE_ANSWER_BLANKS = 21,
    DIRECTORY_ANSWER_BLANKS = 26,
    ERROR_LINE_BLANKS_DRIVE = 64,
    ERROR_LINE_BLANKS_DIRECTORY = 62,
    // The line read after an error line is discarded: its echo stops
    // where the drive question's blanks over the error line end.
    DRIVE_ERROR_LENGTH = 60,
    DISCARDED_SIZE = ERROR_LINE_BLANKS_DRIVE - DRIVE_ERROR_LENGTH + 1,
    // The line under a missing directory's error: row 23 from column 3
    // and row 24 up to column 79 (column 80 of row 24 would scroll).
    WHERE_MAX = (SCREEN_COLUMNS - TEXT_COLUMN + 1) + (SCREEN_COLUMNS - 1),
    WHERE_HEAD = (WHERE_MAX - 3) / 2,
    WHERE_SIZE = 2 * HOST_PATH_SIZE + 64,
};

// The error lines and the prompts share their ends.
static const char INVALID_DRIVE[] = "Invalid drive";
static const char ERROR_END[] = ", press ENTER to try again, or Ctrl-C to abort.";
static_assert(sizeof INVALID_DRIVE - 1 + sizeof ERROR_END - 1 == DRIVE_ERROR_LENGTH);
// The prompts end in field 3, PROMPT_END.
static constexpr char DRIVE_PROMPT[] = "Enter desired drive\3";
static constexpr char DIRECTORY_PROMPT[] = "Enter change\3";
static const char PROMPT_END[] = " or press ENTER to accept default: ";
static_assert(TEXT_COLUMN + sizeof DRIVE_PROMPT - 2 + sizeof PROMPT_END - 1 == DRIVE_ANSWER_COLUMN);
static_assert(TEXT_COLUMN + sizeof DIRECTORY_PROMPT - 2 + sizeof PROMPT_END - 1 ==
              DIRECTORY_ANSWER_COLUMN);

// The two questions' rows; \1 is the record's drive text (drive question)
// or top directory text (directory question), \2 the accepted drive text,
// \3 the prompts' common end.
static constexpr ScreenStep DRIVE_STEPS[] = {
    {DRIVE_DEFAULT_ROW, TEXT_COLUMN, COLOR_LIGHT_GREEN, "Default output drive is "},
    {CONTINUES_ROW, 0, COLOR_BRIGHT_WHITE, "\1"},
    {DRIVE_PROMPT_ROW, TEXT_COLUMN, COLOR_LIGHT_GREEN, DRIVE_PROMPT},
};

static constexpr ScreenStep DIRECTORY_STEPS[] = {
    {DIRECTORY_DEFAULT_ROW, TEXT_COLUMN, COLOR_LIGHT_GREEN, "Default top directory is "},
    {CONTINUES_ROW, 0, COLOR_BRIGHT_WHITE, "\1"},
    {CONTINUES_ROW, 0, COLOR_LIGHT_GREEN, " on drive "},
    {CONTINUES_ROW, 0, COLOR_BRIGHT_WHITE, "\2"},
    {SUBDIRECTORY_ROW_1, TEXT_COLUMN, COLOR_LIGHT_GREEN,
     "If you have put FltSim in a subdirectory, as in "},
    {CONTINUES_ROW, 0, COLOR_BRIGHT_WHITE, "games\\\1"},
    {CONTINUES_ROW, 0, COLOR_LIGHT_GREEN, " or "},
    {CONTINUES_ROW, 0, COLOR_BRIGHT_WHITE, "fly\\\1"},
    {SUBDIRECTORY_ROW_2, TEXT_COLUMN, COLOR_LIGHT_GREEN, "you must enter the directory string."},
    {DIRECTORY_PROMPT_ROW, TEXT_COLUMN, COLOR_LIGHT_GREEN, DIRECTORY_PROMPT},
};

static constexpr auto DRIVE_QUESTION = pack_steps<packed_size(DRIVE_STEPS)>(DRIVE_STEPS);
static constexpr auto DIRECTORY_QUESTION =
    pack_steps<packed_size(DIRECTORY_STEPS)>(DIRECTORY_STEPS);

// Characters that a top directory text may not hold: the command lines
// built from it redirect at < > | and quote a path with blanks in ".
static const char COMMAND_LINE_SPECIALS[] = "<>|\"";
static_assert(TOP_DIRECTORY_MAX == 39, "the refusal names the limit");

static void put_colored(int color, const char* text)
{
    set_text_color(color);
    put_text(text);
}

static void put_blanks_at(int row, int column, int count)
{
    set_text_position(row, column);
    put_blanks(count);
}

// Reads one line into answer, which is empty when nothing was typed or the
// input has ended.
static void read_answer(char* answer, size_t capacity)
{
    answer[0] = 0;
    read_line(answer, capacity);
}

// The error line in colour 12, with the reason under it when there is one
// (drawn first, so that the cursor waits behind the error line); then one
// line is read and discarded. False when that read met the end of input.
static bool show_error(const char* start, const char* reason)
{
    char discarded[DISCARDED_SIZE];
    set_text_color(COLOR_LIGHT_RED);
    if (reason) {
        set_text_position(REASON_ROW, TEXT_COLUMN);
        put_text(reason);
    }
    set_text_position(ERROR_ROW, TEXT_COLUMN);
    put_text(start);
    put_text(ERROR_END);
    discarded[0] = 0;
    return read_line(discarded, sizeof discarded);
}

// A failed test of nothing but defaults, with the input at its end, would
// fail again on every later pass. `error` is why the path failed its test
// (see path_error): a refused text is never a default.
static void stop_if_input_ended(bool defaults_only, bool line_read, const char* path, int error)
{
    if (!defaults_only || line_read)
        return;
    out_printf("The input has ended; %s: %s; nothing was installed.\n", path, strerror(error));
    platform_exit(EXIT_FAILED);
}

static const char NO_DRIVES_REASON[] =
    "No DOS drive is mapped: see DRIVE MAP in man hlvinstl.";

// Says where a directory that does not exist was looked for: the host
// directory and the drive map that gave its drive. A text longer than the
// two rows it has keeps its beginning and its end around "...".
static const char* const MAP_TEXTS[] = {
    "is / as no drive map names it", // DRIVE_MAP_DEFAULT
    "comes from the Wine prefix ",   // DRIVE_MAP_WINE
    "comes from the DOSBox settings ",
};
static_assert(DRIVE_MAP_DEFAULT == 0 && DRIVE_MAP_WINE == 1 && DRIVE_MAP_DOSBOX == 2);

static const char* where_looked(const char* path, char (&where)[WHERE_SIZE])
{
    char host[HOST_PATH_SIZE];
    if (!resolve_dos_path(path, host, sizeof host))
        return nullptr;
    char letter = dos_upper(path[0]);
    const char* map_path;
    DriveMapKind kind = drive_map_source(letter - 'A', &map_path);
    snprintf(where, sizeof where, "Looked in %s: drive %c: %s%s.", host, letter, MAP_TEXTS[kind],
             map_path);
    size_t n = strlen(where);
    if (n > WHERE_MAX) {
        memcpy(where + WHERE_HEAD, "...", 3);
        memmove(where + WHERE_HEAD + 3, where + n - (WHERE_MAX - WHERE_HEAD - 3),
                WHERE_MAX - WHERE_HEAD - 3 + 1);
    }
    return where;
}

// Why a top directory text cannot be stored or placed in a command line;
// null when it can. DOS texts are ASCII: a letter typed with an accent
// (several bytes of UTF-8) names no DOS directory, and shows as '?'.
static const char* top_directory_refusal(const char* text)
{
    if (strlen(text) > TOP_DIRECTORY_MAX)
        return "The directory text holds at most 39 characters.";
    if (strpbrk(text, COMMAND_LINE_SPECIALS))
        return "The directory text may not hold < > | or \".";
    for (const char* p = text; *p; p++)
        if ((unsigned char)*p >= 0x80)
            return "The directory text may hold only ASCII characters.";
    return nullptr;
}

// Asks the drive question until a drive root exists; leaves the tested root
// in accepted (DRIVE_TEXT_MAX + 1 bytes). True when the answer was empty.
static bool ask_drive(const InstallTarget* target, char* accepted)
{
    for (;;) {
        put_blanks_at(ERROR_ROW, TEXT_COLUMN, ERROR_LINE_BLANKS_DRIVE);
        const char* fields[FIELD_COUNT] = {target->drive, nullptr, PROMPT_END};
        draw_steps(DRIVE_QUESTION.data(), fields);
        strcpy(accepted, target->drive);

        char answer[ANSWER_SIZE];
        read_answer(answer, sizeof answer);

        char root[DRIVE_TEXT_MAX + 1];
        root[0] = answer[0] ? answer[0] : accepted[0];
        root[1] = ':';
        root[2] = '\\';
        root[3] = 0;
        int error = path_error(root);
        if (!error) {
            strcpy(accepted, root);
            set_text_position(DRIVE_PROMPT_ROW, DRIVE_ANSWER_COLUMN);
            put_colored(COLOR_BRIGHT_WHITE, accepted);
            return answer[0] == 0;
        }
        // Over the typed answer, all of it when it is longer (it may reach
        // the next row).
        size_t typed = strlen(answer);
        put_blanks_at(DRIVE_PROMPT_ROW, DRIVE_ANSWER_COLUMN,
                      typed > DRIVE_ANSWER_BLANKS ? (int)typed : DRIVE_ANSWER_BLANKS);
        // With no drive at all, the reason is the missing drive map.
        bool read = show_error(INVALID_DRIVE,
                               dos_drives_found() ? nullptr : NO_DRIVES_REASON);
        stop_if_input_ended(answer[0] == 0, read, root, error);
    }
}

// Draws rows 9 to 14 and asks the directory question once. True when the
// accepted drive and the directory exist; the record is then rewritten.
static bool ask_directory(InstallTarget* target, const char* accepted, bool drive_defaulted)
{
    put_blanks_at(ERROR_ROW, TEXT_COLUMN, ERROR_LINE_BLANKS_DIRECTORY);
    const char* fields[FIELD_COUNT] = {target->top_directory, accepted, PROMPT_END};
    draw_steps(DIRECTORY_QUESTION.data(), fields);
    char answer[ANSWER_SIZE];
    read_answer(answer, sizeof answer);

    const char* directory = answer[0] ? answer : target->top_directory;
    char path[PATH_UNDER_TEST_SIZE];
    strcpy(path, accepted);
    strcpy(path + strlen(path), directory);
    const char* refusal = top_directory_refusal(directory);
    int error = refusal ? 0 : path_error(path);
    if (!refusal && !error) {
        strcpy(target->drive, accepted);
        if (directory != target->top_directory)
            strcpy(target->top_directory, directory);
        set_text_position(DIRECTORY_PROMPT_ROW, DIRECTORY_ANSWER_COLUMN);
        put_colored(COLOR_BRIGHT_WHITE, target->top_directory);
        return true;
    }
    put_blanks_at(DIRECTORY_PROMPT_ROW, DIRECTORY_ANSWER_COLUMN, DIRECTORY_ANSWER_BLANKS);
    char where[WHERE_SIZE];
    if (!refusal)
        refusal = where_looked(path, where);
    bool read = show_error("Invalid path", refusal);
    stop_if_input_ended(drive_defaulted && answer[0] == 0, read, path, error);
    return false;
}

void choose_target(InstallTarget* target)
{
    for (;;) {
        clear_screen();
        set_text_position(TITLE_ROW, TITLE_COLUMN);
        put_colored(COLOR_YELLOW, "INSTALLATION");

        char accepted[DRIVE_TEXT_MAX + 1];
        bool drive_defaulted = ask_drive(target, accepted);
        if (ask_directory(target, accepted, drive_defaulted))
            return;
    }
}
