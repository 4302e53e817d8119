// Parses the damage line by hand (<regex> draws maybe-uninitialized
// warnings from the sanitizer build).
#include "damage_line.h"

// The digits at `*at` of `text` (at least one), the position moved past
// them; false when there are none.
static bool take_digits(const std::string& text, size_t* at, long long* value)
{
    size_t start = *at;
    while (*at < text.size() && text[*at] >= '0' && text[*at] <= '9')
        (*at)++;
    if (*at == start)
        return false;
    *value = std::stoll(text.substr(start, *at - start));
    return true;
}

// Fields of `d` are filled as the parse goes, so after a false return some may already be
// overwritten; `name` is left untouched when the line has no parentheses.
bool parse_damage_line(const std::string& line, DamageLine* d)
{
    const std::string damaged = " is damaged: entry ";
    const std::string at = " at byte offset ";
    // The empty line must be refused first: find would give npos, and size() - 1 wraps to that
    // same value.
    if (line.empty() || line.find('\n') != line.size() - 1)
        return false;
    size_t blank = line.find(' ');
    if (blank == 0 || blank == std::string::npos || line.compare(blank, damaged.size(), damaged) != 0)
        return false;
    d->file = line.substr(0, blank);
    size_t p = blank + damaged.size();
    long long entry;
    // Searched from the end, so an entry name containing this text does not cut the name short.
    size_t where = line.rfind(at);
    if (!take_digits(line, &p, &entry) || where == std::string::npos || where < p)
        return false;
    d->entry = (long)entry;
    std::string between = line.substr(p, where - p);
    d->has_name = !between.empty();
    if (d->has_name) {
        // For " (A.DAT)", 8 characters, the 3 of " (" and ")" are dropped, leaving 5; " ()" passes
        // with an empty name.
        if (between.size() < 3 || between.compare(0, 2, " (") != 0 || between.back() != ')')
            return false;
        d->name = between.substr(2, between.size() - 3);
    }
    p = where + at.size();
    if (!take_digits(line, &p, &d->offset) || line.compare(p, 2, ": ") != 0)
        return false;
    // The length leaves out the final newline.
    d->reason = line.substr(p + 2, line.size() - 1 - (p + 2));
    return !d->reason.empty();
}

bool parse_unpack_damage_line(const std::string& line, DamageLine* d)
{
    const std::string prefix = "hlvunpack: ";
    return line.compare(0, prefix.size(), prefix) == 0 &&
           parse_damage_line(line.substr(prefix.size()), d);
}
