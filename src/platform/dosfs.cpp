// Placeholder until this module is written.
#include "platform/dosfs.h"
#include <string.h>
#include <stdio.h>
// Path lookups fail and leave their output buffers unwritten; a name search succeeds without
// looking at the disk.
void drive_map_load() {}
bool resolve_dos_path(const char*, char*, size_t) { return false; }
bool path_exists(const char*) { return false; }
bool directory_exists(const char*) { return false; }
bool current_directory(char*, size_t) { return false; }
// With cap 13, at most 12 characters of name are kept before the zero byte.
bool find_in_current_directory(const char* name, char* found, size_t cap) { snprintf(found, cap, "%s", name); return true; }
