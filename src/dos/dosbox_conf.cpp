// The mount lines of DOSBox's settings: how the file is chosen and a line
// read (dosbox_conf.h says which file and which lines count).
//
// The names in ~/.dosbox are compared by strverscmp on their stems (the
// name without ".conf"), which orders runs of digits as numbers; the
// preferred stem ends the search at once. The file is read through one
// static stream, a line at a time into a static buffer, noting whether
// the last "[name]" line opened [autoexec]; a mount line is taken apart
// in place, and a PATH that starts with "~" is written out into a static
// buffer, so the path handed over stays valid until the next call.
#include "dos/dosbox_conf.h"

#include "dos/dos_text.h"
#include "os/streams.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum {
    CONF_LINE_SIZE = 2 * HOST_PATH_SIZE,
    DIRENT_NAME_SIZE = 256, // a directory entry's name with its zero byte
};

static const char CONF_PREFIX[] = "dosbox-";
static const char CONF_SUFFIX[] = ".conf";
static const char PREFERRED_STEM[] = "dosbox-0.74-3";

enum {
    PREFIX_LENGTH = sizeof CONF_PREFIX - 1,
    SUFFIX_LENGTH = sizeof CONF_SUFFIX - 1,
};

static BinStream conf;

static bool is_conf_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

static char* skip_blanks(char* p)
{
    while (is_conf_blank(*p))
        p++;
    return p;
}

// The end of the word at p: the next blank or the line's end.
static char* word_end(char* p)
{
    while (*p && !is_conf_blank(*p))
        p++;
    return p;
}

// Opens the settings file in ~/.dosbox, its name into `path`; false when
// there is none.
static bool open_dosbox_conf(const char* home, char* path)
{
    char directory[HOST_PATH_SIZE];
    if (snprintf(directory, sizeof directory, "%s/.dosbox", home) >= (int)sizeof directory)
        return false;
    DIR* dir = opendir(directory);
    if (!dir)
        return false;
    // The names without ".conf": strverscmp orders them by version.
    char best[DIRENT_NAME_SIZE] = "";
    while (struct dirent* e = readdir(dir)) {
        const char* name = e->d_name;
        size_t n = strlen(name) - SUFFIX_LENGTH;
        if (n <= PREFIX_LENGTH || n > DIRENT_NAME_SIZE ||
            strncmp(name, CONF_PREFIX, PREFIX_LENGTH) != 0 ||
            strcmp(name + n, CONF_SUFFIX) != 0)
            continue;
        char stem[DIRENT_NAME_SIZE];
        memcpy(stem, name, n);
        stem[n] = 0;
        bool preferred = strcmp(stem, PREFERRED_STEM) == 0;
        if (preferred || strverscmp(stem, best) > 0)
            memcpy(best, stem, n + 1);
        if (preferred)
            break;
    }
    closedir(dir);
    return best[0] &&
           snprintf(path, HOST_PATH_SIZE, "%s/%s%s", directory, best, CONF_SUFFIX) <
               HOST_PATH_SIZE &&
           stream_open_read(&conf, path);
}

// DOSBox Staging's settings file, its name into `path`; false when it
// cannot be opened.
static bool open_staging_conf(const char* home, char* path)
{
    const char* config = getenv("XDG_CONFIG_HOME");
    const char* below = "";
    if (!config || !*config) {
        config = home;
        below = "/.config";
    }
    return snprintf(path, HOST_PATH_SIZE, "%s%s/dosbox/dosbox-staging.conf", config, below) <
               HOST_PATH_SIZE &&
           stream_open_read(&conf, path);
}

// One line of [autoexec]: true, with its drive and path, when it is a
// mount line of a directory by an absolute path (the path is in the line
// or in a static buffer).
static bool read_mount_line(char* p, int* drive, const char** mount)
{
    p = skip_blanks(p);
    if (*p == '@')
        p++;
    if (!dos_equal_n(p, "mount", 5) || !is_conf_blank(p[5]))
        return false;
    p = skip_blanks(p + 5);
    char letter = dos_upper(p[0]);
    if (letter < 'A' || letter > 'Z')
        return false;
    p += p[1] == ':' ? 2 : 1;
    if (!is_conf_blank(*p))
        return false;
    p = skip_blanks(p);
    char* path = p;
    char* end;
    if (*p == '"') {
        path++;
        end = strchr(path, '"');
        if (!end)
            return false;
    } else {
        end = word_end(p);
    }
    char* rest = *end ? end + 1 : end;
    *end = 0;
    for (;;) {
        char* word = skip_blanks(rest);
        rest = word_end(word);
        if (rest == word)
            break;
        if (rest - word == 2 && dos_equal_n(word, "-t", 2)) {
            word = skip_blanks(rest);
            rest = word_end(word);
            if (rest - word != 3 || !dos_equal_n(word, "dir", 3))
                return false;
        }
    }
    static char root[HOST_PATH_SIZE];
    if (path[0] == '~' && (path[1] == '/' || path[1] == 0)) {
        // $HOME, set and not empty since the settings were found by it.
        if (snprintf(root, sizeof root, "%s%s", getenv("HOME"), path + 1) >= (int)sizeof root)
            return false;
        path = root;
    }
    *drive = letter - 'A';
    *mount = path;
    return path[0] == '/';
}

// Whether the line read last of the open settings is in [autoexec].
static bool in_autoexec;

bool dosbox_conf_open(char* path)
{
    const char* home = getenv("HOME");
    in_autoexec = false;
    return home && *home && (open_dosbox_conf(home, path) || open_staging_conf(home, path));
}

bool dosbox_conf_next_mount(int* drive, const char** path)
{
    static char line[CONF_LINE_SIZE];
    for (;;) {
        size_t n = 0;
        bool too_long = false;
        int c;
        while ((c = stream_get(&conf)) != STREAM_END && c != '\n') {
            if (n + 1 < sizeof line)
                line[n++] = (char)c;
            else
                too_long = true;
        }
        line[n] = 0;
        char* p = skip_blanks(line);
        if (*p == '[')
            in_autoexec = dos_equal_n(p, "[autoexec]", 10);
        else if (in_autoexec && !too_long && read_mount_line(p, drive, path))
            return true;
        if (c == STREAM_END)
            break;
    }
    stream_close(&conf);
    return false;
}
