// What the parts of hlvunpack share: the options of a run, the record of an
// entry not extracted, the streams on FILE, and each part's calls. The
// program (tools/hlvunpack.cpp) reads the command line, opens FILE and
// hands the run to one verb: list.cpp (-l), test.cpp (-t), pipe.cpp (-p)
// or extract.cpp (the default, with tempdir.cpp, existing.cpp and
// room.cpp). common.cpp holds the messages, the walk and the selection of
// entries by NAME that every verb uses.
#ifndef HLV_TOOLS_UNPACK_H
#define HLV_TOOLS_UNPACK_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "container/container.h"
#include "container/names.h"
#include "container/walk.h"
#include "os/streams.h"

enum {
    PATH_BYTES = 4096, // DIR and every path made from it, with the zero byte
    STATUS_DONE = 0,
    STATUS_FAILED = 1,
    STATUS_USAGE = 2,
};

enum Mode { MODE_EXTRACT, MODE_LIST, MODE_TEST, MODE_PIPE };
enum Existing { EXISTING_REFUSE, EXISTING_REPLACE, EXISTING_KEEP };

struct Options {
    Mode mode = MODE_EXTRACT;
    const char* dir = ".";
    Existing existing = EXISTING_REFUSE;
    bool lower = false;
    bool quiet = false;
    bool salvage = false;
    const char* file = nullptr;
    std::vector<const char*> names;
};

// An entry's fault, or why a selected entry was not written, kept for the
// lines told once the walk is done (only failures are kept: memory does not
// grow with the entries that go well).
struct Failure {
    long number;           // the entry's, from 1
    const char* reason;    // the walk's, or of the write
    int64_t at = -1;       // the offset for a fault of the file, else -1
    int error = 0;         // errno of a failed write, or 0
    bool no_room = false;  // refused before writing: `size` bytes, `free_bytes` free
    uint64_t size = 0, free_bytes = 0;
};

// ---- common.cpp ------------------------------------------------------------

extern BinStream container; // FILE, read by the walk
extern BinStream output;    // where an entry is expanded: a temporary file, or standard output
extern const char* file_name; // FILE as given, for messages

// A message on standard error, behind "hlvunpack: ".
__attribute__((format(printf, 1, 2))) void complain(const char* format, ...);
// The entry's name, escaped for a message, in `buf` (ESCAPED_NAME_MAX bytes).
const char* shown_name(const EntryHeader* header, char* buf);
void damage_line(long entry_number, const EntryHeader* header, int64_t offset,
                 const char* reason);
// The walk of the container from CONTAINER_OFFSET, with walk.h's `flags`
// and `calls`.
void walk_file(unsigned flags, const WalkCalls* calls, WalkResult* result);
// The line for the fault that ended the walk; false when the file is sound.
bool report_walk_fault(const WalkResult& result);
// After a walk: the headers of entries 1 to `count` again, each handed to
// `each` with its number and offset; false when they are not there as the
// walk read them.
typedef void (*HeaderCall)(void* context, long number, int64_t offset, const EntryHeader* header);
bool reread_headers(long count, HeaderCall each, void* context);
// True when `name` is selected by the NAMEs (every name when none are
// given); each NAME that matches is marked in `used`, when given.
bool selected(const Options& o, const char* name, std::vector<bool>* used);
// A line for each NAME that matched no entry; STATUS_FAILED when any.
int report_unmatched(const Options& o, const std::vector<bool>& used);

// ---- the verbs: each the run's status --------------------------------------

int list_entries(const Options& o);
int test_entries(const Options& o);
int pipe_entries(const Options& o);
int extract_entries(const Options& o);

// ---- tempdir.cpp -----------------------------------------------------------

// DIR/NAME into `out` (PATH_BYTES); false when it is too long.
bool join_path(char* out, const char* dir, const char* name);
bool make_temp_dir(const char* dir);
bool temp_dir_exists();
const char* temp_dir_path();
bool is_temp_dir_name(const char* name);
long next_temp_number();
// The temporary directory's path + "/" + the number, without snprintf.
bool temp_file_path(char* out, long number);
// Every temporary file, the temporary directory and the directories made
// for DIR removed; safe in a signal handler.
void remove_temporaries();
bool temporaries_removed();

// ---- existing.cpp ----------------------------------------------------------

void note_entry_name(const char* name);
// The name on disk in `dir` of the file the entry `name` replaces, in
// `found`; false when there is none, false with errno set when `dir`
// cannot be read.
bool find_existing(const char* dir, const char* name, char* found);
// Notes a file this run made in DIR under `name`.
void note_made_name(const char* name);
bool same_content(const char* a, const char* b);

// ---- room.cpp --------------------------------------------------------------

extern BinStream sizing; // a second stream on FILE, which counts an entry
// True when the entry `e` fits into the free space of `dir`; else false
// with its size and the free bytes in `f`.
bool entry_fits(const char* dir, const WalkEntry* e, Failure* f);

#endif
