// The built-in command interpreter.
//
// Linux has no DOS command interpreter, so the commands the installer hands
// over are carried out here, without a host shell:
//   COPY src dest     a dest that is a directory receives src under its own
//                     name (or that of a file there differing only in letter
//                     case), any other dest names the new file; a file there
//                     that the user may not write is not replaced; a file copied
//                     onto itself is left intact; the copy is written beside
//                     the destination and renamed over it when complete, so
//                     a failed copy leaves an older file of that name as it
//                     was; the source is opened without following a link
//                     under its name, and a link or a file without any
//                     write permission bit (for root too) under the
//                     destination's name is neither followed nor replaced
//   DEL name          deletes the file (a link itself, never a directory)
//   CD path, CHDIR path, and CD followed by a backslash
//                     changes the current directory of the current drive, or
//                     of the drive named in the path; CD alone, or CD X:,
//                     says the current directory of that drive
//   X: or X:\         makes X the current drive
//   >NUL or > NUL     (anywhere on the line, NUL in any case) sends the
//                     command's messages nowhere
//   NAME              NAME.COM, NAME.EXE or NAME.BAT in the current directory
//                     (case-blind) is run in DOSBox (dosbox.h)
// A command line is at most COMMAND_LINE_MAX bytes; a longer one is refused
// whole, never cut. Command names are case-blind; words are separated by
// blanks (spaces or tabs), and blanks between double quotes belong to the
// word, the quotes being taken out of it (so a path with a blank is
// quoted). A command given more words than it takes fails with "Too many
// parameters", fewer with "Required parameter missing". Messages go to
// standard output unless the line says >NUL; any other "<", ">" or "|" is
// refused. No host shell ever sees the line.
#ifndef HLV_DOS_COMMAND_H
#define HLV_DOS_COMMAND_H

#include "dos/command_output.h"

enum {
    // The longest command line taken, without its zero byte; a longer one
    // is refused as a whole, never cut.
    COMMAND_LINE_MAX = 1024,
};

// Carries out one command line; its messages and the reason of a failure
// go through dos/command_output.h.
CommandStatus run_command(const char* command_line);

// The next COPY takes its source only when the file opened under the
// source's name is this one (device and inode), and fails with "it was
// replaced since it was expanded" otherwise; the COPY after it takes any.
void copy_source_expect(unsigned long long device, unsigned long long inode);

// The quote a word needs on a command line, as the words are split: "\""
// when `word` holds a blank (a space or a tab), else "".
const char* command_quote(const char* word);

#endif
