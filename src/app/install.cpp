// Extraction and placement: how each entry is staged, expanded and placed
// (install.h says in which order and what a failure leaves).
//
// The staging file and the expanded entry are written through the slots
// TEMP_STAGING (made anew under its own name) and TEMP_ENTRY (beside the
// entry's name, renamed over it) of the temporary-file module, each under
// its name as it is on disk (found anew for each entry, without regard to
// case, so that an existing file is replaced as the commands see it). The
// placements and deletions are command lines for the built-in command
// interpreter, built from the KINDS table; the space check before the
// first entry adds up, per file system, what the check noted of each
// place's entries (entries_fit says how).
// Failure and warning lines are kept one after the other in `summary` for
// the summary at the end, as many as fit whole; the rest are counted. The
// status of the staging file and of the expanded file is taken while each
// is still open, so that the expansion and the placement's COPY
// (copy_source_expect) take those files or none.
#include "app/install.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "container/container.h"
#include "container/expand.h"
#include "dos/command.h"
#include "dos/dos_text.h"
#include "dos/dosfs.h"
#include "os/console.h"
#include "os/system.h"
#include "os/tempfile.h"
#include "package/entries.h"
#include "package/names.h"

static const char EXTRACTION_TEXT[] = "Extracting (approx. 6 min.).";
static const char DELETE_STAGING_COMMAND[] = "del tmp.hlv";

enum {
    PROGRESS_ROW = 24,
    PROGRESS_COLUMN = 2,
    // A name on disk that matches an entry name without regard to case has
    // the same length, so the entry name's field holds it.
    DISK_NAME_SIZE = ENTRY_NAME_SIZE,
    // Drive text, top directory text, a backslash and the longer
    // subdirectory name "situatio".
    PLACEMENT_PATH_MAX = DRIVE_TEXT_MAX + TOP_DIRECTORY_MAX + 1 + 8,
    // A failure line: an escaped name, a placement path and a reason fit
    // several times over.
    REPORT_LINE_SIZE = 256,
    SUMMARY_SIZE = 4096,
    // On a terminal the failure lines stand in the rows under the purchase
    // screen, which stay readable while the launch question is asked.
    FAILURE_TOP_ROW = 21,
    FAILURE_BOTTOM_ROW = 23,
};

// The placement command of each placed kind (package/entries.h), in its
// order: entry name, a quote, drive text, top directory text, the quote;
// the quote is '"' when the path holds a blank or a tab, else empty.
static const char* const COPY_FORMATS[] = {
    "Copy %s %s%s%s\\scenery%s >NUL",
    "copy %s %s%s%s\\situatio%s >NUL",
};
static_assert(sizeof COPY_FORMATS / sizeof COPY_FORMATS[0] == PLACED_KIND_COUNT,
              "a placement command for each placed kind");

// The longest copy command: "copy " + name + " " + drive + top +
// "\situatio" in quotes + " >NUL", and its zero byte.
static_assert(COMMAND_TEXT_SIZE >= 5 + ENTRY_NAME_MAX + 1 + DRIVE_TEXT_MAX + TOP_DIRECTORY_MAX +
                                      9 + 2 + 5 + 1,
              "the command text holds every placement command whole");

// The last line of an install that failed, on the screen and under the
// summary.
static const char INCOMPLETE[] = "Installation incomplete.";

// The failure and warning lines of the extraction, kept for the summary at
// the end: the first ones, as many as fit whole, and the number of those
// after; whether one of them was a failure.
static char summary[SUMMARY_SIZE];
static size_t summary_used;
static unsigned long summary_left_out;
static bool summary_failed;

// A failure line in the rows under the purchase screen, in colour 12.
static void show_failure(const char* line)
{
    put_line_in_rows(FAILURE_TOP_ROW, FAILURE_BOTTOM_ROW, COLOR_LIGHT_RED, line);
}

// A failure's or a warning's text on standard output; on a terminal it is
// kept for the summary after the end and, when `shown` (the program goes
// on), its first line shown under the purchase screen meanwhile.
static void report_text(const char* text, bool shown)
{
    char line[(int)REPORT_LINE_SIZE * ESCAPE_WIDTH + 1];
    escape_8bit_controls(text, line, sizeof line);
    if (!console_is_terminal()) {
        out_printf("%s", line);
        return;
    }
    size_t n = strlen(line);
    if (!summary_left_out && summary_used + n < sizeof summary) {
        memcpy(summary + summary_used, line, n + 1);
        summary_used += n;
    } else {
        summary_left_out++; // and every line after it, so the kept ones stay in order
    }
    if (!shown)
        return;
    if (char* end = strchr(line, '\n'))
        *end = 0; // a line of its own there
    show_failure(line);
}

// One line for report_text, shown.
static void report_line(const char* format, va_list args)
{
    char text[REPORT_LINE_SIZE];
    vsnprintf(text, sizeof text, format, args);
    report_text(text, true);
}

// A failure line (report_line).
__attribute__((format(printf, 1, 2))) static void report(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    summary_failed = true;
    report_line(format, args);
    va_end(args);
}

// A warning line, where the failures are shown, for what was done all the
// same: it does not make the install incomplete.
__attribute__((format(printf, 1, 2))) static void warn(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    report_line(format, args);
    va_end(args);
}

// The warning for a file renamed into place (`done`: "extracted" or
// "placed") whose directory could not be synced afterwards.
static void warn_unsynced(const char* name, const char* done, const char* directory,
                          const char* reason)
{
    warn("Warning: %s was %s, but %s could not be synced: %s (the file may not survive a "
         "power cut)\n",
         name, done, directory, reason);
}

void print_install_summary()
{
    // Warnings alone leave the install complete: no closing line then.
    const char* closing = summary_failed ? INCOMPLETE : "";
    const char* end = summary_failed ? "\n" : "";
    if (summary_left_out)
        out_printf("%sand %lu more lines\n%s%s", summary, summary_left_out, closing, end);
    else if (summary_used)
        out_printf("%s%s%s", summary, closing, end);
}

// The DOS path of a place's placement directory (place 1 and up); false
// when it is too long.
static bool placement_directory(int place, const InstallTarget* target,
                                char (&directory)[PLACEMENT_PATH_MAX + 1])
{
    int length = snprintf(directory, sizeof directory, "%s%s\\%s", target->drive,
                          target->top_directory, PLACED_KINDS[place - 1].directory);
    return length >= 0 && (size_t)length < sizeof directory;
}

// The bytes the files of `p` take on `disk`, each rounded up to whole
// blocks (at most a block less one more for each file).
static uint64_t place_bytes(const PlaceFiles* p, const DiskSpace* disk)
{
    return p->expanded + p->files * (disk->block_size - 1);
}

// Before anything is written: what the run will hold at its peak on each
// file system must fit into its free space. False, with one line for each
// file system that is too small.
//
// What stays is added up by the place whose disk holds it: the entries
// that go nowhere else, in the current directory; each placed entry in
// its placement directory, and in the current directory too when the
// extracted copies are not deleted there (cleanup_allowed). An entry
// whose placement directory cannot be looked at will not be placed and
// stays in the current directory; one whose placement directory is the
// current directory is copied onto itself and stays there once. A file
// that an entry replaces is counted as if it stayed: its blocks are freed
// only when nothing else holds it. On top of that, while one entry is
// worked on, its staging file and its expanded file stand in the current
// directory (the staging file is deleted before the copy), and its copy
// is written beside its target before the extracted copy is deleted: the
// most that one entry holds beyond what stays of it, taken from the
// largest stored and expanded sizes of each place, is added to the
// current directory's disk. Places on one device share its space. The
// check caps every size (PLACE_BYTES_MAX), so that no sum here overflows.
static bool entries_fit(const ContainerCheck* checked, const InstallTarget* target,
                        const char* current_directory_text)
{
    bool cleanup = cleanup_allowed(current_directory_text);
    char directories[PLACE_COUNT][PLACEMENT_PATH_MAX + 1] = {"."};
    DiskSpace disks[PLACE_COUNT] = {};
    bool known[PLACE_COUNT];
    // By the place whose disk holds it; that of a disk that cannot be told
    // (its record all zeros) is never compared.
    uint64_t need[PLACE_COUNT] = {};
    uint64_t work = 0; // the most one entry holds in the current directory beyond what stays
    for (int k = 0; k < PLACE_COUNT; k++)
        known[k] = (k == 0 || placement_directory(k, target, directories[k])) &&
                   disk_space(directories[k], &disks[k]);
    for (int k = 0; k < PLACE_COUNT; k++) {
        const PlaceFiles* p = &checked->places[k];
        bool on_current_disk = known[0] && known[k] && disks[k].device == disks[0].device;
        uint64_t held = p->largest_stored; // the staging file, deleted before the copy
        int at = k;
        if (k == 0 || !known[k] || (on_current_disk && disks[k].inode == disks[0].inode))
            at = 0;
        else if (!cleanup)
            need[0] += place_bytes(p, &disks[0]); // the extracted copies stay too
        else if (!on_current_disk)
            held += p->largest_expanded;
        else if (p->largest_expanded > held)
            held = p->largest_expanded; // the copy and the extracted file; one stays
        need[at] += place_bytes(p, &disks[at]);
        if (held > work)
            work = held;
    }
    // The staging file and the copy, rounded to a block each too.
    need[0] += work + 2 * (disks[0].block_size - 1);
    bool fit = true;
    for (int k = 0; k < PLACE_COUNT; k++) {
        if (!known[k])
            continue;
        for (int j = k + 1; j < PLACE_COUNT; j++) {
            if (known[j] && disks[j].device == disks[k].device) {
                need[k] += need[j];
                known[j] = false; // counted here
            }
        }
        if (need[k] <= disks[k].free_bytes)
            continue;
        report("Nothing was installed: the installation needs %llu bytes on the disk of %s, "
               "and it has %llu bytes free\n",
               (unsigned long long)need[k], k ? directories[k] : "the current directory",
               (unsigned long long)disks[k].free_bytes);
        fit = false;
    }
    return fit;
}

// The file to open for `name` in the current directory: the name as it is
// on disk when one matches without regard to case (so an existing file is
// replaced, as the commands see it), else the name as written. False, with
// errno, when the directory could not be read: no name is guessed then.
static bool disk_name(const char* name, char* found, size_t capacity)
{
    if (find_in_current_directory(name, found, capacity))
        return true;
    snprintf(found, capacity, "%s", name);
    return errno == ENOENT;
}

static const char* stream_reason(const BinStream* s)
{
    return s->error ? strerror(s->error) : "unknown failure";
}

// The name of the staging file on disk, found anew for each entry, and
// the file written under it (its device and inode): the expansion reads
// that file or none.
static char staging_name[DISK_NAME_SIZE];
static FileStamp staging_written;

// Under the staging file's failure when the start directory cannot be
// written (a read-only medium, a directory of another user's).
static const char WRITABLE_DIRECTORY_ADVICE[] =
    "Copy HLVinstl.exe into a directory that you can write, and run it there.\n";
static_assert(sizeof WRITABLE_DIRECTORY_ADVICE - 2 < SCREEN_COLUMNS, "one line of the screen");

// Writes the payload into a new staging file. Ends the program when the
// staging file cannot be created; false (with a message) when the payload
// did not arrive whole. On a damaged container *container_damaged is set:
// the stream no longer stands at a header.
static bool stage_payload(BinStream* container, const EntryHeader* header, short entry_counter,
                          BinStream* staging, bool* container_damaged)
{
    int fd = disk_name(STAGING_FILE, staging_name, sizeof staging_name)
                 ? temp_create(TEMP_STAGING, staging_name, TEMP_REPLACE | TEMP_REFUSE_LINK)
                 : -1;
    if (!stream_open_write_fd(staging, fd)) {
        int error = staging->error;
        bool unwritable = error == EROFS || error == EACCES || error == EPERM;
        char text[REPORT_LINE_SIZE];
        snprintf(text, sizeof text, "%d) Error opening %s: %s\n%s", entry_counter, STAGING_FILE,
                 file_error_text(error), unwritable ? WRITABLE_DIRECTORY_ADVICE : "");
        // The program ends here: the text goes below the screen once, not
        // under it as well.
        summary_failed = true;
        report_text(text, false);
        console_restore();
        print_install_summary();
        platform_exit(EXIT_FAILED);
    }
    note_directory_change(staging_name, false); // never an entry's name
    ContainerFault fault = copy_entry_payload(container, header, staging);
    // The file written (a status that cannot be had is a failure of it).
    if (!stream_stamp(staging, &staging_written) && !staging->error)
        staging->error = errno;
    bool closed = stream_close(staging);
    if (fault != CONTAINER_OK && fault != CONTAINER_WRITE_ERROR) {
        report("Error reading %s from the installer file: %s\n", header->name,
               container_fault_text(fault));
        *container_damaged = true;
        return false;
    }
    if (fault == CONTAINER_WRITE_ERROR || !closed) {
        report("Error writing %s for %s: %s\n", STAGING_FILE, header->name,
               stream_reason(staging));
        return false;
    }
    return true;
}

// True when two stamps are of one file (device and inode).
static bool same_file(const FileStamp* a, const FileStamp* b)
{
    return a->status.st_dev == b->status.st_dev && a->status.st_ino == b->status.st_ino;
}

// Expands the staging file into a new file beside the entry's and renames
// it over the entry's name when the whole file was written and closed:
// an older file of that name stays until then, and a failure keeps it. A
// read-only file or a link under the entry's name is not replaced. The
// file written is put in *written, for the placement's copy.
static bool expand_entry(const char* name, BinStream* staging, BinStream* output,
                         const ContainerCheck* checked, const BinStream* container,
                         const char* current_directory_text, bool transient,
                         FileStamp* written)
{
    FileStamp opened;
    if (!stream_open_read(staging, staging_name)) {
        report("Error opening %s for input to expansion: %s\n", STAGING_FILE,
               file_error_text(staging->error));
        return false;
    }
    bool stamped = stream_stamp(staging, &opened);
    if (!stamped || !same_file(&opened, &staging_written)) {
        report("Error opening %s for input to expansion: %s\n", STAGING_FILE,
               stamped ? "it was replaced since it was written" : strerror(errno));
        stream_close(staging);
        return false;
    }
    char output_name[DISK_NAME_SIZE];
    const char* refused = nullptr;
    int fd = -1;
    if (disk_name(name, output_name, sizeof output_name) &&
        !(refused = replace_refusal(output_name)))
        fd = temp_create(TEMP_ENTRY, output_name,
                         TEMP_REFUSE_LINK | (transient ? TEMP_UNSYNCED : 0));
    if (!stream_open_write_fd(output, fd)) {
        report("Error opening %s for output from expansion: %s\n", name,
               refused ? refused : file_error_text(output->error));
        stream_close(staging);
        return false;
    }
    ExpandResult result = expand_pairs(staging, output);
    stream_close(staging);
    if (!stream_stamp(output, written) && !output->error)
        output->error = errno;
    bool closed = stream_close(output);
    bool ok = true;
    if (result.fault == EXPAND_WRITE_ERROR || (result.fault == EXPAND_OK && !closed)) {
        report("Error writing %s: %s\n", name, stream_reason(output));
        ok = false;
    } else if (result.fault == EXPAND_READ_ERROR) {
        report("Error reading %s for %s: %s\n", STAGING_FILE, name, stream_reason(staging));
        ok = false;
    } else if (result.fault != EXPAND_OK) {
        report("Error expanding %s: %s\n", name, expand_fault_text(result.fault));
        ok = false;
    } else if (const char* changed = changed_since_check(checked, container)) {
        report("Error expanding %s: %s\n", name, changed);
        ok = false;
    }
    if (!ok) {
        temp_remove(TEMP_ENTRY);
        return false;
    }
    int unsynced;
    if (!temp_commit(TEMP_ENTRY, output_name, &unsynced)) {
        report("Error writing %s: %s\n", name, strerror(errno));
        return false;
    }
    note_directory_change(output_name, true);
    if (unsynced)
        warn_unsynced(name, "extracted", *current_directory_text ? current_directory_text
                                                    : "the current directory",
                      strerror(unsynced));
    return true;
}

// Copies the extracted file `written` into its placement directory and
// then, when the current directory allows it, deletes the extracted copy
// (*deleted then true). True when the file is in the placement directory
// and a deletion that was due was done.
static bool place_entry(const char* name, int place, const InstallTarget* target,
                        const char* current_directory_text, const FileStamp* written,
                        bool* deleted)
{
    *deleted = false;
    char directory[PLACEMENT_PATH_MAX + 1];
    if (!placement_directory(place, target, directory)) {
        report("%s was not placed: the simulator's directory name is too long\n", name);
        return false;
    }
    int error = directory_error(directory);
    if (error) {
        report(error == ENOTDIR   ? "%s was not placed: %s is a file, not a directory\n"
               : error == ENOENT ? "%s was not placed: the directory %s does not exist\n"
                                 : "%s was not placed: %s: %s\n",
               name, directory, strerror(error));
        return false;
    }
    char command[COMMAND_TEXT_SIZE];
    const char* quote = command_quote(directory);
    int length = snprintf(command, sizeof command, COPY_FORMATS[place - 1], name, quote, target->drive,
                          target->top_directory, quote);
    if (length < 0 || (size_t)length >= sizeof command) {
        report("%s was not placed: the copy command would be too long\n", name);
        return false;
    }
    // The copy takes the file that was expanded, or nothing.
    copy_source_expect(written->status.st_dev, written->status.st_ino);
    CommandStatus status = run_command(command);
    if (status == COMMAND_SAME_FILE)
        return true; // the extracted file is the placed one: keep it
    if (status == COMMAND_UNSYNCED)
        warn_unsynced(name, "placed", directory, command_reason());
    else if (status != COMMAND_OK) {
        report("%s was not placed: it could not be copied to %s: %s\n", name, directory,
               command_reason());
        return false;
    }
    if (cleanup_allowed(current_directory_text)) {
        snprintf(command, sizeof command, "del %s >NUL", name);
        if (run_command(command) != COMMAND_OK) {
            report("%s was placed, but its extracted copy could not be deleted: %s\n", name,
                   command_reason());
            return false;
        }
        *deleted = true;
    }
    return true;
}

bool install_entries(BinStream* container, const ContainerCheck* checked,
                     const InstallTarget* target, const char* current_directory_text,
                     short* entry_counter)
{
    static BinStream staging, output;
    set_text_position(PROGRESS_ROW, PROGRESS_COLUMN);
    set_text_color(COLOR_LIGHT_GREEN);
    put_text(EXTRACTION_TEXT);
    console_flush(); // shown while the first entry is worked on

    // Nothing is staged when an entry cannot fit where it goes.
    bool complete = entries_fit(checked, target, current_directory_text);
    for (bool fits = complete; fits;) {
        EntryHeader header;
        ContainerFault fault = read_entry_header(container, &header);
        if (fault != CONTAINER_OK) {
            report("Entry %d could not be read from the installer file: %s\n", *entry_counter,
                   container_fault_text(fault));
            complete = false;
            break;
        }
        if (is_terminator(&header))
            break;

        char name[ENTRY_NAME_SIZE];
        memcpy(name, header.name, sizeof name);
        // The name becomes a file name and a word of command lines. The
        // check refused every unsafe name already, but the installer file
        // is read a second time here and may have changed since: the rule
        // is applied again to what is read now, not taken on trust.
        const char* unsafe = unsafe_name_reason(name);
        if (unsafe) {
            char shown[ESCAPED_NAME_SIZE];
            escape_name(name, strlen(name), shown, sizeof shown);
            report("Entry %d (%s) was not extracted: %s\n", *entry_counter, shown, unsafe);
            complete = false;
            if (skip_entry_payload(container, &header) != CONTAINER_OK)
                break;
            put_text(".");
            console_flush();
            (*entry_counter)++;
            continue;
        }

        // The extracted copy of an entry that is placed and then deleted
        // is not synced: only the placed copy stays. Should it stay after
        // all, it is synced then.
        const int place = entry_place(name);
        const bool transient = place != 0 && cleanup_allowed(current_directory_text);
        bool container_damaged = false;
        FileStamp written;
        bool extracted = stage_payload(container, &header, *entry_counter, &staging,
                                       &container_damaged);
        if (extracted)
            extracted = expand_entry(name, &staging, &output, checked, container,
                                     current_directory_text, transient, &written);
        run_command(DELETE_STAGING_COMMAND);
        // Frees the staging file's slot; the file is gone by the DEL, or
        // removed here when the DEL failed.
        temp_remove(TEMP_STAGING);
        if (container_damaged) {
            complete = false;
            break;
        }

        bool deleted = false;
        if (!extracted)
            complete = false;
        else if (place != 0 && !place_entry(name, place, target, current_directory_text, &written,
                                      &deleted))
            complete = false;
        if (extracted && transient && !deleted) {
            char kept[DISK_NAME_SIZE];
            int error = disk_name(name, kept, sizeof kept) ? temp_sync_here(kept) : ENAMETOOLONG;
            // A link in its place (a swap that the copy refused) is no file
            // of ours to sync.
            if (error && error != ELOOP)
                warn_unsynced(name, "extracted", *current_directory_text ? current_directory_text
                                                            : "the current directory",
                              strerror(error));
        }

        put_text(".");
        console_flush(); // each mark as its entry ends
        (*entry_counter)++;
    }

    put_text(complete ? "Successful Installation." : INCOMPLETE);
    if (!complete && console_is_terminal())
        show_failure(INCOMPLETE);
    set_text_color(COLOR_BRIGHT_WHITE);
    return complete;
}

// A component matches `word` when it is at least as long and begins with
// it, letters A to Z compared without regard to case.
static bool component_begins_with(const char* component, size_t length, const char* word)
{
    size_t word_length = strlen(word);
    if (length < word_length)
        return false;
    for (size_t i = 0; i < word_length; i++) {
        if (dos_upper(component[i]) != word[i])
            return false;
    }
    return true;
}

bool cleanup_allowed(const char* current_directory_text)
{
    const char* p = current_directory_text;
    if (p[0] && (p[0] == 'A' || p[0] == 'B') && p[1] == ':')
        return true;
    while (*p) {
        while (*p == '\\')
            p++;
        const char* start = p;
        while (*p && *p != '\\')
            p++;
        size_t length = (size_t)(p - start);
        if (length == 0)
            break;
        if (component_begins_with(start, length, "SCENERY") ||
            component_begins_with(start, length, "SITUATIO"))
            return false;
    }
    return true;
}
