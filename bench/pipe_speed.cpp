// Benchmark of hlvunpack -p: an installer file of one entry, INPUT packed
// by hlvpack (with its check record, behind a stub of two bytes, "MZ"),
// expanded to /dev/null by
// `hlvunpack -p`, side by side with the expander alone (hlv_expand_file,
// built as in the installer) expanding the same packed stream to
// /dev/null, and with `hlvunpack -q -t` (the check alone) as a yardstick.
// ROUNDS times in turn, the order rotating from round to round, each
// started through hlv_measure; per round the ratio of each to the
// expander. Printed are the medians with the least and the most, and the
// goal: -p at most 1.2 times the expander (median ratio). The first round
// also checks that -p writes INPUT back.
//
//   hlv_pipe_speed [--smoke] INPUT
//
// bench/run.sh gives it the 64 MiB input of the expander's benchmark.
// --smoke runs one round, to show that the benchmark still works (a test
// runs it so on a small file); its figures mean nothing.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "container/container.h"
#include "measured.h"
#include "world.h"

enum { ROUNDS = 9 };

static Measured measured(const std::vector<std::string>& args, const std::string& out,
                         const std::string& err)
{
    MeasuredRun run;
    run.measure = built("bench/hlv_measure");
    run.args = args;
    run.out = out;
    run.err = err;
    return measured_or_exit(run);
}

int main(int argc, char** argv)
{
    bool smoke = argc == 3 && strcmp(argv[1], "--smoke") == 0;
    if (argc != 2 && !smoke) {
        fputs("usage: hlv_pipe_speed [--smoke] INPUT\n", stderr);
        return 2;
    }
    char* input = realpath(argv[argc - 1], nullptr);
    if (!input) {
        fprintf(stderr, "hlv_pipe_speed: %s: %s\n", argv[argc - 1], strerror(errno));
        return 2;
    }
    World w = world_create();
    const std::string entry = w.root + "/INPUT.BIN", exe = w.root + "/pipe.exe",
                      stream = w.root + "/input.hlv", err = w.root + "/err";
    if (symlink(input, entry.c_str()) != 0) {
        fprintf(stderr, "hlv_pipe_speed: %s: %s\n", entry.c_str(), strerror(errno));
        return 1;
    }
    // A stub of two bytes: hlvunpack runs no program in front of the
    // container, and it serves the sanitizer build too, whose program is
    // too large for a stub.
    write_file(w.root + "/stub", "MZ");
    measured({built("hlvpack"), "-o", exe, "--stub", w.root + "/stub", entry}, "-", err);
    // The entry's payload alone, for the expander.
    const std::string file = read_file(exe);
    int32_t stored;
    memcpy(&stored, file.data() + CONTAINER_OFFSET + ENTRY_NAME_SIZE, sizeof stored);
    write_file(stream, file.substr(CONTAINER_OFFSET + ENTRY_HEADER_SIZE, (size_t)stored));
    const std::string original = read_file(input);
    free(input);

    const std::vector<std::string> commands[] = {
        {built("bench/hlv_expand_file"), stream, "/dev/null"},
        {built("hlvunpack"), "-p", exe},
        {built("hlvunpack"), "-q", "-t", exe},
    };
    const char* const labels[] = {"expander", "hlvunpack -p", "hlvunpack -t"};
    enum { COMMANDS = 3 };
    std::vector<double> times[COMMANDS], ratios[COMMANDS];
    int rounds = smoke ? 1 : ROUNDS;
    for (int r = 0; r < rounds; r++) {
        double took[COMMANDS];
        for (int k = 0; k < COMMANDS; k++) {
            int c = (k + r) % COMMANDS;
            std::string out = r == 0 && c == 1 ? w.root + "/piped" : "/dev/null";
            took[c] = measured(commands[c], out, err).seconds;
            times[c].push_back(took[c]);
        }
        for (int c = 0; c < COMMANDS; c++)
            ratios[c].push_back(took[c] / took[0]);
        if (r == 0 && read_file(w.root + "/piped") != original) {
            fprintf(stderr, "hlv_pipe_speed: hlvunpack -p does not write the input back\n");
            return 1;
        }
    }
    double mib = (double)original.size() / (1024 * 1024);
    printf("%.1f MiB (%d bytes packed), %d rounds, to /dev/null\n", mib, (int)stored, rounds);
    printf("%-14s %12s %14s %16s %14s\n", "program", "median ms", "median MiB/s",
           "/ expander", "(least-most)");
    for (int c = 0; c < COMMANDS; c++) {
        double m = median(times[c]);
        printf("%-14s %12.1f %14.0f %16.2f %6.2f-%.2f\n", labels[c], m * 1e3, mib / m,
               median(ratios[c]), *std::min_element(ratios[c].begin(), ratios[c].end()),
               *std::max_element(ratios[c].begin(), ratios[c].end()));
    }
    printf("goal, hlvunpack -p at most 1.2 times the expander (median ratio): %s\n",
           median(ratios[1]) <= 1.2 ? "met" : "NOT met");
    world_remove(w);
    return 0;
}
