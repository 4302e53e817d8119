// The installation target: the drive and top directory of the simulator,
// the one record shared by the dialog, the extraction and the launch. It
// lives with the dialog that writes it; the app reads it from here.
//
// The drive text holds at most 3 characters ("C" before the dialog, then a
// letter, a colon and a backslash); the top directory text at most 39,
// relative to the drive's root. Written one after the other they name the
// simulator's directory: "C:\" and "FltSim5" give C:\FltSim5.
#ifndef HLV_SCREENS_INSTALL_TARGET_H
#define HLV_SCREENS_INSTALL_TARGET_H

enum {
    DRIVE_TEXT_MAX = 3,
    TOP_DIRECTORY_MAX = 39,
};

// The record's values when install mode begins, and the target that the
// launch offer looks at after a listing (the dialog never ran).
inline constexpr char DEFAULT_DRIVE[] = "C";
inline constexpr char DEFAULT_DRIVE_ROOT[] = "C:\\";
inline constexpr char DEFAULT_TOP_DIRECTORY[] = "FltSim5";

struct InstallTarget {
    char drive[DRIVE_TEXT_MAX + 1];
    char top_directory[TOP_DIRECTORY_MAX + 1];
};

#endif
