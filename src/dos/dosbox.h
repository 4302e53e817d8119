// DOS programs run in DOSBox: the program's file looked up in the current
// directory, the `dosbox` program looked up on PATH, DOSBox's arguments
// built from the drive map, and DOSBox started and waited for.
#ifndef HLV_DOS_DOSBOX_H
#define HLV_DOS_DOSBOX_H

#include "dos/command_output.h"

// Runs the program that `word` names (NAME, NAME.COM, NAME.EXE or
// NAME.BAT in the current directory) in DOSBox; `parameters` is the number
// of words that followed it on the command line (a program takes none).
// Its messages go through say(), silenced as the running command is.
CommandStatus run_program(const char* word, int parameters);

#endif
