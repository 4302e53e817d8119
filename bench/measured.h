// Programs timed through hlv_measure, for the benchmarks: the run and the
// line "SECONDS MAX_RSS_KIB" that hlv_measure prints for it; and what every
// benchmark makes of its runs: medians, spreads, run-by-run ratios, and the
// directory of the programs to time.
#ifndef HLV_BENCH_MEASURED_H
#define HLV_BENCH_MEASURED_H

#include <string>
#include <vector>

struct Measured {
    double seconds;   // wall time from fork to exit
    long max_rss_kib; // peak resident set
};

struct MeasuredRun {
    std::string measure;           // the hlv_measure program
    std::string out = "-";         // its OUT: a file, a FIFO (with drain), or "-" for none
    std::vector<std::string> args; // PROGRAM [ARG...]
    std::string cwd;               // where it runs; "" for here
    std::string err;               // a file for standard error; "" for this process's
    std::string preload;           // LD_PRELOAD; "" for none
    bool drain = false;            // out is a FIFO, read here to its end
};

// Runs run.args through hlv_measure, standard input from /dev/null, and
// reads back its time and peak memory into *m. False after saying on
// standard error why (with the run's standard error when it went to a
// file).
bool run_measured(const MeasuredRun& run, Measured* m);

// Reads hlv_measure's line into *m; false when it is not one.
bool read_measured(const char* line, Measured* m);

// run_measured, or the end of the benchmark (status 1) when the run fails.
Measured measured_or_exit(const MeasuredRun& run);

// A figure over the runs: its median, lowest and highest.
struct Spread {
    double median, low, high;
};

double median(std::vector<double> v);
Spread spread_of(std::vector<double> v);
// a[r] / b[r], run by run.
std::vector<double> ratios_of(const std::vector<double>& a, const std::vector<double>& b);
// "0.39 (0.35-0.41)": each figure `scale` times, with `decimals` decimals.
std::string shown(const Spread& s, int decimals, double scale = 1);

// Which of `count` things compared runs k-th in round `round`: in order in
// even rounds, in reverse in odd ones, so that none of them always runs
// first or last (on a cache still warm from the one before, say).
int in_turn(int k, int count, int round);

// The absolute directory (with a slash behind it) of --programs DIR, which
// the programs are run from in other directories; the end of the benchmark
// (status 2, after a line naming it) when DIR cannot be resolved.
std::string programs_dir_or_exit(const char* dir);

// The command line [--programs DIR] [--smoke] of a benchmark: *smoke set
// by --smoke, *programs by --programs (programs_dir_or_exit); the end of
// the benchmark (status 2, after its usage line) for anything else.
void programs_and_smoke_or_exit(int argc, char** argv, std::string* programs, bool* smoke);

#endif
