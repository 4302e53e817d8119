// What the parts of hlvunpack share: the options of a run, the record of an
// entry not extracted, the record of one FILE (Unpack: its streams, name,
// stamp and the walk's verdicts), and each part's calls. The
// program (tools/hlvunpack.cpp) reads the command line, opens FILE and
// hands the run to one verb: list.cpp (-l), test.cpp (-t), pipe.cpp (-p),
// plan.cpp (--plan), verify.cpp (--verify), remove.cpp (--remove), the
// three with placed.cpp, or extract.cpp (the default, with tempdir.cpp,
// existing.cpp and room.cpp). common.cpp holds the messages, the walk and the selection of
// entries by NAME that every verb uses, cp437.cpp the names' character set. The byte layout read, the limits
// and the exit status stand in the head of tools/hlvunpack.cpp.
#ifndef HLV_TOOLS_UNPACK_H
#define HLV_TOOLS_UNPACK_H

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "container/container.h"
#include "package/names.h"
#include "package/walk.h"
#include "os/host_path.h"
#include "os/streams.h"
#include "report.h"

enum {
    STATUS_DONE = 0,
    STATUS_FAILED = 1,
    STATUS_USAGE = 2,
};

enum {
    // The UTF-8 bytes of one character of code page 437, at most.
    CP437_UTF8_MAX = 3,
    // A name as written in DIR: an entry's name, each byte of it perhaps
    // made UTF-8 (--utf8).
    DISK_NAME_MAX = (int)ENTRY_NAME_MAX * CP437_UTF8_MAX,
    DISK_NAME_SIZE = DISK_NAME_MAX + 1,
};

enum Mode { MODE_EXTRACT, MODE_LIST, MODE_TEST, MODE_PIPE, MODE_PLAN, MODE_VERIFY, MODE_REMOVE };
enum Existing { EXISTING_REFUSE, EXISTING_REPLACE, EXISTING_KEEP };

struct Options {
    Mode mode = MODE_EXTRACT;
    const char* dir = ".";
    Existing existing = EXISTING_REFUSE;
    bool lower = false;
    bool quiet = false;
    bool salvage = false;
    bool verbose = false; // -v: -l with the CRCs and the form of the file
    bool utf8 = false;    // --utf8: names written in DIR as UTF-8
    const char* sim = "C:\\FltSim5"; // --sim: the simulator's directory, a DOS path
    bool dry_run = false; // --remove -n: what would go, nothing deleted
    std::vector<const char*> files; // every FILE, in the order given
    const char* file = nullptr;     // the one being read
    std::vector<const char*> names;
    std::vector<const char*> excludes; // -x
    // Each NAME and -x NAME in code page 437 when it is UTF-8 that holds
    // characters of that code page above ASCII, else empty: a name copied
    // from the listing matches too.
    std::vector<std::string> names_cp437, excludes_cp437;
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

// One FILE as the run reads it: made by main for each FILE (static: the
// verdicts are large) and handed by pointer to the verb and to every call
// below that reads FILE or names it.
struct Unpack {
    const char* file_name;  // FILE as given, for messages
    BinStream container;    // FILE, read by the walk
    BinStream sizing;       // a second stream on FILE, which counts an entry (room.cpp)
    BinStream output;       // where an entry is expanded: its file, or standard output
    FileStamp opened_stamp; // FILE's as it was opened, before any read
    WalkVerdicts verdicts;  // the CRC verdicts of the last walk of FILE (walk_entry_crc)
};

// Messages on standard error: fail() and warn() of report.h, behind
// "hlvunpack: ".
// True when names are shown as UTF-8 (the locale's character set is
// UTF-8): set once at the start.
extern bool show_utf8;
// The entry's name for a line or a message, in `buf` (ESCAPED_NAME_SIZE
// bytes): escaped as names.h escapes it, except that with show_utf8 a byte
// from 0x80 up is its character of code page 437 in UTF-8.
const char* shown_name(const EntryHeader* header, char* buf);
// The characters of a name shown_name made, for padding a column: its bytes
// less the continuation bytes of UTF-8.
size_t shown_width(const char* shown);
// The name an entry is written under in DIR, in `out` (DISK_NAME_SIZE
// bytes): lower case with -L, UTF-8 with --utf8, else as it is.
void disk_name(const Options& o, const char* entry_name, char* out);
// The installer's damage line (check.h), on standard error, behind
// "hlvunpack: ".
void damage_line(const Unpack* u, long entry_number, const EntryHeader* header, int64_t offset,
                 const char* reason);
// The one walk of walk.h over FILE, from CONTAINER_OFFSET, strictly
// forward, with walk.h's `flags` and `calls`: entry after entry its
// header, the name rule, its payload expanded (into the caller's output,
// or counted) with its CRC summed, then the check record behind the
// terminator, with which every CRC is compared; walk_entry_crc gives each
// verdict until the next walk. A file of more entries than the installer
// takes (ENTRIES_MAX of package/entries.h) is damaged at the first entry
// past them. A seek to CONTAINER_OFFSET that fails is a failed read there.
void walk_file(Unpack* u, unsigned flags, const WalkCalls* calls, WalkResult* result);
// The line for the fault that ended the walk, or for what is wrong with the
// container or its record; false when the file is sound.
bool report_walk_fault(const Unpack* u, const WalkResult& result);
// After a walk: the headers of entries 1 to `count` again, alone (every
// payload seeked past), each handed to `each` with its number and offset,
// so that what is told of an entry needs nothing kept of it but its
// number; `each` may read the entry's payload, which the stream stands at
// (the next header is found from the entry's offset). False when they are
// not there as the walk read them.
typedef void (*HeaderCall)(void* context, long number, int64_t offset, const EntryHeader* header);
bool reread_headers(Unpack* u, long count, HeaderCall each, void* context);
// True when `name` is selected by the NAMEs (every name when none are
// given) and matched by no -x NAME: a NAME is matched with * and ? against
// the whole name, without regard to ASCII case, as it is and in code page
// 437. Each NAME that matches is marked in `used`, when given.
bool selected(const Options& o, const char* name, std::vector<bool>* used);
// A line for each NAME that matched no entry; STATUS_FAILED when any.
int report_unmatched(const Unpack* u, const Options& o, const std::vector<bool>& used);

// ---- the verbs: each the run's status --------------------------------------

// -l: the selected entries as the walk reads them (every one when no NAME
// is given, its name escaped), with their expanded size (from expanding the stream without keeping
// it), stored size and ratio, then a totals line; -q lists the names
// alone. The listing stops at the first entry whose stream does not
// expand, and the damage line follows on standard error; a NAME that
// matched no entry is named there too, and the status is 1. With -v the
// lines wait for the end of the walk (one small record per entry listed is
// kept): a first line says which form of file it is, and a CRC-32 column
// shows each entry's CRC from the check record when the file has a sound
// one.
int list_entries(Unpack* u, const Options& o);
// -t: every selected entry expanded without being written, and its CRC
// compared when the file carries a check record; one line per entry once
// the walk is done (a CRC's verdict comes only with the record behind the
// last entry), then a closing line for the whole file.
int test_entries(Unpack* u, const Options& o);
// -p: the whole file checked first, then the selected entries expanded to
// standard output one after the other, each from its place, found from
// the headers read again, so that a damaged file writes nothing there.
// The check is the one walk summing alone (WALK_SUM_ONLY) when the file
// carries a sound record whose CRCs all agree, else the walk expanding
// every entry to nowhere. A file whose stamp differs from the one it had
// when the check began, or whose entry does not expand as the expanding
// check found it, has changed since the check: that is told, and ends the
// output. A selected entry of a summed file whose stream does not expand
// (packed so) ends the output with the damage line the expanding walk
// gives. Messages go to standard error.
int pipe_entries(Unpack* u, const Options& o);
// The default: each selected entry is expanded, as the walk reads and
// checks it, into a file of no name in DIR, or of the spool, or of the
// temporary directory inside DIR (tempdir.cpp), after its size has been
// compared with the free space there (an entry that does not fit is
// refused, and nothing is written after it). Only once the whole file has
// passed are the files moved to their names (linked, or renamed), by
// the rules for an existing file of that name, which is compared, never
// written through: same content is left ("unchanged"), other content (a
// symbolic link included) kept and refused unless -o (replaced) or -n
// (kept); a FIFO, a device or a socket there is of other content, told
// from lstat and never opened. A damaged file, a failure or an ending
// signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE) before the moves
// leaves nothing, DIR included when it was made for the run; while the
// files are moved, such a signal ends the run between two moves (the
// files moved stay, the rest goes), except SIGPIPE, which waits until
// all are moved. --salvage writes every entry that is sound (its
// stream and its CRC) from a damaged file and names the others. Memory
// per entry: two bits and the number of its file (8 bytes more for one in
// the spool), and one Failure record for an entry not extracted.
int extract_entries(Unpack* u, const Options& o);

// --plan: for every entry the DOS path it would end up at (a placed one
// in the simulator's directory, any other in the current directory), the
// host path behind it, and what is there now: nothing ("new"), the same
// content ("same") or other content ("replaced"; a link, a directory or
// anything but a regular file is of other content, never followed);
// "not placed" when its placement directory is missing, as the installer
// would refuse it, and "failed" when what is there cannot be read. First
// a line naming the drive map that gave the simulator's drive, last a line
// of counts. Nothing is written. Status 0, or 1 for a damaged file or an
// entry not placed or failed.
int plan_entries(Unpack* u, const Options& o);
// --verify: each placed entry's file, found without regard to case as the
// installer finds it: "OK", "missing", "changed", or "failed" when it
// cannot be read; status 0 when all are OK, else 1, with the counts in the
// closing line.
int verify_entries(Unpack* u, const Options& o);
// --remove: each placed entry's file deleted when it holds the entry's
// content, and still is what was compared (its stamp); one of other
// content (a link or a directory included) is kept, one missing is named.
// The placement directories are synced after the deletes. With -n
// (--dry-run) nothing is deleted. Status 0 when every placed entry was
// removed or was missing, 1 when one was kept or a delete failed.
int remove_entries(Unpack* u, const Options& o);

// ---- placed.cpp ------------------------------------------------------------

enum {
    // A DOS path of the simulator's directory, a placement directory and an
    // entry's name: the longest the installer's commands take, and more.
    DOS_PATH_MAX = 255,
};

// What stands under an entry's name now.
enum Presence {
    PRESENCE_NONE,       // nothing
    PRESENCE_SAME,       // a regular file of the entry's content
    PRESENCE_OTHER,      // a regular file of other content
    PRESENCE_LINK,       // a symbolic link (never followed)
    PRESENCE_NOT_FILE,   // a directory, a FIFO, a device...
    PRESENCE_UNREADABLE, // it could not be read: `error`
    PRESENCE_NO_PATH,    // the path is too long or its drive not mapped
};
// True when nothing can be told of what is there (PRESENCE_UNREADABLE,
// PRESENCE_NO_PATH).
inline bool presence_unknown(Presence p) { return p == PRESENCE_UNREADABLE || p == PRESENCE_NO_PATH; }

// An entry compared with the file under its name.
struct PlacedEntry {
    long number;
    char name[ENTRY_NAME_SIZE];
    int place;          // entry_place of package/entries.h
    uint64_t size;      // expanded
    Presence presence;
    int error;          // errno for PRESENCE_UNREADABLE
    FileStamp stamp;    // lstat's, when something is there
};

// Loads the drive map and takes the simulator's directory from --sim (a
// drive letter, a colon and a path); false after a message when it has no
// drive or its drive is not mapped.
bool open_simulator(const Options& o);
// The line that names the simulator's drive, its host root and the map
// that gave it (the Wine prefix or the DOSBox settings file).
void print_drive_map();
// The DOS path (DOS_PATH_MAX + 1 bytes) and host path (HOST_PATH_SIZE) of
// an entry's file at `place`; place 0 is the current directory. Names are
// found without regard to case; false when a path is too long or the
// drive not mapped.
bool entry_paths(const char* name, int place, char* dos_path, char* host_path);
// The host path (HOST_PATH_SIZE) of a place's placement directory.
bool placement_directory_path(int place, char* host_path);
// Why the installer could not place an entry of `place` (1 and up), in
// `reason` (capacity bytes): its placement directory is missing, no
// directory, or cannot be looked at; false when it is there.
bool placement_refused(int place, char* reason, size_t capacity);
// The one walk over FILE, each entry (only the placed ones with
// `placed_only`) expanded into memory and compared with the file under its
// name, into `entries` in entry order; false after the damage line when
// the file is damaged (nothing is to be done then).
bool walk_and_compare(Unpack* u, bool placed_only, std::vector<PlacedEntry>* entries);
// What every verb of the simulator's directory does first: open_simulator,
// walk_and_compare, then the drive map's line; false after a message.
bool read_placements(Unpack* u, const Options& o, bool placed_only, std::vector<PlacedEntry>* entries);
// Why something under the name is of no regular file's content, or "".
const char* presence_reason(const PlacedEntry& p);
// A verb's line: `word`, the name, the DOS path, the host path and a
// reason in brackets when not "".
void entry_line(const char* word, const PlacedEntry& p, const char* reason);

// ---- tempdir.cpp -----------------------------------------------------------
//
// Where extraction writes while it checks. Each entry goes into an
// anonymous file of DIR (O_TMPFILE: a file of no name at all, which goes
// by itself when its descriptor is closed, even on SIGKILL), held open
// until it is linked to its name or dropped. Once the descriptors a run
// may hold are spent (the soft limit is raised to the hard one first, and
// a reserve is kept), the entries from then on go into the spool, one
// more such file, one after the other, and each is copied out into a file
// of no name of its own in the moves. Where the file system or the kernel
// refuses such files, or no link can be given them, or the spool cannot
// serve, the entries from then on go into
// named files of the temporary directory DIR/.hlvunpack-PID (or
// .hlvunpack-PID.N when a stale one of that name stands), one file per
// entry named by its number, in group directories of a few dozen numbers
// each. On damage, on a failure and on an ending signal (those of
// os/tempfile.h) the named files are removed, with the temporary directory
// and the directories made for DIR (those that are empty), so that a
// damaged file leaves nothing behind. Of the directories made for DIR, the
// first MADE_DIRS_MAX are noted (and removed again).

// DIR/NAME into `out` (HOST_PATH_SIZE); false when it is too long.
bool join_path(char* out, const char* dir, const char* name);
// Makes DIR (and its parents), noting the ones it made, and opens it for
// the anonymous files; false after a message.
bool make_out_dir(const char* dir);
// Makes the temporary directory inside DIR (made by make_out_dir); false
// after a message.
bool make_temp_dir(const char* dir);
// A new anonymous file of DIR, open for reading and writing, mode 0666
// less the umask; -1 when none is to be had (see above), from which on
// this run makes none: the entry then takes a named file.
int create_anonymous_file();
// True when create_anonymous_file made none for want of descriptors
// alone: entries may go into a spool then.
bool anonymous_budget_spent();
// The spool: one more anonymous file, into which the entries behind the
// budget are written one after the other, each copied into an anonymous
// file of its own in the moves; -1 with errno when there is none (also
// under a file size limit, which the spool could pass where no entry
// does).
int create_spool_file();
// A new anonymous file holding the bytes start..end of `from`; -1 with
// errno (nothing is left then).
int copy_to_anonymous_file(int from, int64_t start, int64_t end);
// The spool's whole blocks below `below`, copied out, given back to the
// file system, so that the copies do not take the room twice.
void release_spool(int fd, int64_t below);
// Links the anonymous file `fd` to `name` in DIR, replacing nothing (a
// name there, a link included, is EEXIST) and following no link; false
// with errno.
bool link_anonymous(int fd, const char* name);
// Links the anonymous file `fd` to a spare name of DIR, closes it and
// renames it over `final_path` (a path of DIR), whole at any moment, a
// link there replaced and never followed; the ending signals wait
// meanwhile. False with errno when it is not in place (the spare name is
// gone then); `fd` is closed either way.
bool link_anonymous_over(int fd, const char* final_path);
bool temp_dir_exists();
// True when `name`, in DIR, is the temporary directory.
bool is_temp_dir_name(const char* name);
// The next temporary file (numbered in the order they are made, from 0),
// made new for writing, mode 0666 less the umask, no link followed; -1
// with errno when it cannot be made. Its number is counted before it is
// made, so that the removal never misses it, and counts even when it
// cannot be made.
int create_temp_file();
// Notes that the temporary files numbered below `below` are gone (moved to
// their names or removed), so that the removal does not try them.
void temp_files_gone(long below);
// The temporary directory's path + "/" + the number, without snprintf, so
// that the signal handler may use it; false when it is too long.
bool temp_file_path(char* out, long number);
// Every temporary file, the temporary directory and the directories made
// for DIR (those that are empty) removed; safe in a signal handler.
void remove_temporaries();
// remove_temporaries, then a temporary directory still there is reported
// with the reason its removal fails; false then.
bool temporaries_removed();

// ---- existing.cpp ----------------------------------------------------------
//
// The file in DIR that an entry's file replaces: the one of its exact
// name, else the one whose name equals it without regard to case, the
// lowest in byte order when there are several (dos_match_wins, the
// installer's rule). DIR is read once per run, at the first lookup that
// needs it; names this run makes there later are found as they are noted.

// Notes a selected entry's name before DIR is read.
void note_entry_name(const char* name);
// The name on disk in `dir` of the file the entry's name on disk `name`
// (disk_name) replaces, in `found` (DISK_NAME_SIZE bytes), with its lstat
// in *st (st_mode 0 when it cannot be had: gone since DIR was read); false
// when there is none, false with errno set when `dir` cannot be read.
bool find_existing(const char* dir, const char* name, char* found, struct stat* st);
// True when DIR, as read for the run, holds no file that the entry `name`
// replaces (and this run has made none there since): the entry's file may
// then be moved to `name` with no look at DIR, by a move that refuses to
// replace a file that came there since. False when that cannot be told
// (DIR unreadable, or too many names kept).
bool known_absent(const char* dir, const char* name);
// Notes a file this run made in DIR under `name`, so that a later entry
// finds it without regard to case.
void note_made_name(const char* name);
// True when `on_disk`, a name find_existing gave, is a file this run made
// (noted by note_made_name): a later entry of that name in other case
// replaces it, as the installer does, whatever -o and -n say.
bool made_by_this_run(const char* on_disk);
// -l and -t: tells on standard error when the entry `number` has the name
// of an earlier one in other letter case (kept for the later calls).
void note_twin(const char* file_name, long number, const EntryHeader* header);
// True when the regular file `a` holds the same bytes as `b`; a link
// under either name is never followed, neither is waited on (a FIFO), and
// `b` must be a regular file.
bool same_content(const char* a, const char* b);
// The same for the file open for reading on `fa` (read from its start,
// its offset left as it is) against `b`.
bool same_content_fd(int fa, const char* b);

// ---- room.cpp --------------------------------------------------------------

// True when the entry `e`, expanded, fits into the free space of `dir`
// (asked once per run, at the first entry) less what the entries written
// before it take (entry_written); else false with its size and the free
// bytes in `f`, before any byte of it is written, as the installer refuses
// it. Also true when the free space cannot be told (the write then says
// what goes wrong) or the stream does not expand (the walk reports it).
bool entry_fits(Unpack* u, const char* dir, const WalkEntry* e, Failure* f);
// Notes an entry written whole into `dir`, of `size` bytes: it takes that
// size rounded up to whole blocks of the free space.
void entry_written(uint64_t size);

// ---- cp437.cpp -------------------------------------------------------------

// The UTF-8 bytes of the byte `byte` of code page 437 into `out`
// (CP437_UTF8_MAX bytes); their number.
size_t cp437_char_utf8(unsigned char byte, char* out);
// The name `name` of code page 437 into `out` as UTF-8; false when it does
// not fit `capacity` (with its zero byte).
bool cp437_to_utf8(const char* name, char* out, size_t capacity);
// The UTF-8 text `text` into `out` in code page 437; false when it is no
// well-formed UTF-8, holds a character the code page lacks or none above
// ASCII, or does not fit `capacity`.
bool utf8_to_cp437(const char* text, char* out, size_t capacity);

#endif
