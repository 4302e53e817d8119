// hlv_install_speed [-n RUNS] [--programs DIR] INPUT: the install of a
// package against cat writing the same bytes, and the install with its
// syncs against the same install with fsync, fdatasync and syncfs turned
// into no-ops, in one run. hlvinstl and hlvpack are those of this
// program's build, or those in DIR (another build's directory, to time
// another version of them).
//
// The package: INPUT cut into parts of PART_SIZE (the last one shorter),
// named SCEN01.SC1, SCEN02.SC1, ..., packed by hlvpack (with its check
// record) behind a stub of two bytes, "MZ", in a throwaway drive map with
// the simulator's directories (tests/support's SimSite). bench/run.sh
// gives it the 64 MiB input of hlv_bench.
//
// Then RUNS times in turn, each started through hlv_measure (wall time
// from fork to exit, peak resident set), after the last run's output is
// removed and the disk synced:
//   cat > file  cat INPUT into a file of the scenery directory (the kernel
//               copies the bytes itself, copy_file_range): the yardstick
//               of the goal, steady from run to run;
//   cp          cp INPUT into a file of the scenery directory, another
//               steady yardstick;
//   cat | pipe  cat INPUT into a pipe that this program reads and throws
//               away (the cat against which the install's goal was first
//               set; it moves with the scheduling of the two processes,
//               by a factor of three between two runs);
//   scenery     hlvinstl run from the scenery directory, where the parts
//               are extracted in place (each byte written once, as by cat);
//   no sync     the same with libhlv_no_sync.so preloaded;
//   TEMP        hlvinstl run from C:\TEMP, which extracts the parts there,
//               copies them into the scenery directory and deletes them;
//   no sync     the same with libhlv_no_sync.so preloaded.
// The first run of each install checks that the placed files hold the
// parts. The ratios are taken run by run (the commands follow each other,
// so a machine that slows down slows them alike). Each figure is printed
// as its median with its spread (the lowest and highest run), in the
// Markdown tables that bench/README.md shows: the commands' times, an
// install's speed as a share of each yardstick's (the yardstick's time
// over the install's), and the time of an install with its syncs over the
// same install without them.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "container/container.h"
#include "measured.h"
#include "world.h"

enum {
    MIB = 1024 * 1024,
    PART_SIZE = 4 * MIB,
    PARTS_MAX = 99, // two digits in the name
    RUNS_DEFAULT = 5,
    RUNS_MAX = 100,
};

static const double SPEED_GOAL = 0.4; // the install at this share of cat > file's speed or better

static bool remove_if_there(const std::string& path)
{
    if (unlink(path.c_str()) == 0 || errno == ENOENT)
        return true;
    fprintf(stderr, "hlv_install_speed: cannot remove %s: %s\n", path.c_str(), strerror(errno));
    return false;
}

// a[r] / b[r], run by run, with its spread.
static Spread ratio_spread(const std::vector<double>& a, const std::vector<double>& b)
{
    return spread_of(ratios_of(a, b));
}

enum CommandKind { CAT_TO_FILE, CP_TO_FILE, CAT_TO_PIPE, INSTALL };

struct Command {
    CommandKind kind;
    const char* from;   // the directory it runs in
    const char* label;
    bool no_sync;       // with the no-sync library preloaded
    std::vector<double> seconds;
    long max_rss_kib;
};

int main(int argc, char** argv)
{
    int runs = RUNS_DEFAULT;
    std::string programs = built("");
    int at = 1;
    for (; at + 2 < argc; at += 2) {
        if (strcmp(argv[at], "-n") == 0)
            runs = atoi(argv[at + 1]);
        else if (strcmp(argv[at], "--programs") == 0)
            programs = std::string(argv[at + 1]) + "/";
        else
            break;
    }
    if (argc != at + 1 || runs < 1 || runs > RUNS_MAX) {
        fprintf(stderr, "usage: hlv_install_speed [-n RUNS (1 to %d)] [--programs DIR] INPUT\n",
                (int)RUNS_MAX);
        return 2;
    }
    std::string installer = programs + HLV_INSTALLER_PROGRAM;
    std::string input = argv[at];
    std::string data = read_file(input);
    if (data.empty()) {
        fprintf(stderr, "hlv_install_speed: %s is empty or cannot be read\n", input.c_str());
        return 1;
    }
    size_t parts = (data.size() + PART_SIZE - 1) / PART_SIZE;
    if (parts > PARTS_MAX) {
        fprintf(stderr, "hlv_install_speed: %s makes more than %d parts of %d bytes\n",
                input.c_str(), (int)PARTS_MAX, (int)PART_SIZE);
        return 1;
    }
    // The preloaded library must be named by an absolute path: the
    // programs run in other directories.
    char* input_path = realpath(input.c_str(), nullptr);
    char* programs_path = realpath(programs.c_str(), nullptr);
    std::string no_sync = built("bench/libhlv_no_sync.so");
    std::string measure = built("bench/hlv_measure");
    if (!input_path || !programs_path || !file_exists(no_sync)) {
        fprintf(stderr, "hlv_install_speed: cannot find %s, %s or %s\n", input.c_str(),
                programs.c_str(), no_sync.c_str());
        return 1;
    }
    input = input_path;
    programs = std::string(programs_path) + "/";
    installer = programs + HLV_INSTALLER_PROGRAM;
    free(input_path);
    free(programs_path);

    SimSite site = sim_site_create();
    std::string scenery = site.scenery, temp = site.cwd;
    std::string source = site.world.root + "/parts", exe = site.world.root + "/" + INSTALLER_FILE;
    make_dirs(source);
    // The program in front of the container is never run: hlvinstl reads
    // HLVinstl.exe of its current directory. A stub of two bytes also
    // serves the sanitizer build, whose program is too large for a stub.
    std::string stub = site.world.root + "/stub";
    write_file(stub, "MZ");
    std::vector<std::string> names, pack = {programs + "hlvpack", "-o", exe, "--stub", stub};
    for (size_t i = 0; i < parts; i++) {
        char name[16];
        snprintf(name, sizeof name, "SCEN%02zu.SC1", i + 1);
        names.push_back(name);
        write_file(source + "/" + name, data.substr(i * PART_SIZE, PART_SIZE));
        pack.push_back(source + "/" + name);
    }
    RunResult packed = run_program(pack, site.world.root, nullptr);
    if (packed.status != 0) {
        fprintf(stderr, "hlv_install_speed: hlvpack failed:\n%s", packed.err.c_str());
        world_remove(site.world);
        return 1;
    }
    if (link(exe.c_str(), (scenery + "/" + INSTALLER_FILE).c_str()) != 0 ||
        link(exe.c_str(), (temp + "/" + INSTALLER_FILE).c_str()) != 0) {
        perror("hlv_install_speed: link");
        world_remove(site.world);
        return 1;
    }
    setenv("WINEPREFIX", site.world.prefix.c_str(), 1);
    struct stat st;
    stat(exe.c_str(), &st);
    printf("package: %s, %zu bytes in %zu parts, packed into %lld bytes; %d runs of %s\n",
           input.c_str(), data.size(), parts, (long long)st.st_size, runs, installer.c_str());

    std::vector<Command> commands = {
        {CAT_TO_FILE, "scenery", "cat > file", false, {}, 0},
        {CP_TO_FILE, "scenery", "cp", false, {}, 0},
        {CAT_TO_PIPE, "scenery", "cat \\| pipe", false, {}, 0}, // the bar escaped for Markdown
        {INSTALL, "scenery", "hlvinstl", false, {}, 0},
        {INSTALL, "scenery", "no sync", true, {}, 0},
        {INSTALL, "TEMP", "hlvinstl", false, {}, 0},
        {INSTALL, "TEMP", "no sync", true, {}, 0},
    };
    std::string log = site.world.root + "/run.log", cat_out = scenery + "/CAT.OUT";
    std::string cp_out = scenery + "/CP.OUT";
    std::string err = site.world.root + "/run.err", fifo = site.world.root + "/cat.fifo";
    if (mkfifo(fifo.c_str(), 0600) != 0) {
        perror("hlv_install_speed: mkfifo");
        world_remove(site.world);
        return 1;
    }
    bool ok = true;
    for (int r = 0; r < runs && ok; r++) {
        for (Command& c : commands) {
            ok = remove_if_there(cat_out) && remove_if_there(cp_out);
            for (const std::string& n : names)
                ok = ok && remove_if_there(scenery + "/" + n) && remove_if_there(temp + "/" + n);
            if (!ok)
                break;
            sync();
            Measured m;
            std::string dir = strcmp(c.from, "TEMP") == 0 ? temp : scenery;
            MeasuredRun run;
            run.measure = measure;
            run.cwd = dir;
            run.err = err;
            if (c.kind == INSTALL) {
                run.out = log;
                run.args = {installer};
                run.preload = c.no_sync ? no_sync : "";
            } else if (c.kind == CP_TO_FILE) {
                run.out = "/dev/null";
                run.args = {"/bin/cp", input, cp_out};
            } else {
                run.out = c.kind == CAT_TO_FILE ? cat_out : fifo;
                run.args = {"cat", input};
                run.drain = c.kind == CAT_TO_PIPE;
            }
            ok = run_measured(run, &m);
            if (!ok)
                break;
            c.seconds.push_back(m.seconds);
            c.max_rss_kib = std::max(c.max_rss_kib, m.max_rss_kib);
            if (r == 0 && c.kind == INSTALL) {
                for (size_t i = 0; i < parts && ok; i++)
                    if (read_file(scenery + "/" + names[i]) !=
                        data.substr(i * PART_SIZE, PART_SIZE)) {
                        fprintf(stderr, "hlv_install_speed: %s was not installed whole\n%s%s",
                                names[i].c_str(), read_file(log).c_str(),
                                read_file(err).c_str());
                        ok = false;
                    }
            }
        }
    }
    world_remove(site.world);
    if (!ok)
        return 1;

    double mib = (double)data.size() / (double)MIB;
    printf("\n| command | from | seconds, median (spread) | MiB/s at the median | peak RSS KiB |\n"
           "|---|---|---|---|---|\n");
    for (const Command& c : commands) {
        Spread t = spread_of(c.seconds);
        printf("| %s | %s | %s | %.0f | %ld |\n", c.label, c.from, shown(t, 3).c_str(),
               mib / t.median, c.max_rss_kib);
    }

    // The ratios, run by run: each install with its syncs, then without.
    const Command &to_file = commands[0], &cp = commands[1], &to_pipe = commands[2];
    bool goal_met = true;
    printf("\n| from | share of cat > file | share of cp | share of cat \\| pipe | without the "
           "syncs: share of cat > file | with the syncs / without |\n"
           "|---|---|---|---|---|---|\n");
    for (size_t k = 3; k + 1 < commands.size(); k += 2) {
        const Command &with = commands[k], &without = commands[k + 1];
        Spread file_share = ratio_spread(to_file.seconds, with.seconds);
        printf("| %s | %s | %s | %s | %s | %s |\n", with.from, shown(file_share, 2).c_str(),
               shown(ratio_spread(cp.seconds, with.seconds), 2).c_str(),
               shown(ratio_spread(to_pipe.seconds, with.seconds), 2).c_str(),
               shown(ratio_spread(to_file.seconds, without.seconds), 2).c_str(),
               shown(ratio_spread(with.seconds, without.seconds), 2).c_str());
        if (file_share.median < SPEED_GOAL)
            goal_met = false;
    }
    printf("\ngoal, the install at %.1f of the speed of cat > file or better, from either "
           "directory (median of the run by run ratios): %s\n",
           SPEED_GOAL, goal_met ? "met" : "NOT met");
    return 0;
}
