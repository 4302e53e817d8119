// The signals that end the program and that both the console (terminal
// reset) and the temporary files (removal) handle before it ends.
#ifndef HLV_PLATFORM_ENDING_SIGNALS_H
#define HLV_PLATFORM_ENDING_SIGNALS_H

#include <signal.h>

inline constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

#endif
