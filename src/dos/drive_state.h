// The drive state behind the DOS paths (dosfs.cpp keeps it), for the
// command interpreter and the DOSBox launch: which drive is current, each
// drive's root and current directory, the changes of drive and directory
// that CD and "X:" make, and path resolution that says why it failed.
// The installer's own screens and stages use dosfs.h only.
//
// Drives are numbered 0 (A) to 25 (Z). HOST_DRIVE stands for the host file
// system itself when the working directory lies under no mapped drive: its
// root is "/", it has no letter, and a path without a drive resolves
// against it.
#ifndef HLV_DOS_DRIVE_STATE_H
#define HLV_DOS_DRIVE_STATE_H

#include <stddef.h>

#include "dos/dosfs.h"

enum {
    DRIVE_Z = 25,
    HOST_DRIVE = DRIVE_COUNT,
};

// Why a DOS path has no host path.
enum PathFault {
    PATH_OK = 0,
    PATH_UNMAPPED_DRIVE, // the path names a drive that is not mapped
    PATH_TOO_LONG,       // the host path would not fit
    PATH_READ_ERROR,     // a directory on the way could not be read (errno)
};

// resolve_dos_path, telling why it failed and which drive the path is on.
PathFault resolve_path_on_drive(const char* dos_path, char* host_path, size_t capacity,
                                int* drive);

// Appends name[0..n) to the host directory path[0..*length) (a buffer of
// HOST_PATH_SIZE bytes) and sets *length to the new length: the name as it
// is on disk when one there matches without regard to case, else as
// written. PATH_TOO_LONG when the result would not fit, PATH_READ_ERROR
// (errno set) when the directory could not be read.
PathFault append_name(char* path, size_t* length, const char* name, size_t n);

// Case-blind lookups read a directory once and then see the names that
// were in it and those the program noted since (note_directory_change); a
// directory changed since is read anew. After another program has run,
// everything is read anew.
void forget_directory_reads();

int current_drive();
bool drive_is_mapped(int drive);
// The host directory that a mapped drive stands for.
const char* drive_root(int drive);

// The drive's current directory in DOS form without the letter: "\" for its
// root, "\FLTSIM5\SCENERY" below it. False when it needs more than
// `capacity` bytes with its zero byte (the buffer is then unchanged).
bool drive_directory_text(int drive, char* buffer, size_t capacity);

// Makes a mapped drive the current one and enters its current directory on
// the host; false (nothing changed) when that directory cannot be entered.
bool select_drive(int drive);

// Sets a drive's current directory to `host_path`, a directory on that
// drive as resolve_path_on_drive gave it. On the current drive the host
// working directory follows; false (nothing changed) when it cannot.
bool set_drive_directory(int drive, const char* host_path);

#endif
