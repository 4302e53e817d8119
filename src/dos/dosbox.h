// DOS programs run in DOSBox.
//
// A program word, made of letters, digits, "_" and "-" only, names
// NAME.COM, NAME.EXE or NAME.BAT (or the name with its extension): a
// regular file in the current directory, found without regard to case.
// It is run by the `dosbox` program, an executable regular file in an
// absolute directory of PATH (/usr/local/bin:/usr/bin:/bin when PATH is
// unset), as
//   dosbox -noautoexec -c "mount X <root>"... -c "X:" -c "cd <dir>"
//          -c "call NAME" (a batch file) or -c "NAME" (a program) -c "exit"
// with one mount for every mapped drive but Z, which is DOSBox's own. A
// drive root holding a double quote cannot be handed over and is refused.
// DOSBox knows a name longer than 8.3 only by a short name of its own
// making; when a name of the current directory is not 8.3, "X:" and "cd"
// give way to -c "mount Y <current directory>" -c "Y:", Y the highest
// letter that no drive uses (none free: one line says so).
//
// Without a display (DISPLAY and WAYLAND_DISPLAY unset or empty) and
// without SDL_VIDEODRIVER, DOSBox would draw in the terminal and wait for
// keys the user cannot see: it is not started, and one line gives the
// command, quoted for a shell, to run from a desktop. DOSBox's standard
// output and error go to its log, $XDG_STATE_HOME/hlvinstl/dosbox.log
// ($HOME/.local/state/hlvinstl/dosbox.log when XDG_STATE_HOME is unset or
// not absolute), made anew for each run, its directories made as needed;
// one line names it before DOSBox starts. They never reach the terminal,
// where they would cover the screen, nor the installer's own redirected
// output; its standard output goes to /dev/null under >NUL, and both do
// when the log cannot be opened (one line says why). The console puts the
// terminal's modes back when DOSBox has ended.
#ifndef HLV_DOS_DOSBOX_H
#define HLV_DOS_DOSBOX_H

#include "dos/command_output.h"

// Runs the program that `word` names (NAME, NAME.COM, NAME.EXE or
// NAME.BAT in the current directory) in DOSBox; `parameters` is the number
// of words that followed it on the command line (a program takes none).
// Its messages go through say(), silenced as the running command is.
CommandStatus run_program(const char* word, int parameters);

#endif
