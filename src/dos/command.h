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
//                     was (and a link there is replaced, not written through)
//   DEL name          deletes the file
//   CD path, CHDIR path, and CD followed by a backslash
//                     changes the current directory of the current drive, or
//                     of the drive named in the path
//   X: or X:\         makes X the current drive
//   >NUL              (anywhere on the line) sends the command's output nowhere
//   NAME              NAME.COM, NAME.EXE or NAME.BAT in the current directory
//                     (case-blind) is run in DOSBox
// Command names are case-blind; words are separated by blanks, a word in
// double quotes is one word (so a path with a blank is quoted); a command
// given more words than it takes fails with "Too many parameters". Messages
// go to standard output unless the line says >NUL; any other redirection
// or pipe is refused. No host shell ever sees the line.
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

#endif
