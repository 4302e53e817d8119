// Benchmark of installer files with many entries, in two tables.
//
// Installs: installers of 4,000 to 32,000 empty entries (doubling; an
// installer holds at most 32,767), each installed by hlvinstl in a
// throwaway drive map. The install is linear when the time per entry stays
// flat as the count doubles (a case-blind lookup that scanned the
// directory for every entry made it grow with the count: 20,000 took
// minutes).
//
// Extraction: installers of 3,000, 12,000 and 32,767 (as many as an
// installer holds) empty entries, extracted by hlvunpack -q -d DIR into an
// empty DIR (started through hlv_measure, which gives its wall time and
// peak resident set), and installed by hlvinstl from the same file. Linear
// when the time per entry stays flat from the first count to the last; the
// goal for memory is a peak under 4 MiB in every run.
//
// Each table is measured ROUNDS times, its runs in one sequence that goes
// backwards in odd rounds. Every figure is printed as its median with its
// spread (the lowest and highest round), and the ratios (a count's time per
// entry over the first count's, hlvinstl over hlvunpack) are taken round by
// round, in the Markdown tables that bench/README.md shows; the goals go by
// the median ratios.
//
//   hlv_many_entries [--programs DIR] [--smoke]
//
// The programs are those of the build this program belongs to, or those
// in DIR (another build's directory, to time another version). --smoke
// runs every step with 50 and 100 entries, two rounds, to show that the
// benchmark still works (the tests run it so); its figures mean nothing.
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

enum {
    RSS_GOAL_KIB = 4 * 1024,
    ROUNDS = 5, // a run of some six minutes, most of it the installs
};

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

// The install of `files[c]` (of counts[c] entries) in every round, the
// counts in turn; the seconds of each, count by count.
static bool install_rounds(const std::vector<int>& counts, const std::vector<std::string>& files,
                           int rounds, std::vector<std::vector<double>>* seconds)
{
    int n = (int)counts.size();
    seconds->assign(counts.size(), {});
    for (int r = 0; r < rounds; r++)
        for (int k = 0; k < n; k++) {
            int c = in_turn(k, n, r);
            double took = timed_install(files[c], counts[c]);
            if (took < 0)
                return false;
            (*seconds)[c].push_back(took);
        }
    return true;
}

// The time per entry, in microseconds, run by run.
static std::vector<double> per_entry(const std::vector<double>& seconds, int count)
{
    std::vector<double> us;
    for (double s : seconds)
        us.push_back(s / count * 1e6);
    return us;
}

int main(int argc, char** argv)
{
    bool smoke;
    programs_and_smoke_or_exit(argc, argv, &programs, &smoke);
    std::vector<int> install_counts = {4000, 8000, 16000, 32000};
    std::vector<int> unpack_counts = {3000, 12000, 32767};
    int rounds = ROUNDS;
    if (smoke) {
        install_counts = unpack_counts = {50, 100};
        rounds = 2; // both orders
    }

    std::vector<std::string> files;
    for (int count : install_counts)
        files.push_back(many_entry_file(count));
    std::vector<std::vector<double>> installs;
    if (!install_rounds(install_counts, files, rounds, &installs))
        return 1;
    printf("hlvinstl of installer files of empty entries, %d rounds\n\n", rounds);
    printf("| entries | seconds, median (spread) | us per entry | its time per entry over "
           "that at %d, round by round |\n|---|---|---|---|\n",
           install_counts.front());
    std::vector<double> first = per_entry(installs.front(), install_counts.front());
    Spread growth{};
    for (size_t c = 0; c < install_counts.size(); c++) {
        std::vector<double> us = per_entry(installs[c], install_counts[c]);
        growth = spread_of(ratios_of(us, first));
        printf("| %d | %s | %s | %s |\n", install_counts[c],
               shown(spread_of(installs[c]), 2).c_str(), shown(spread_of(us), 1).c_str(),
               shown(growth, 2).c_str());
    }
    printf("\ngoal, linear install (time per entry at %d within twice that at %d, median of "
           "the round by round ratios): %s (%.2f)\n",
           install_counts.back(), install_counts.front(), growth.median <= 2 ? "met" : "NOT met",
           growth.median);
    fflush(stdout);

    // Each count's extraction and install, in one sequence that runs
    // backwards in odd rounds.
    files.clear();
    for (int count : unpack_counts)
        files.push_back(many_entry_file(count));
    int n = (int)unpack_counts.size();
    std::vector<std::vector<double>> unpacks(n), unpack_installs(n), rss(n);
    for (int r = 0; r < rounds; r++)
        for (int k = 0; k < 2 * n; k++) {
            int at = in_turn(k, 2 * n, r), c = at / 2;
            if (at % 2 == 0) {
                Measured m;
                if (!timed_unpack(files[c], unpack_counts[c], &m))
                    return 1;
                unpacks[c].push_back(m.seconds);
                rss[c].push_back((double)m.max_rss_kib);
            } else {
                double took = timed_install(files[c], unpack_counts[c]);
                if (took < 0)
                    return 1;
                unpack_installs[c].push_back(took);
            }
        }
    printf("\nhlvunpack -q -d DIR and hlvinstl of the same files, %d rounds\n\n", rounds);
    printf("| entries | hlvunpack seconds, median (spread) | us per entry | its time per entry "
           "over that at %d, round by round | peak RSS KiB | hlvinstl seconds, median "
           "(spread) | hlvinstl / hlvunpack, round by round |\n|---|---|---|---|---|---|---|\n",
           unpack_counts.front());
    first = per_entry(unpacks.front(), unpack_counts.front());
    double rss_most = 0;
    for (int c = 0; c < n; c++) {
        std::vector<double> us = per_entry(unpacks[c], unpack_counts[c]);
        growth = spread_of(ratios_of(us, first));
        Spread kib = spread_of(rss[c]);
        rss_most = std::max(rss_most, kib.high);
        printf("| %d | %s | %s | %s | %s | %s | %s |\n", unpack_counts[c],
               shown(spread_of(unpacks[c]), 3).c_str(), shown(spread_of(us), 1).c_str(),
               shown(growth, 2).c_str(), shown(kib, 0).c_str(),
               shown(spread_of(unpack_installs[c]), 2).c_str(),
               shown(spread_of(ratios_of(unpack_installs[c], unpacks[c])), 1).c_str());
    }
    printf("\ngoal, linear extraction (time per entry at %d within twice that at %d, median of "
           "the round by round ratios): %s (%.2f)\n",
           unpack_counts.back(), unpack_counts.front(), growth.median <= 2 ? "met" : "NOT met",
           growth.median);
    printf("goal, hlvunpack's peak RSS under 4 MiB in every run: %s (at most %.0f KiB)\n",
           rss_most < (double)RSS_GOAL_KIB ? "met" : "NOT met", rss_most);
    return 0;
}
