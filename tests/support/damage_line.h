// The damage line of the installer and hlvunpack, parsed for tests:
//   NAME is damaged: entry N (ENTRY) at byte offset O: REASON
#ifndef HLV_TESTS_DAMAGE_LINE_H
#define HLV_TESTS_DAMAGE_LINE_H

#include <string>

struct DamageLine {
    std::string file;
    long entry = 0;
    bool has_name = false;
    std::string name;
    long long offset = -1;
    std::string reason;
};

// Parses one line (with its line end), NAME without a blank, the part in
// parentheses optional; false when the line has another form.
bool parse_damage_line(const std::string& line, DamageLine* d);
// The same for hlvunpack's line, which stands behind "hlvunpack: " as all
// its messages do; false without that prefix.
bool parse_unpack_damage_line(const std::string& line, DamageLine* d);

#endif
