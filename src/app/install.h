// Extraction and placement of every entry of the container: every entry is
// staged in tmp.hlv, expanded into a file of its name in the current
// directory and, by its kind, copied into the simulator's scenery or
// situatio directory.
//
// For one entry, in this order:
//   1. the payload (stored_size bytes behind the 24-byte header) is copied
//      into the staging file STAGING_FILE, made anew (what stood under its
//      name is removed, never written through), which is then closed;
//   2. the staging file is opened again and expanded into a new file beside
//      the entry's name; both files are closed, and the new file is renamed
//      over the entry's name once it is whole and the installer file is
//      still the one the check read (its stamp);
//   3. "del tmp.hlv";
//   4. a name containing ".SC1" (tested first) or ".STN", with letter case,
//      is placed by "Copy NAME D:TOP\scenery >NUL" or
//      "copy NAME D:TOP\situatio >NUL", and the extracted copy removed by
//      "del NAME >NUL" when cleanup_allowed says so;
//   5. a "." on row 24 marks the entry as done.
//
// Nothing is taken on trust: an entry whose staging or expansion fails, or
// whose writes or closes fail (a full disk), leaves no partial output file
// and is not placed; the expansion reads only the staging file that was
// written, and the copy only the file that was expanded (device and
// inode), so a file swapped in under either name fails the entry. A
// placement needs its directory to exist and the copy to succeed, and only
// then is the extracted copy deleted; a delete that fails is a failure. A
// file copied onto itself (the installer runs inside the placement
// directory) counts as placed and is never deleted. A symbolic link, or a
// file without any write permission bit (read-only, for root too), under
// an entry's name in the current directory or a placement directory is
// refused, never replaced; so is a link under the staging file's name. A
// file renamed into place whose directory cannot be synced afterwards
// counts as done, with a warning line (shown as failures are, but the
// install stays complete). Before the first entry, what the run will hold
// at its peak on each file system must fit into its free space. Each
// failure is one line on standard output
// (on a terminal it is shown in rows 21 to 23 under the purchase screen,
// where it stays readable at the launch question, and printed in a
// summary after the end), and the closing text then reads "Installation
// incomplete." instead of "Successful Installation." (on a terminal also
// under the failure lines). An ending signal removes the file being
// written (see os/tempfile.h).
//
// Limits: entry names have at most ENTRY_NAME_MAX characters, the drive text
// DRIVE_TEXT_MAX and the top directory TOP_DIRECTORY_MAX; command lines and
// paths are sized from these and never cut.
#ifndef HLV_APP_INSTALL_H
#define HLV_APP_INSTALL_H

#include "app/check.h"
#include "os/streams.h"
#include "screens/install_target.h"

enum {
    COMMAND_TEXT_SIZE = 160, // a placement command and its zero byte (checked in install.cpp)
};

// Stages, expands and places every entry of the container that `checked`
// describes; writes the progress line and the closing text. True when every
// entry was extracted and, where it has a kind, placed. Ends the program
// with status 1 when the staging file cannot be created: its failure line
// is written once (on a terminal below the screen, in the summary), and
// when the start directory cannot be written (EROFS, EACCES, EPERM) a
// second line says to copy HLVinstl.exe into a directory that can be
// written and run it there.
bool install_entries(BinStream* container, const ContainerCheck* checked,
                     const InstallTarget* target,
                     const char* current_directory_text, short* entry_counter);

// On a terminal, after the screen was left: the failure lines of the
// extraction (shown under the purchase screen meanwhile) on standard
// output, then "Installation incomplete."; nothing when all went well or
// without a terminal (the lines stand in order there already). The lines
// are kept in SUMMARY_SIZE bytes (install.cpp): when more came, the first
// ones that fit are printed, then "and N more lines" with the number of
// the others.
void print_install_summary();

// True when extracted copies may be deleted from the current directory:
// always on drive A: or B:, else unless a name of its path begins with
// SCENERY or SITUATIO, letters compared without regard to case.
bool cleanup_allowed(const char* current_directory_text);

#endif
