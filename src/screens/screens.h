// The three information screens and the installation target dialog.
#ifndef HLV_SCREENS_SCREENS_H
#define HLV_SCREENS_SCREENS_H

#include "screens/install_target.h"

// The three information screens of install mode: the welcome screen, the
// requirements and instructions screen, and the purchase screen. Each
// clears the screen and draws its fixed texts, exactly as they are shown,
// double and trailing blanks included; no text reaches column 80, so none
// wraps. The welcome and requirements screens then read one line, which
// is discarded (the console keeps at most 79 characters of it and drops
// the rest). The purchase screen reads nothing and stays on the screen
// during the extraction, which writes row 24: it stands on the terminal
// from the moment show_purchase_screen returns, and leaves rows 21 to 24
// empty.
void show_welcome_screen();
void show_requirements_screen();
void show_purchase_screen();

// The installation target dialog: asks on which drive and in which top
// directory the simulator lives, tests that both exist, and rewrites
// `target` at the very end.
//
// Screen rows: 3 the title; 5 the default drive; 7 the drive prompt, the
// answer shown from column 57; 9 the default top directory and the accepted
// drive; 11 and 12 the lines on subdirectories; 14 the directory prompt,
// the answer shown from column 50; 22 the error line.
//
// A pass clears the screen and asks the drive question until a drive root
// (the first character of the answer, or of the record's drive text, then
// ":\") exists; a failed drive test asks again on the same screen. Then the
// directory question is asked once: the accepted drive text followed by the
// answer (or the record's top directory text) must exist, as a file or a
// directory. A failed directory test starts a new pass with the record's
// unchanged defaults.
//
// Limits: an answer holds at most 79 characters (the console drops the
// rest of a longer line); the top directory text at most
// TOP_DIRECTORY_MAX. A directory answer longer than that, or one holding
// one of < > | ", is refused like a missing path, with one more line at
// row 23 that says why: it is never cut (a cut path names another
// directory), and it becomes part of the placement and launch command
// lines, where < > | redirect and a double quote would end the quoted
// word that a path with blanks is written as. So is one holding a
// character outside ASCII (a letter with an accent, which the console
// echoes as '?'): DOS texts hold none.
// Under the error line of a missing path, rows 23 and 24 (to column 79) say where it was looked
// for: the host directory and the drive map that gave the drive.
//
// The line read after an error line is discarded, and its echo ends where
// the drive question's blanks over the error line end; a drive answer
// longer than its blanks is blanked whole.
//
// When a test that used nothing but defaults has failed and the read after
// the error line also meets the end of the input, every later pass would
// fail the same way; the dialog then says so in one line on standard
// output and ends the program with EXIT_FAILED. (On a terminal, input that
// ended once, by Ctrl-D, may go on: only that read counts.)
void choose_target(InstallTarget* target);

#endif
