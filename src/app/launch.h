// The offer to start the simulator through its batch file fs.bat, the last
// step of both run modes.
//
// Row 24 is blanked (columns 1 to 79, in green) and asks, from column 14,
// "Do you want to start Fltsim or Quit [Y/Q]: "; an answer whose first
// character is Y or y looks for the simulator's batch file, the drive
// text, the top directory text and "\fs.bat" one after the other
// (C:\FltSim5\fs.bat by default). When it is not there, one line on
// standard output says so. When it is there, four commands start it:
// "cd \" (root of the current drive), the drive text (change of drive),
// "cd TOP" ("cd "TOP"" when it holds a blank) and "fs". No command's
// outcome is examined; the installer waits for the last one, the
// simulator itself.
//
// Limits: the answer holds LAUNCH_ANSWER_SIZE - 1 characters; the batch-file
// path and the cd command are sized from the drive and top directory limits.
#ifndef HLV_APP_LAUNCH_H
#define HLV_APP_LAUNCH_H

#include "screens/install_target.h"

void offer_launch(const InstallTarget* target);

#endif
