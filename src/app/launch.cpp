// Placeholder until this module is written.
#include "app/launch.h"
void offer_launch(const InstallTarget*) {}
