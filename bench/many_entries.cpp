// Benchmark of installs with many entries: installers of 5,000 to 40,000
// empty entries (doubling), each installed once by hlvinstl in a throwaway
// drive map. The install is linear when the time per entry stays flat as
// the count doubles (a case-blind lookup that scanned the directory for
// every entry made it grow with the count: 20,000 took minutes).
//
//   hlv_many_entries HLVINSTL    (bench/run.sh passes the built program)
#include <stdio.h>
#include <time.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "world.h"

static double seconds_now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fputs("usage: hlv_many_entries HLVINSTL\n", stderr);
        return 1;
    }
    printf("\n%-8s %10s %16s\n", "entries", "seconds", "us per entry");
    double first = 0, last = 0;
    for (int count : {5000, 10000, 20000, 40000}) {
        std::vector<FixtureEntry> entries;
        for (int i = 0; i < count; i++) {
            char name[16];
            snprintf(name, sizeof name, "E%05d.DAT", i);
            entries.push_back(literal_entry(name, ""));
        }
        SimSite site = sim_site_create();
        write_file(site.cwd + "/HLVinstl.exe", installer_file(entries));
        double start = seconds_now();
        RunResult r = run_program({argv[1]}, site.cwd, &site.world, "\n\n\n\n\n");
        double took = seconds_now() - start;
        world_remove(site.world);
        if (r.status != 0) {
            fprintf(stderr, "hlv_many_entries: the install of %d entries failed:\n%s", count,
                    r.out.c_str());
            return 1;
        }
        double per_entry = took / count * 1e6;
        printf("%-8d %10.2f %16.1f\n", count, took, per_entry);
        if (!first)
            first = per_entry;
        last = per_entry;
    }
    printf("goal, linear install (time per entry at 40,000 within twice that at 5,000): %s\n",
           last <= 2 * first ? "met" : "NOT met");
    return 0;
}
