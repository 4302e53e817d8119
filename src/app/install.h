// Extraction and placement of every entry of the container.
#ifndef HLV_APP_INSTALL_H
#define HLV_APP_INSTALL_H

#include "app/check.h"
#include "os/streams.h"
#include "screens/install_target.h"

enum {
    COMMAND_TEXT_SIZE = 160, // a placement command and its zero byte (checked in install.cpp)
};

// Stages, expands and places every entry of the container that `checked`
// describes; writes the progress line and the closing text. True when every
// entry was extracted and, where it has a kind, placed. Ends the program
// with status 1 when the staging file cannot be created.
bool install_entries(BinStream* container, const ContainerCheck* checked,
                     const InstallTarget* target,
                     const char* current_directory_text, short* entry_counter);

// On a terminal, after the screen was left: every failure line of the
// extraction (shown under the purchase screen meanwhile) on standard
// output, then "Installation incomplete."; nothing when all went well or
// without a terminal (the lines stand in order there already).
void print_install_summary();

// Where an entry goes, by its name: 0 stays in the current directory, 1 the
// scenery and 2 the situatio directory (KIND_NUMBER_COUNT places, check.h).
int entry_kind_number(const char* name);

// True when extracted copies may be deleted from the current directory.
bool cleanup_allowed(const char* current_directory_text);

#endif
