// Placeholder until this module is written.
#include "screens/screens.h"
#include <string.h>
void choose_target(InstallTarget* t) { strcpy(t->drive, "C:\\"); }
