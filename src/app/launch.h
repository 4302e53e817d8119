// The offer to start the simulator through its batch file fs.bat.
#ifndef HLV_APP_LAUNCH_H
#define HLV_APP_LAUNCH_H

#include "screens/install_target.h"

void offer_launch(const InstallTarget* target);

#endif
