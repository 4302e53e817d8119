// Throwaway DOS worlds and program runs for tests. See world.h.
#include "world.h"

#include <dirent.h>
#include <limits.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "container/container.h"

#ifndef HLV_BUILD_DIR
#error "HLV_BUILD_DIR names the build directory"
#endif

// The path is only put together, never checked for existence. Names other than "hlvinstl" pass
// through unchanged in both kinds of build, which is how preload() finds its shim libraries here.
std::string built(const std::string& name)
{
    // The whole-program tests run the stub, since the stub is what every
    // self-extracting file runs (its loader runs the program it carries).
    // A sanitizer build makes no stub: there they run hlvinstl.
#ifdef HLV_STUB_BUILT
    if (name == "hlvinstl")
        return std::string(HLV_BUILD_DIR) + "/hlvinstl-stub";
#endif
    return std::string(HLV_BUILD_DIR) + "/" + name;
}

std::string built_as_installed(const std::string& name)
{
    return std::string(HLV_BUILD_DIR) + "/" + name;
}

// For shim "stop_after_write" the library is libhlv_stop_after_write.so in the build directory.
// Both entries come after `more`, and run_environment() lets the later of two entries with one
// name win, so an LD_PRELOAD given in `more` has no effect.
std::vector<std::string> preload(const std::string& shim, std::vector<std::string> more)
{
    more.push_back("LD_PRELOAD=" + built("libhlv_" + shim + ".so"));
    more.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    return more;
}

std::vector<std::string> stop_after_write(const std::vector<std::string>& prefixes)
{
    std::string list;
    for (const std::string& prefix : prefixes) {
        // The directory part is resolved by itself, since the file need not exist yet. With
        // "/tmp/w/c/SAVE" the directory "/tmp/w/c" goes through realpath() and "/SAVE" is put back
        // behind it; with "/tmp/w/c/" only "/" is put back, so the prefix still ends in a slash.
        size_t slash = prefix.rfind('/');
        std::string dir = slash == std::string::npos ? "." : prefix.substr(0, slash);
        char real[PATH_MAX];
        if (!realpath(dir.c_str(), real))
            throw std::runtime_error("no directory " + dir);
        if (!list.empty())
            list += ":";
        list += std::string(real) + prefix.substr(slash == std::string::npos ? 0 : slash);
    }
    return preload("stop_after_write", {"HLV_STOP_AFTER_WRITE=" + list});
}

ChildState child_state(int pid, int* ended)
{
    int status = 0;
    // WNOHANG makes this a look rather than a wait, and WUNTRACED makes stops visible. waitpid()
    // hands out each stop once: a second look at a child that is still stopped gives
    // CHILD_RUNNING, so the caller must remember the first answer.
    pid_t got = waitpid(pid, &status, WNOHANG | WUNTRACED);
    if (got == pid && WIFSTOPPED(status))
        return CHILD_STOPPED;
    // The child is reaped here, so its pid must not be waited for or signalled afterwards. On an
    // error `status` is still the 0 it began with.
    if (got == pid || got < 0) {
        *ended = status;
        return CHILD_ENDED;
    }
    return CHILD_RUNNING;
}

bool wait_stopped(int pid, int* ended)
{
    // 600000 looks with a pause of 100000 ns (0.1 ms) between them make the 60 seconds at least;
    // the looks themselves add a little.
    for (int i = 0; i < 600000; i++) {
        ChildState state = child_state(pid, ended);
        if (state != CHILD_RUNNING)
            return state == CHILD_STOPPED;
        timespec pause = {0, 100000};
        nanosleep(&pause, nullptr);
    }
    *ended = -1;
    return false;
}

// Makes every missing directory along the path, parents first: "/tmp/w/c" tries "/tmp", "/tmp/w"
// and "/tmp/w/c". The results of mkdir() are ignored because existing directories are the normal
// case, so a real failure shows only when something uses the directory.
void make_dirs(const std::string& path)
{
    std::string at;
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos)
            j = path.size();
        at = path.substr(0, j);
        // The piece before a leading slash is empty and is passed over.
        if (!at.empty())
            mkdir(at.c_str(), 0777);
        i = j + 1;
    }
}

World world_create()
{
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/hlvworld.XXXXXX";
    // mkdtemp() writes the unique name over the X's in place, so it needs a writable buffer that
    // ends in a null byte.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    World w;
    w.root = buf.data();
    w.prefix = w.root + "/wine";
    make_dirs(w.prefix + "/dosdevices");
    return w;
}

// Wine names its drive links in lower case with a colon, such as "c:", hence the tolower().
std::string world_map_drive(World& w, char letter, const std::string& dir)
{
    std::string host = w.root + "/" + dir;
    make_dirs(host);
    std::string link = w.prefix + "/dosdevices/" + std::string(1, (char)tolower(letter)) + ":";
    // symlink() fails on a name that exists, so an earlier mapping of the letter goes first. Only
    // the link is removed; the directory it pointed to keeps its files.
    unlink(link.c_str());
    if (symlink(host.c_str(), link.c_str()) != 0)
        throw std::runtime_error("symlink failed");
    return host;
}

// The site's paths below C:'s host root `drive`, with C:\TEMP made and the
// simulator's directories when `with_simulator`.
static void site_on_drive(SimSite& s, const std::string& drive, bool with_simulator)
{
    s.drive = drive;
    s.cwd = s.drive + "/TEMP";
    s.scenery = s.drive + "/FltSim5/scenery";
    s.situatio = s.drive + "/FltSim5/situatio";
    make_dirs(s.cwd);
    if (with_simulator) {
        make_dirs(s.scenery);
        make_dirs(s.situatio);
    }
}

SimSite sim_site_create(const SiteOptions& options)
{
    SimSite s;
    s.world = world_create();
    // Without a mapped C: the fields drive, scenery and situatio stay empty, and drive_dir and
    // with_simulator have no effect.
    if (options.map_c) {
        site_on_drive(s, world_map_drive(s.world, 'C', options.drive_dir), options.with_simulator);
    } else {
        s.cwd = s.world.root + "/inst";
        make_dirs(s.cwd);
    }
    return s;
}

SimSite installer_site(const std::string& file, const SiteOptions& options)
{
    SimSite s = sim_site_create(options);
    write_file(s.cwd + "/" + INSTALLER_FILE, file);
    return s;
}

DosboxSite dosbox_site_create(const DosboxSiteOptions& options)
{
    const bool from_settings = options.from_settings, with_simulator = options.with_simulator;
    DosboxSite d;
    SimSite& s = d.site;
    // Both branches fill d.site through the reference `s`. In the second, the move assignment
    // finds an empty root in the fresh site, so it has no directory to remove.
    if (from_settings) {
        s.world = world_create();
        site_on_drive(s, s.world.root + "/dos c", with_simulator);
    } else {
        s = sim_site_create({.with_simulator = with_simulator});
    }
    const std::string& root = s.world.root;
    d.bin = root + "/bin";
    d.record = root + "/dosbox-arguments";
    make_dirs(d.bin);
    // XDG_STATE_HOME stands without "=", which removes the variable. The log path below counts on
    // that: it is the default state directory under HOME.
    d.env = {"PATH=" + d.bin + ":/usr/bin:/bin", "HOME=" + root, "XDG_STATE_HOME",
             "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};
    d.log = root + "/.local/state/hlvinstl/dosbox.log";
    if (!from_settings)
        return d;
    d.cd = root + "/cd-copy";
    make_dirs(d.cd);
    make_dirs(root + "/.dosbox");
    // C: is mounted through "~", so it leads to this site only while HOME is the root, as d.env
    // sets it.
    write_file(root + "/.dosbox/dosbox-0.74-3.conf",
               "[sdl]\nfullscreen=false\n[autoexec]\n# Lines in this section will be run at "
               "startup.\nmount C \"~/dos c\"\nmount d " + d.cd + "\nmount e " + d.cd +
                   " -t cdrom\nc:\n");
    // The bare names remove these variables. run_environment() sets WINEPREFIX from the world
    // first and applies the entries afterwards, so the removal holds.
    d.env.insert(d.env.end(), {"WINEPREFIX", "XDG_CONFIG_HOME"});
    return d;
}

std::string dosbox_log_line(const DosboxSite& d)
{
    return "DOSBox's output goes to " + d.log + "\n";
}

void dosbox_stand_in(const DosboxSite& d, const std::string& body)
{
    const std::string path = d.bin + "/dosbox";
    write_file(path, "#!/bin/sh\n" + body);
    // write_file() creates a plain file without execute permission, and a PATH search would not
    // run it.
    if (chmod(path.c_str(), 0755) != 0)
        throw std::runtime_error("chmod failed: " + path);
}

RunResult dosbox_site_run(const DosboxSite& d, const std::vector<std::string>& args,
                          const std::string& input, const std::vector<std::string>& more)
{
    // The order decides: an entry in `more` replaces one of the same name in d.env.
    std::vector<std::string> env = d.env;
    env.insert(env.end(), more.begin(), more.end());
    return site_run(d.site, args, input, env);
}

std::string dosbox_recorder(const DosboxSite& d)
{
    // The redirection covers the whole loop, so each run starts the record afresh and a run
    // without arguments leaves it empty. The quotes keep blanks in arguments and in the path.
    return "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + d.record + "'\n";
}

SimSite::SimSite(SimSite&& other) noexcept
    : world(std::move(other.world)), drive(std::move(other.drive)), cwd(std::move(other.cwd)),
      scenery(std::move(other.scenery)), situatio(std::move(other.situatio))
{
    // A moved-from string may hold anything, so the root is cleared by hand. Otherwise the
    // destructor of `other` could delete the directory that now belongs to this site.
    other.world.root.clear();
}

SimSite& SimSite::operator=(SimSite&& other) noexcept
{
    // The world held so far is removed before its root is overwritten, as nothing else knows that
    // path. Without the self check, assigning a site to itself would delete its own directory.
    if (this != &other) {
        world_remove(world);
        world = std::move(other.world);
        drive = std::move(other.drive);
        cwd = std::move(other.cwd);
        scenery = std::move(other.scenery);
        situatio = std::move(other.situatio);
        other.world.root.clear();
    }
    return *this;
}

SimSite::~SimSite()
{
    world_remove(world);
}

ProcessState process_state_save(const std::vector<std::string>& names)
{
    ProcessState state;
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd))
        state.cwd = cwd;
    for (const auto& name : names) {
        const char* v = getenv(name.c_str());
        // An unset variable is kept as nullopt, apart from one set to the empty string, so that
        // the restore can unset it again.
        state.env.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    return state;
}

bool process_state_restore(const ProcessState& state)
{
    for (const auto& [name, value] : state.env) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    // The variables are already back at this point, even if the directory cannot be entered. An
    // empty cwd means that getcwd() failed when the state was saved.
    return !state.cwd.empty() && chdir(state.cwd.c_str()) == 0;
}

static void remove_tree(const std::string& path)
{
    struct stat st;
    // lstat() looks at a link itself, so the drive links in dosdevices are unlinked and what they
    // point to is not entered through them.
    if (lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        // A test may have taken away the directory's permissions; its owner needs them back to
        // list and empty it.
        chmod(path.c_str(), 0700);
        if (DIR* d = opendir(path.c_str())) {
            while (dirent* e = readdir(d)) {
                if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
                    continue;
                remove_tree(path + "/" + e->d_name);
            }
            closedir(d);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

void world_remove(World& w)
{
    if (!w.root.empty())
        remove_tree(w.root);
    w.root.clear();
}

// The environment of a run: the test process's, with WINEPREFIX and the
// `env` entries applied.
static std::vector<std::string> run_environment(const World* w, const std::vector<std::string>& env)
{
    std::vector<std::string> vars;
    for (char** e = environ; *e; e++)
        vars.push_back(*e);
    auto apply = [&](const std::string& entry) {
        std::string name = entry.substr(0, entry.find('='));
        vars.erase(std::remove_if(vars.begin(), vars.end(),
                                  [&](const std::string& v) {
                                      // The "=" is part of the comparison, so an entry for HOME
                                      // leaves a variable such as HOMEDIR alone.
                                      return v.compare(0, name.size() + 1, name + "=") == 0;
                                  }),
                   vars.end());
        if (entry.find('=') != std::string::npos)
            vars.push_back(entry);
    };
    if (w)
        apply("WINEPREFIX=" + w->prefix);
    for (const auto& e : env)
        apply(e);
    return vars;
}

std::vector<std::string> environment_with(const std::vector<std::string>& env)
{
    return run_environment(nullptr, env);
}

void child_as_shell_starts(long long file_size_limit)
{
    // exec keeps ignored signals ignored, so without these two lines the program would inherit the
    // SIGPIPE setting that run_program() makes in the test process.
    signal(SIGPIPE, SIG_DFL);
    signal(SIGXFSZ, SIG_DFL);
    // The soft limit, as `ulimit -S -f` sets it: the stub's loader writes
    // the program it carries under the hard one.
    if (file_size_limit >= 0) {
        rlimit limit = {(rlim_t)file_size_limit, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
}

RunResult run_program(const std::vector<std::string>& argv, const std::string& cwd,
                      const World* w, const std::string& input,
                      const std::vector<std::string>& env, long long file_size_limit)
{
    // All strings and pointer arrays are built before the vfork, as the child must not allocate.
    // The pointers lead into `argv` and `vars`, so neither may change until the child has called
    // execve().
    std::vector<std::string> vars = run_environment(w, env);
    std::vector<char*> args, envp;
    for (auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (auto& v : vars)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    int in[2], out[2], err[2];
    // dup2() clears the close-on-exec flag on its copies, so the program keeps just 0, 1 and 2.
    // Without the flag, a run started from another thread could inherit in[1], and this program
    // would never see the end of its input.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    // vfork: the child borrows this process's memory until it execs, so no
    // copy of the (large, many-threaded) test process is made per run. It
    // makes only system calls and touches no memory of ours but errno.
    pid_t pid = vfork();
    if (pid == 0) {
        setsid(); // no controlling terminal: the console writes plain text
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(126);
        child_as_shell_starts(file_size_limit);
        // Must follow child_as_shell_starts(), which sets the default action. Ignored, the signal
        // no longer kills the program, and a write past the limit returns an error instead.
        if (file_size_limit >= 0)
            signal(SIGXFSZ, SIG_IGN);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    // The parent gives up the child's ends: while it held out[1] or err[1] itself, the reads below
    // would never reach end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (pid < 0)
        throw std::runtime_error("vfork failed");
    signal(SIGPIPE, SIG_IGN);
    RunResult r;
    size_t written = 0;
    if (input.empty()) {
        close(in[1]);
        in[1] = -1;
    }
    bool out_open = true, err_open = true;
    // Runs until both outputs reach end of file, not until the program exits: a process it leaves
    // behind with an output open keeps the loop going.
    while (out_open || err_open) {
        pollfd p[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
        int n = in[1] >= 0 ? 3 : 2;
        // poll() passes over a negative descriptor and reports no events for it, so the places in
        // the array stay fixed.
        if (!out_open)
            p[0].fd = -1;
        if (!err_open)
            p[1].fd = -1;
        // The limit starts anew with each round, so it bounds silence and not the length of the
        // run.
        int ready = poll(p, n, RUN_QUIET_LIMIT_MS);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            kill(pid, SIGKILL);
            r.hung = true;
            break;
        }
        char buf[8192];
        // Any event leads to a read, since the end of a pipe may come as POLLHUP without POLLIN;
        // the read then returns 0 and closes this side.
        if (p[0].revents) {
            ssize_t k = read(out[0], buf, sizeof buf);
            if (k <= 0)
                out_open = false;
            else
                r.out.append(buf, (size_t)k);
        }
        if (p[1].revents) {
            ssize_t k = read(err[0], buf, sizeof buf);
            if (k <= 0)
                err_open = false;
            else
                r.err.append(buf, (size_t)k);
        }
        if (n == 3 && p[2].revents) {
            ssize_t k = write(in[1], input.data() + written, input.size() - written);
            if (k > 0)
                written += (size_t)k;
            // A failed write means that the program no longer reads, and the rest of the input is
            // dropped. After the last byte, closing the pipe gives the program its end of file.
            if (k <= 0 || written == input.size()) {
                close(in[1]);
                in[1] = -1;
            }
        }
    }
    if (in[1] >= 0)
        close(in[1]);
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A run ended by SIGKILL (9), as a hung one usually is, gives 128 + 9 = 137.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

RunResult site_run(const SimSite& site, const std::vector<std::string>& args,
                   const std::string& input, const std::vector<std::string>& env,
                   long long file_size_limit)
{
    std::vector<std::string> argv = {built("hlvinstl")};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, site.cwd, &site.world, input, env, file_size_limit);
}

void write_file(const std::string& path, const std::string& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        throw std::runtime_error("cannot write " + path);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

// A file that cannot be opened reads as empty; file_exists() tells a missing file from an empty
// one.
std::string read_file(const std::string& path)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return {};
    std::string s;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    fclose(f);
    return s;
}

bool file_exists(const std::string& path)
{
    struct stat st;
    // lstat() makes a link count even when its target is missing; directories count too.
    return lstat(path.c_str(), &st) == 0;
}

static void snapshot_into(const std::string& dir, const std::string& rel,
                          std::vector<std::string>& lines)
{
    DIR* d = opendir(dir.c_str());
    if (!d)
        return;
    while (dirent* e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
            continue;
        std::string path = dir + "/" + e->d_name, name = rel + "/" + e->d_name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            // readlink() adds no null byte, so one place is kept free for it; a failure leaves an
            // empty target.
            ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
            target[n > 0 ? n : 0] = 0;
            lines.push_back(name + " -> " + target);
        } else if (S_ISDIR(st.st_mode)) {
            lines.push_back(name + "/");
            // Only real directories are entered. Links are recorded by their target, so a link
            // back up the tree cannot cause an endless walk.
            snapshot_into(path, name, lines);
        } else if (!S_ISREG(st.st_mode)) {
            lines.push_back(name + " (special file)"); // a FIFO is never opened
        } else {
            std::string content = read_file(path);
            unsigned long long h = 1469598103934665603ULL;
            // The product wraps modulo 2^64, which is defined for unsigned numbers, and each step
            // depends on the one before, so the order of the bytes counts as well.
            for (unsigned char c : content)
                h = (h ^ c) * 1099511628211ULL;
            char line[64];
            // At most 1 + 20 + 1 + 16 characters and the null byte, 39 in all, so 64 are enough.
            snprintf(line, sizeof line, " %zu %016llx", content.size(), h);
            lines.push_back(name + line);
        }
    }
    closedir(d);
}

std::string snapshot(const std::string& dir)
{
    std::vector<std::string> lines;
    snapshot_into(dir, "", lines);
    // readdir() promises no order, so without the sort two snapshots of the same tree could
    // differ.
    std::sort(lines.begin(), lines.end());
    std::string s;
    for (auto& l : lines)
        s += l + "\n";
    return s;
}

std::vector<std::string> names_beginning(const std::string& dir, const std::string& prefix)
{
    std::vector<std::string> found;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name).rfind(prefix, 0) == 0)
                found.push_back(e->d_name);
        closedir(d);
    }
    return found;
}
