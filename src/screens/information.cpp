// Placeholder until this module is written.
#include "screens/screens.h"
void show_welcome_screen() {}
void show_requirements_screen() {}
void show_purchase_screen() {}
