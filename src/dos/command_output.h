// The messages of the running command and how it ended.
//
// The command interpreter (dos/command.cpp) and the DOSBox launch
// (dos/dosbox.cpp) both speak through here: one line per message on
// standard output, nothing while the command line said >NUL, and the
// reason of the last message kept for the caller, also under >NUL.
// command_output_begin starts each command line afresh;
// command_output_silence turns its messages off and on.
#ifndef HLV_DOS_COMMAND_OUTPUT_H
#define HLV_DOS_COMMAND_OUTPUT_H

enum CommandStatus {
    COMMAND_OK = 0,
    COMMAND_FAILED = 1,
    // COPY of a file onto itself: nothing was written, the file is intact.
    COMMAND_SAME_FILE = 2,
    // COPY made the file whole under its name, but its directory could not
    // be synced afterwards: command_reason() tells why.
    COMMAND_UNSYNCED = 3,
};

// Starts a command's output: no reason yet, its messages shown.
void command_output_begin();

// The running command's messages go nowhere while `silenced` (the line
// said >NUL); the reason of the last one is kept either way.
void command_output_silence(bool silenced);

// The running command's messages go nowhere: for what is not one line of
// say's (DOSBox's own output, the command shown to run from a desktop).
bool command_output_silenced();

// A message of the running command, one line on standard output (the line
// end is added): `format` with up to two "%s" for `a` and `b`, and nothing
// at all when the command line said >NUL. Every message of a command goes
// through here.
void say(const char* format, const char* a = nullptr, const char* b = nullptr);

// Why the last command failed, also under >NUL: the system's reason of its
// last message ("Permission denied"), or the message itself where it has
// none ("File not found").
const char* command_reason();

#endif
