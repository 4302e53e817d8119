// The three information screens and the installation target dialog.
#ifndef HLV_SCREENS_SCREENS_H
#define HLV_SCREENS_SCREENS_H

#include "screens/install_target.h"

// Each clears the screen and draws its fixed texts; the welcome and
// requirements screens then wait for one line, the purchase screen returns
// at once and stays on screen during the extraction.
void show_welcome_screen();
void show_requirements_screen();
void show_purchase_screen();

// Asks for the simulator's drive and top directory until both exist and
// rewrites `target` at the end. When the input has ended for good while a
// default keeps failing, it writes one line to standard output and ends the
// program with status 1.
void choose_target(InstallTarget* target);

#endif
