// Throwaway DOS worlds for tests: a temporary directory with a WINEPREFIX
// whose dosdevices map drive letters to directories inside it (or, for a
// DOSBox user's site, a DOSBox settings file that mounts them), and runs
// of the built programs in them with text on standard input.
#ifndef HLV_TESTS_WORLD_H
#define HLV_TESTS_WORLD_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

struct World {
    std::string root;   // the temporary directory
    std::string prefix; // root + "/wine", the WINEPREFIX
};

// Creates an empty world (no drive mapped yet, dosdevices present).
World world_create();
// Maps drive `letter` to root/<dir> (created), returns the host directory.
std::string world_map_drive(World& w, char letter, const std::string& dir);
void world_remove(World& w);

// The one world of the whole-install tests: drive C: mapped to
// root/<drive_dir>, holding the simulator's directories FltSim5\scenery and
// FltSim5\situatio (unless `with_simulator` is false) and the directory
// TEMP, from which the installer runs. Without `map_c` no drive is mapped
// and the installer runs from root/inst. A site owns its world: it is
// removed when the site goes (world_remove before is harmless).
struct SimSite {
    World world;
    std::string drive;    // host root of C: ("" when not mapped)
    std::string cwd;      // host path of C:\TEMP (root/inst without C:)
    std::string scenery;  // host path of C:\FltSim5\scenery
    std::string situatio; // host path of C:\FltSim5\situatio

    SimSite() = default;
    SimSite(const SimSite&) = delete;
    SimSite& operator=(const SimSite&) = delete;
    SimSite(SimSite&& other) noexcept;
    SimSite& operator=(SimSite&& other) noexcept;
    ~SimSite();
};
// How a site is made: sim_site_create({.with_simulator = false}), say.
struct SiteOptions {
    std::string drive_dir = "c";
    bool map_c = true;
    bool with_simulator = true;
};
SimSite sim_site_create(const SiteOptions& options = {});
// A site (as sim_site_create makes it) whose current directory holds the
// installer file of bytes `file`: a sound one or a damaged one alike.
SimSite installer_site(const std::string& file, const SiteOptions& options = {});

struct RunResult {
    int status = -1; // exit code, or 128 + signal
    bool hung = false; // killed after RUN_QUIET_LIMIT_MS without any output
    std::string out, err;
};

enum { RUN_QUIET_LIMIT_MS = 30000 };

// The working directory and some environment variables of the test
// process, saved so that an in-process test may change them.
struct ProcessState {
    std::string cwd;
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
};
ProcessState process_state_save(const std::vector<std::string>& names);
// Puts them back; false when the working directory could not be entered.
bool process_state_restore(const ProcessState& state);

// Sets up a test's child between fork (or vfork) and exec as a shell
// starts a program: SIGPIPE and SIGXFSZ at their default actions (the test
// process ignores SIGPIPE once it has run a program: see run_program), and
// a `file_size_limit` of 0 or more as RLIMIT_FSIZE's soft limit (the hard
// one stays, as after `ulimit -S -f`). Makes system calls only.
void child_as_shell_starts(long long file_size_limit = -1);

// Runs argv[0] (a path) in cwd with WINEPREFIX set to the world's (when the
// world is given) plus `env` entries ("NAME=value" sets, "NAME" unsets),
// `input` on standard input (no terminal), and collects both outputs. A
// `file_size_limit` of 0 or more is set as RLIMIT_FSIZE's soft limit in the child, with
// SIGXFSZ ignored, so that writes beyond it fail as on a full disk; SIGPIPE
// is at its default there, while this process ignores it (so that input
// the program does not read is no fault of the test's). A run
// that writes nothing for RUN_QUIET_LIMIT_MS is killed and marked hung.
// Safe to call from several threads at once: the child does only what is
// safe between fork and exec, and no descriptor leaks into another run.
RunResult run_program(const std::vector<std::string>& argv, const std::string& cwd,
                      const World* w, const std::string& input = "",
                      const std::vector<std::string>& env = {},
                      long long file_size_limit = -1);
// Runs the installer (built("hlvinstl")) with `args` in the site's current
// directory, as run_program does with the site's world.
RunResult site_run(const SimSite& site, const std::vector<std::string>& args = {},
                   const std::string& input = "", const std::vector<std::string>& env = {},
                   long long file_size_limit = -1);

// The simulator's site of a DOSBox user: no Wine prefix, drives from the
// mount lines of DOSBox's settings. HOME is the root, whose
// .dosbox/dosbox-0.74-3.conf mounts C: "~/dos c" (a blank in the name),
// D: root/cd-copy, and the same directory as E: with "-t cdrom" (which
// maps no drive). C: holds TEMP, the cwd, and the simulator's directories
// unless `with_simulator` is false. `from_settings` false: the drives of
// sim_site_create({.with_simulator = with_simulator}) instead, no settings
// file.
// Either way a stand-in DOSBox may be written to root/bin, which `env`
// puts first on PATH.
struct DosboxSite {
    SimSite site;
    std::string cd;     // host path of D: ("" without settings)
    std::string bin;    // root/bin
    std::string record; // root/dosbox-arguments: what dosbox_recorder() writes
    std::string log;    // DOSBox's log below HOME: root/.local/state/hlvinstl/dosbox.log
    // Entries for every run in the site: PATH with bin first, HOME at the
    // root, XDG_STATE_HOME unset, a headless SDL; with settings also WINEPREFIX and
    // XDG_CONFIG_HOME unset (they come after the world's WINEPREFIX in a
    // run_program, so they win).
    std::vector<std::string> env;
};
struct DosboxSiteOptions {
    bool from_settings = true;
    bool with_simulator = true;
};
DosboxSite dosbox_site_create(const DosboxSiteOptions& options = {});
// The line on standard output that names d.log before DOSBox starts.
std::string dosbox_log_line(const DosboxSite& d);
// Writes bin/dosbox, a shell script of `body`, and makes it executable.
void dosbox_stand_in(const DosboxSite& d, const std::string& body);
// Runs hlvinstl with `args` in the site's cwd, its world's WINEPREFIX and
// env, then the `more` entries.
RunResult dosbox_site_run(const DosboxSite& d, const std::vector<std::string>& args,
                          const std::string& input, const std::vector<std::string>& more = {});
// The body of a stand-in that writes each of its arguments on a line of
// d.record.
std::string dosbox_recorder(const DosboxSite& d);

// The test process's environment with the `env` entries applied as
// run_program applies them, for a test that starts a program itself.
std::vector<std::string> environment_with(const std::vector<std::string>& env);

// The environment entries that preload the shim tests/shims/NAME.c, with
// `more` before them; a sanitizer build's runtime must then not insist on
// coming first.
std::vector<std::string> preload(const std::string& shim, std::vector<std::string> more = {});

// The entries that make a run stop itself (SIGSTOP) after its first write
// to a file whose path begins with one of `prefixes` (each once): see
// tests/shims/stop_after_write.c. A prefix is made absolute with links
// resolved, as the shim sees the file: its directory must exist. A prefix
// that ends in "/" stands for every file below that directory.
std::vector<std::string> stop_after_write(const std::vector<std::string>& prefixes);

// One look at the child `pid`, without waiting: still running, stopped
// (SIGSTOP and the like), or ended and reaped (its wait status in *ended;
// 0 when it is no child of ours). A stopped child stays so until SIGCONT.
enum ChildState { CHILD_RUNNING, CHILD_STOPPED, CHILD_ENDED };
ChildState child_state(int pid, int* ended);

// Waits until the child `pid` stops (true) or ends (false; its wait status
// in *ended), for at most 60 s (false, *ended -1, the child left running).
bool wait_stopped(int pid, int* ended);

// Paths of the built programs and fixtures. built("hlvinstl") is the stub
// (hlvinstl-stub: the loader and the installer program that it carries),
// what self-extracting files run, and hlvinstl in a sanitizer build, which
// makes no stub; built_as_installed("hlvinstl") is the hlvinstl that users
// install, the same program that the stub carries.
std::string built(const std::string& name); // e.g. built("hlvinstl")
std::string built_as_installed(const std::string& name);

void make_dirs(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
// The names in `dir` ("." and ".." among them) that begin with `prefix`.
std::vector<std::string> names_beginning(const std::string& dir, const std::string& prefix);
// Every file and link below dir with its size and a hash of its content,
// one per line, sorted: two equal snapshots mean nothing changed.
std::string snapshot(const std::string& dir);

#endif
