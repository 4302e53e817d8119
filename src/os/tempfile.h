// Files a run makes and must not leave behind when it is cut short, and
// the one handler of the signals that end a run.
//
// A file that takes the place of another is written beside it as a new
// file and renamed over it once complete: an existing file (or a hard link
// to a file elsewhere) is never rewritten, an older file stays until the
// new one is whole, and a failure keeps it. Names being written are held
// in TEMP_SLOT_COUNT slots.
//
// The ending signals are SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE (a
// reader of standard output that went away). Their one handler removes the
// file of every slot in use, then calls the program's own removal
// (temp_guard_also: hlvunpack's directory), then the
// console's terminal reset (temp_guard_terminal), and ends the program by
// the same signal. SIGXFSZ is ignored, so a file size limit is a write
// error with its reason (EFBIG) instead of a killed process.
//
//   temp_guard_start();                       once, at start-up
//   int fd = temp_create(slot, "OUT", TEMP_BESIDE);   "OUT.~PID.N", new
//   ... write fd, close it (checked) ...
//   temp_commit(slot, "OUT", &unsynced)  or, after a failure, temp_remove(slot)
//
// Paths are taken as given (relative ones against the working directory)
// and must fit in TEMP_PATH_SIZE bytes with their zero byte; a longer one is
// refused (ENAMETOOLONG), never cut. Slot numbers are the caller's: the
// installer uses TEMP_STAGING, TEMP_ENTRY and TEMP_COPY.
#ifndef HLV_OS_TEMPFILE_H
#define HLV_OS_TEMPFILE_H

#include <signal.h>

#include "os/host_path.h"

// The signals whose one handler this module sets.
inline constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

enum {
    TEMP_STAGING = 0,
    TEMP_ENTRY = 1,
    TEMP_COPY = 2,
    TEMP_SLOT_COUNT = 3,
    TEMP_PATH_SIZE = HOST_PATH_SIZE,
};

// How temp_create makes its file: TEMP_BESIDE or TEMP_REPLACE, with
// TEMP_REFUSE_LINK or'ed in as wanted.
enum TempHow {
    // A new file under a name of its own beside `path` (the name of `path`
    // then ".~", the process id, "." and a count), for temp_commit.
    TEMP_BESIDE = 0,
    // `path` itself, made anew: what stands there is removed first (not a
    // directory), so a hard link or FIFO there is replaced, not opened.
    // The file is removed on a signal until temp_remove.
    TEMP_REPLACE = 1,
    // A symbolic link under `path` is refused (ELOOP), neither followed nor
    // replaced; without this flag a link there is replaced like a file.
    TEMP_REFUSE_LINK = 2,
    // Opened for reading too (a program that reads back what it wrote).
    TEMP_READ_BACK = 4,
    // A file to be deleted once it has been used (an extracted copy that is
    // placed elsewhere): temp_commit renames it without waiting for the
    // disk. Should it stay after all, temp_sync_here has it written.
    TEMP_UNSYNCED = 8,
};

// Installs the signal handling above. A signal that was ignored when the
// program started stays ignored. Safe to call more than once.
void temp_guard_start();

// The terminal reset the handler calls last, with the signal (the
// console's); it also installs the handling. It must be async-signal-safe,
// as must `remove` below.
void temp_guard_terminal(void (*reset)(int sig));

// The program's own removal of what it made outside the slots, called by
// the handler after the slots' files. Called again, it replaces the last.
void temp_guard_also(void (*remove)());

// Puts `sig` (a crash: SIGSEGV, SIGABRT...) under the same handler.
void temp_guard_signal(int sig);

// Holds the ending signals back (true) until released (false), which
// gives back the signal mask the hold found (a signal the caller held
// stays held): one that arrives meanwhile ends the program at the
// release, so that a step done while they are held is done whole. Holds
// do not nest.
void temp_guard_hold(bool held);

// Creates the file, write-only unless TEMP_READ_BACK, mode 0666 less the
// umask, with O_EXCL and O_NOFOLLOW, and holds its name in `slot`
// (replacing what the slot held). A directory under `path` is refused
// (EISDIR). Returns the descriptor, or -1 with errno set.
int temp_create(int slot, const char* path, int how);

// Renames the slot's file over `final_path` and frees the slot; true when
// the file is in place under `final_path`, false with errno set when it is
// not (the file is then removed). The file is synced to the disk before
// the rename and its directory after it (but for TEMP_UNSYNCED), so the
// name never stands on data
// that a power loss could take; a failure of the sync before is a failure
// of the rename. One after it leaves the file in place: true, with its
// errno in *directory_sync_error (0 when the directory was synced), for a
// warning that the new name may not survive a power cut.
bool temp_commit(int slot, const char* final_path, int* directory_sync_error);

// Removes the slot's file, if the slot is in use, and frees the slot.
void temp_remove(int slot);

// Has the system write the file `name` of the current directory and the
// directory itself to the disk (for a file committed TEMP_UNSYNCED that
// stays); 0, or the errno of the failure.
int temp_sync_here(const char* name);

// The reason for a failure to open or create a file, for messages:
// strerror, but "it is a symbolic link" for ELOOP, which O_NOFOLLOW and
// temp_create give for a link, and "it is not a regular file" for ENODEV,
// which stream_open_read gives for a FIFO or a device.
const char* file_error_text(int error);

#endif
