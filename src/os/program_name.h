// The installer program's name: what ps and /proc/PID/comm show, and the
// name of the memory file that the stub's loader runs it from.
#ifndef HLV_OS_PROGRAM_NAME_H
#define HLV_OS_PROGRAM_NAME_H

static const char PROGRAM_NAME[] = "hlvinstl";

#endif
