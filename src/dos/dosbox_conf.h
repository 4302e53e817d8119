// The drive map of a DOSBox user: the mount lines of DOSBox's settings.
//
// The settings file is the first of
//   ~/.dosbox/dosbox-0.74-3.conf
//   ~/.dosbox/dosbox-VERSION.conf of the highest VERSION (runs of digits
//       compare as numbers, so 0.74-10 is above 0.74-2, and 0.74-2 above 0.74)
//   $XDG_CONFIG_HOME/dosbox/dosbox-staging.conf (~/.config when unset)
// that can be opened. It is text: lines, "[name]" lines opening sections.
// Only lines of the section [autoexec] are read, and of them only
//   [@]mount X[:] PATH [OPTION...]
// with "mount" in any case, X a letter, PATH in double quotes (blanks
// allowed) or up to the next blank, and "~" or "~/" at its start standing
// for $HOME. Such a line is a mount of drive X unless an option "-t TYPE"
// names a TYPE other than "dir" (cdrom, floppy, overlay) or PATH is
// relative. Everything else (imgmount, mount -u, options in front of the
// letter) is left out. The reader hands the mounts over one by one, in
// the file's order; dosfs maps them, the first usable mount of a letter
// counting (a PATH that is no directory maps nothing).
//
// Limits: lines of CONF_LINE_SIZE bytes with their end; a longer line is
// read to its end and left out, as is a PATH that becomes longer than
// HOST_PATH_SIZE.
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
