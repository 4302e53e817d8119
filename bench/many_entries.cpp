// Benchmark of installer files with many entries, in two tables.
//
// Installs: installers of 4,000 to 32,000 empty entries (doubling; an
// installer holds at most 32,767), each installed once by hlvinstl in a
// throwaway drive map. The install is linear when the time per entry stays
// flat as the count doubles (a case-blind lookup that scanned the
// directory for every entry made it grow with the count: 20,000 took
// minutes).
//
// Extraction: installers of 3,000, 12,000 and 32,767 (as many as an
// installer holds) empty entries, extracted by hlvunpack -q -d DIR into an
// empty DIR (started through hlv_measure, which gives its wall time and
// peak resident set), and installed by hlvinstl from the same file, one
// after the other. Linear when the time per entry stays flat from the
// first count to the last; the goal for memory is a peak under 4 MiB at
// every count.
//
//   hlv_many_entries [--programs DIR] [--smoke]
//
// The programs are those of the build this program belongs to, or those
// in DIR (another build's directory, to time another version). --smoke
// runs every step with 50 and 100 entries only, to show that the benchmark
// still works (the tests run it so); its figures mean nothing.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "container/container.h"
#include "measured.h"
#include "fixtures.h"
#include "world.h"

enum { RSS_GOAL_KIB = 4 * 1024 };

// The directory of hlvinstl and hlvunpack, with a slash behind it.
static std::string programs = built("");

static double seconds_now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

// An installer file of `count` empty entries E00000.DAT, E00001.DAT, ...
static std::string many_entry_file(int count)
{
    std::vector<FixtureEntry> entries;
    for (int i = 0; i < count; i++) {
        char name[16];
        snprintf(name, sizeof name, "E%05d.DAT", i);
        entries.push_back(literal_entry(name, ""));
    }
    return installer_file(entries);
}

// Installs the file in a fresh site from C:\TEMP; the wall time in seconds,
// or a negative figure after saying why it failed.
static double timed_install(const std::string& file, int count)
{
    SimSite site = sim_site_create();
    write_file(site.cwd + "/" + INSTALLER_FILE, file);
    double start = seconds_now();
    RunResult r = run_program({programs + HLV_INSTALLER_PROGRAM}, site.cwd, &site.world, DEFAULT_ANSWERS);
    double took = seconds_now() - start;
    world_remove(site.world);
    if (r.status != 0) {
        fprintf(stderr, "hlv_many_entries: the install of %d entries failed (status %d):\n%s%s",
                count, r.status, r.out.c_str(), r.err.c_str());
        return -1;
    }
    return took;
}

// Extracts the file with hlvunpack into an empty directory, through
// hlv_measure; false after saying why it failed.
static bool timed_unpack(const std::string& file, int count, Measured* m)
{
    World w = world_create();
    std::string exe = w.root + "/many.exe", out = w.root + "/out";
    write_file(exe, file);
    MeasuredRun run;
    run.measure = built("bench/hlv_measure");
    run.args = {programs + "hlvunpack", "-q", "-d", out, exe};
    run.cwd = w.root;
    run.err = w.root + "/err";
    bool ran = run_measured(run, m);
    size_t files = names_beginning(out, "E").size();
    world_remove(w);
    if (ran && files != (size_t)count)
        fprintf(stderr, "hlv_many_entries: hlvunpack extracted %zu of %d entries\n", files, count);
    return ran && files == (size_t)count;
}

int main(int argc, char** argv)
{
    bool smoke = false;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--smoke") == 0) {
            smoke = true;
        } else if (strcmp(argv[i], "--programs") == 0 && i + 1 < argc) {
            programs = programs_dir_or_exit(argv[++i]); // absolute: they run elsewhere
        } else {
            fputs("usage: hlv_many_entries [--programs DIR] [--smoke]\n", stderr);
            return 2;
        }
    }
    std::vector<int> install_counts = {4000, 8000, 16000, 32000};
    std::vector<int> unpack_counts = {3000, 12000, 32767};
    if (smoke)
        install_counts = unpack_counts = {50, 100};

    printf("%-8s %10s %16s\n", "entries", "seconds", "us per entry");
    double first = 0, last = 0;
    for (int count : install_counts) {
        double took = timed_install(many_entry_file(count), count);
        if (took < 0)
            return 1;
        double per_entry = took / count * 1e6;
        printf("%-8d %10.2f %16.1f\n", count, took, per_entry);
        fflush(stdout);
        if (!first)
            first = per_entry;
        last = per_entry;
    }
    printf("goal, linear install (time per entry at %d within twice that at %d): %s\n",
           install_counts.back(), install_counts.front(), last <= 2 * first ? "met" : "NOT met");

    printf("\n%-8s %18s %16s %18s %22s\n", "entries", "hlvunpack seconds", "us per entry",
           "peak RSS KiB", "hlvinstl seconds");
    first = last = 0;
    long rss_most = 0;
    for (int count : unpack_counts) {
        std::string file = many_entry_file(count);
        Measured m;
        if (!timed_unpack(file, count, &m))
            return 1;
        double install = timed_install(file, count);
        if (install < 0)
            return 1;
        double per_entry = m.seconds / count * 1e6;
        rss_most = std::max(rss_most, m.max_rss_kib);
        printf("%-8d %18.2f %16.1f %18ld %22.2f\n", count, m.seconds, per_entry, m.max_rss_kib,
               install);
        fflush(stdout);
        if (!first)
            first = per_entry;
        last = per_entry;
    }
    printf("goal, linear extraction (time per entry at %d within twice that at %d): %s\n",
           unpack_counts.back(), unpack_counts.front(), last <= 2 * first ? "met" : "NOT met");
    printf("goal, hlvunpack's peak RSS under 4 MiB at every count: %s\n",
           rss_most < RSS_GOAL_KIB ? "met" : "NOT met");
    return 0;
}
