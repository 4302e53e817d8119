// Placeholder until this module is written.
#include "app/install.h"
bool install_entries(BinStream*, const InstallTarget*, const char*, short*) { return false; }
bool cleanup_allowed(const char*) { return true; }
