// The drive map of a DOSBox user, read from the mount lines of DOSBox's
// settings (which file, and which lines count: dosbox_conf.cpp). The
// reader hands the mounts over one by one, in the file's order; dosfs
// maps them (the first usable mount of a letter counts).
#ifndef HLV_DOS_DOSBOX_CONF_H
#define HLV_DOS_DOSBOX_CONF_H

#include "os/host_path.h"

// Opens the user's DOSBox settings. True when a settings file is open;
// its path is then in `path` (HOST_PATH_SIZE bytes).
bool dosbox_conf_open(char* path);

// The next mount line of the open settings: its drive (0 for A) and its
// absolute path ("~" expanded; valid until the next call). False at the
// end of the file, which is then closed.
bool dosbox_conf_next_mount(int* drive, const char** path);

#endif
