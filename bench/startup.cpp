// hlv_startup [-n RUNS] [--stub PROGRAM]: what the stub's loader adds to
// the start of an installer file. In a throwaway drive map whose C:\TEMP
// holds the sample installer file, it runs in turn, RUNS times each
// (default 200), each started through hlv_measure:
//   loader      ./HLVinstl.exe -L, the sample installer as built: the
//               loader expands the program it carries into a memory file
//               and runs it;
//   no loader   hlvinstl -L, the same program started directly;
//   --stub      with --stub PROGRAM, ./HLVinstl.exe -L of a copy of the
//               sample whose first 41145 bytes are PROGRAM padded with
//               zeros (another version's stub, to compare with it).
// It prints, as the Markdown table that bench/README.md shows, each one's
// wall time and its ratio to "no loader" taken run by run (the commands
// follow each other, so a machine that slows down slows them alike), each
// as its median with its spread (the lowest and highest run), and its
// median peak resident set.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "container/container.h"
#include "measured.h"
#include "world.h"

enum { RUNS_DEFAULT = 200, RUNS_MAX = 100000 };

namespace {
struct Subject {
    const char* name;
    std::vector<std::string> args;
    std::vector<double> seconds;
    std::vector<long> rss;
};
} // namespace

// "1.46 (1.30-2.10)": the median of `v` and its spread, `scale` times.
static std::string spread(const std::vector<double>& v, double scale)
{
    return shown(spread_of(v), 2, scale);
}

int main(int argc, char** argv)
{
    int runs = RUNS_DEFAULT;
    std::string other_stub;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "-n") == 0 && i + 1 < argc)
            runs = atoi(argv[++i]);
        else if (strcmp(argv[i], "--stub") == 0 && i + 1 < argc)
            other_stub = argv[++i];
        else
            runs = -1;
    }
    if (runs < 1 || runs > RUNS_MAX) {
        fprintf(stderr, "usage: hlv_startup [-n RUNS (1 to %d)] [--stub PROGRAM]\n", (int)RUNS_MAX);
        return 2;
    }
    const std::string sample = read_file(built_as_installed("HLVinstl.exe"));
    if (sample.size() <= (size_t)CONTAINER_OFFSET) {
        fprintf(stderr, "hlv_startup: no sample installer file in the build directory\n");
        return 1;
    }
    SimSite site = sim_site_create();
    const std::string file = site.cwd + "/" + INSTALLER_FILE;
    write_file(file, sample);
    chmod(file.c_str(), 0755);
    setenv("WINEPREFIX", site.world.prefix.c_str(), 1);
    std::vector<Subject> subjects = {
        {"loader: ./HLVinstl.exe -L", {file, "-L"}, {}, {}},
        {"no loader: hlvinstl -L", {built_as_installed("hlvinstl"), "-L"}, {}, {}},
    };
    if (!other_stub.empty()) {
        std::string stub = read_file(other_stub);
        if (stub.empty() || stub.size() > (size_t)CONTAINER_OFFSET) {
            fprintf(stderr, "hlv_startup: %s is no stub of at most %d bytes\n",
                    other_stub.c_str(), (int)CONTAINER_OFFSET);
            return 1;
        }
        const std::string dir = site.world.root + "/other";
        make_dirs(dir);
        stub.resize(CONTAINER_OFFSET, '\0');
        write_file(dir + "/" + INSTALLER_FILE, stub + sample.substr(CONTAINER_OFFSET));
        chmod((dir + "/" + INSTALLER_FILE).c_str(), 0755);
        subjects.push_back({"--stub: ./HLVinstl.exe -L", {dir + "/" + INSTALLER_FILE, "-L"}, {}, {}});
    }
    MeasuredRun run;
    run.measure = built("bench/hlv_measure");
    run.out = "/dev/null";
    run.err = site.world.root + "/err.txt";
    for (int i = 0; i < runs; i++)
        for (Subject& s : subjects) {
            run.args = s.args;
            run.cwd = s.args[0].substr(0, s.args[0].rfind('/'));
            if (s.args[0] == built_as_installed("hlvinstl"))
                run.cwd = site.cwd;
            Measured m;
            if (!run_measured(run, &m))
                return 1;
            s.seconds.push_back(m.seconds);
            s.rss.push_back(m.max_rss_kib);
        }
    printf("| program | ms, median (spread) | peak RSS KiB | / no loader |\n|---|---|---|---|\n");
    for (Subject& s : subjects) {
        std::vector<double> ratios;
        for (int i = 0; i < runs; i++)
            ratios.push_back(s.seconds[i] / subjects[1].seconds[i]);
        std::sort(s.rss.begin(), s.rss.end());
        printf("| %s | %s | %ld | %s |\n", s.name, spread(s.seconds, 1000).c_str(),
               s.rss[s.rss.size() / 2], spread(ratios, 1).c_str());
    }
    if (subjects.size() > 2) {
        std::vector<double> ratios;
        for (int i = 0; i < runs; i++)
            ratios.push_back(subjects[0].seconds[i] / subjects[2].seconds[i]);
        printf("\nloader / --stub, run by run: %s\n", spread(ratios, 1).c_str());
    }
    world_remove(site.world);
    return 0;
}
