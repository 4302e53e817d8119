// Benchmark of many small files: hlvunpack -d against unzip, hlvpack as
// its files grow, and hlvunpack's peak memory.
//
// It makes 32767 files of 1 KiB (F00000.DAT ..., words of a small list in
// a fixed pseudo-random order: every file other bytes) in a throwaway
// directory, then:
//
// Extraction: for 10000 and 32767 of them, an installer file made by
// hlvpack (behind a stub of two bytes, "MZ") and a stored zip (zip -q -0)
// of the same files; then, ROUNDS times, `unzip -q -d OUT` and
// `hlvunpack -q -d OUT`, each into an empty OUT, in turn (which of them
// goes first alternates from round to round), both started through
// hlv_measure. Per round the ratio hlvunpack / unzip;
// printed are the medians of both times, the median ratio with the least
// and the most, the time per entry, hlvunpack's peak RSS (the most of
// every run), and, when strace is installed, the system calls per entry of
// one run of each (strace -f -c). The goals: a median ratio of 1.0 or
// less at both counts, the time per entry at 32767 within 1.25 times that
// at 10000, no more system calls per entry than unzip, and hlvunpack's
// peak RSS under 4 MiB in every run.
//
// Packing: hlvpack of 8000 and of all 32767 files (run in their
// directory, the names as its arguments), ROUNDS times in turn; the goal
// is the median time of 32767 at most 4.5 times that of 8000 (linear
// would be 4.1).
//
//   hlv_small_files [--programs DIR] [--smoke]
//
// unzip and zip are the Debian packages of those names; without them the
// extraction's comparison is left out, said so. --smoke runs every step
// with 50 and 100 files once, to show that the benchmark still works (a
// test runs it so); its figures mean nothing.
#include <errno.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "measured.h"
#include "world.h"

enum {
    FILE_SIZE = 1024,
    FILES_MAX = 32767, // as many as an installer holds
    ROUNDS = 5,
    RSS_GOAL_KIB = 4 * 1024,
};

// The directory of hlvpack and hlvunpack, with a slash behind it.
static std::string programs = built("");

static std::string file_name(int i)
{
    char name[16];
    snprintf(name, sizeof name, "F%05d.DAT", i);
    return name;
}

// `count` files of FILE_SIZE bytes in `dir`: words of a small list, picked
// by a fixed linear congruential sequence.
static void make_files(const std::string& dir, int count)
{
    static const char* const WORDS[] = {"alpha", "night", "scenery", "runway",
                                        "light", "tower", "beacon", "field"};
    uint32_t state = 12345;
    make_dirs(dir);
    for (int i = 0; i < count; i++) {
        std::string text;
        while (text.size() < FILE_SIZE) {
            state = state * 1103515245u + 12345u;
            text += WORDS[(state >> 16) % std::size(WORDS)];
            text += ' ';
        }
        text.resize(FILE_SIZE);
        write_file(dir + "/" + file_name(i), text);
    }
}

static int remove_one(const char* path, const struct stat*, int, struct FTW*)
{
    return remove(path);
}

static void remove_tree(const std::string& dir)
{
    if (nftw(dir.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS) != 0 && errno != ENOENT) {
        fprintf(stderr, "hlv_small_files: cannot remove %s: %s\n", dir.c_str(), strerror(errno));
        exit(1);
    }
}

// Runs `args` in `cwd` through hlv_measure; ends the benchmark when it fails.
static Measured measured(const std::vector<std::string>& args, const std::string& cwd,
                         const std::string& err)
{
    MeasuredRun run;
    run.measure = built("bench/hlv_measure");
    run.args = args;
    run.cwd = cwd;
    run.err = err;
    return measured_or_exit(run);
}

// True when `program` is found on PATH.
static bool on_path(const char* program)
{
    std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return system(command.c_str()) == 0;
}

// The system calls of one run of `args` in `cwd` (strace -f -c): the
// count of its "total" line, or -1.
static long system_calls(const std::vector<std::string>& args, const std::string& cwd,
                         const std::string& log)
{
    std::vector<std::string> traced = {"strace", "-f", "-c", "-o", log};
    traced.insert(traced.end(), args.begin(), args.end());
    measured(traced, cwd, log + ".err");
    std::string summary = read_file(log);
    size_t at = summary.rfind("100.00");
    if (at == std::string::npos)
        return -1;
    std::vector<std::string> fields;
    std::string line = summary.substr(at, summary.find('\n', at) - at), word;
    for (char c : line + " ") {
        if (c == ' ' || c == '\t') {
            if (!word.empty())
                fields.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    // "100.00  SECONDS  USECS/CALL  CALLS  [ERRORS]  total"
    if (fields.size() < 5 || fields.back() != "total")
        return -1;
    return atol(fields[3].c_str());
}

struct Extraction {
    int count;
    double unpack_median, unzip_median, ratio_median, ratio_least, ratio_most;
    long unpack_calls, unzip_calls; // -1 when not counted
};

// The extraction of the first `count` files, side by side with unzip.
static Extraction compare_extraction(const std::string& root, const std::string& files,
                                     int count, int rounds, bool with_unzip, bool with_strace,
                                     long* rss_most)
{
    Extraction x{count, 0, 0, 0, 0, 0, -1, -1};
    std::string list = root + "/names", exe = root + "/many.exe", zip = root + "/many.zip";
    std::string out = root + "/out", err = root + "/err";
    std::vector<std::string> pack = {programs + "hlvpack", "-o", exe, "--stub", root + "/stub"};
    std::string names;
    for (int i = 0; i < count; i++) {
        pack.push_back(file_name(i));
        names += file_name(i) + "\n";
    }
    unlink(exe.c_str());
    measured(pack, files, err);
    if (with_unzip) {
        write_file(list, names);
        unlink(zip.c_str());
        std::string command = "cd '" + files + "' && zip -q -0 '" + zip + "' -@ < '" + list + "'";
        if (system(command.c_str()) != 0) {
            fprintf(stderr, "hlv_small_files: %s failed\n", command.c_str());
            exit(1);
        }
    }
    std::vector<std::string> unpack = {programs + "hlvunpack", "-q", "-d", out, exe};
    std::vector<std::string> unzip = {"unzip", "-q", "-d", out, zip};
    std::vector<double> unpack_times, unzip_times, ratios;
    for (int r = 0; r < rounds; r++) {
        double u = 0, z = 0;
        for (int k = 0; k < 2; k++) {
            bool unpack_now = (k == 0) == (r % 2 == 0);
            if (!unpack_now && !with_unzip)
                continue;
            remove_tree(out);
            sync();
            Measured m = measured(unpack_now ? unpack : unzip, root, err);
            if (unpack_now) {
                u = m.seconds;
                *rss_most = std::max(*rss_most, m.max_rss_kib);
                size_t made = names_beginning(out, "F").size();
                if (made != (size_t)count) {
                    fprintf(stderr, "hlv_small_files: hlvunpack extracted %zu of %d files\n",
                            made, count);
                    exit(1);
                }
            } else {
                z = m.seconds;
            }
        }
        unpack_times.push_back(u);
        if (with_unzip) {
            unzip_times.push_back(z);
            ratios.push_back(u / z);
        }
    }
    x.unpack_median = median(unpack_times);
    if (with_unzip) {
        x.unzip_median = median(unzip_times);
        x.ratio_median = median(ratios);
        x.ratio_least = *std::min_element(ratios.begin(), ratios.end());
        x.ratio_most = *std::max_element(ratios.begin(), ratios.end());
    }
    if (with_strace) {
        remove_tree(out);
        x.unpack_calls = system_calls(unpack, root, root + "/strace.log");
        if (with_unzip) {
            remove_tree(out);
            x.unzip_calls = system_calls(unzip, root, root + "/strace.log");
        }
    }
    remove_tree(out);
    return x;
}

int main(int argc, char** argv)
{
    bool smoke;
    programs_and_smoke_or_exit(argc, argv, &programs, &smoke);
    std::vector<int> unpack_counts = {10000, FILES_MAX}, pack_counts = {8000, FILES_MAX};
    int rounds = ROUNDS;
    if (smoke) {
        unpack_counts = pack_counts = {50, 100};
        rounds = 1;
    }
    bool with_unzip = on_path("unzip") && on_path("zip"), with_strace = on_path("strace");
    World w = world_create();
    const std::string files = w.root + "/files";
    make_files(files, std::max(unpack_counts.back(), pack_counts.back()));
    // A stub of two bytes: hlvunpack runs no program in front of the
    // container, and it serves the sanitizer build too, whose program is
    // too large for a stub.
    write_file(w.root + "/stub", "MZ");

    printf("hlvunpack -q -d OUT against unzip -q -d OUT of a stored zip, %d rounds, files of "
           "%d bytes\n", rounds, FILE_SIZE);
    if (!with_unzip)
        printf("unzip or zip is not installed: the comparison is left out\n");
    printf("%-8s %14s %14s %8s %14s %14s %16s\n", "entries", "hlvunpack s", "unzip s",
           "ratio", "(least-most)", "us per entry", "calls per entry");
    long rss_most = 0;
    std::vector<Extraction> done;
    for (int count : unpack_counts) {
        Extraction x =
            compare_extraction(w.root, files, count, rounds, with_unzip, with_strace, &rss_most);
        char spread[40] = "-", calls[40] = "-";
        if (with_unzip)
            snprintf(spread, sizeof spread, "%.2f-%.2f", x.ratio_least, x.ratio_most);
        if (x.unpack_calls >= 0)
            snprintf(calls, sizeof calls, "%.1f / %.1f", (double)x.unpack_calls / count,
                     x.unzip_calls >= 0 ? (double)x.unzip_calls / count : 0.0);
        printf("%-8d %14.3f %14.3f %8.2f %14s %14.1f %16s\n", count, x.unpack_median,
               x.unzip_median, x.ratio_median, spread, x.unpack_median / count * 1e6, calls);
        fflush(stdout);
        done.push_back(x);
    }
    if (with_strace)
        printf("(calls per entry: hlvunpack / unzip, of one run each, start-up included)\n");
    if (with_unzip) {
        bool met = std::all_of(done.begin(), done.end(),
                               [](const Extraction& x) { return x.ratio_median <= 1.0; });
        printf("goal, hlvunpack at or below unzip (median ratio 1.0 or less at every count): "
               "%s\n", met ? "met" : "NOT met");
    }
    double first = done.front().unpack_median / done.front().count,
           last = done.back().unpack_median / done.back().count;
    printf("goal, linear extraction (time per entry at %d within 1.25 times that at %d): %s "
           "(%.2f)\n",
           done.back().count, done.front().count, last <= 1.25 * first ? "met" : "NOT met",
           last / first);
    if (with_strace && with_unzip) {
        bool met = std::all_of(done.begin(), done.end(), [](const Extraction& x) {
            return x.unpack_calls >= 0 && x.unzip_calls >= 0 && x.unpack_calls <= x.unzip_calls;
        });
        printf("goal, no more system calls than unzip: %s\n", met ? "met" : "NOT met");
    }
    printf("goal, hlvunpack's peak RSS under 4 MiB in every run: %s (at most %ld KiB)\n",
           rss_most < RSS_GOAL_KIB ? "met" : "NOT met", rss_most);

    printf("\nhlvpack -o OUT FILE..., %d rounds\n%-8s %14s %14s\n", rounds, "files",
           "median s", "us per file");
    std::vector<double> pack_medians;
    for (int count : pack_counts) {
        std::string exe = w.root + "/packed.exe";
        std::vector<std::string> pack = {programs + "hlvpack", "-o", exe, "--stub",
                                         w.root + "/stub"};
        for (int i = 0; i < count; i++)
            pack.push_back(file_name(i));
        std::vector<double> times;
        for (int r = 0; r < rounds; r++) {
            unlink(exe.c_str());
            times.push_back(measured(pack, files, w.root + "/err").seconds);
        }
        unlink(exe.c_str());
        pack_medians.push_back(median(times));
        printf("%-8d %14.3f %14.1f\n", count, pack_medians.back(),
               pack_medians.back() / count * 1e6);
        fflush(stdout);
    }
    double growth = pack_medians.back() / pack_medians.front();
    printf("goal, hlvpack of %d files in at most 4.5 times the time of %d: %s (%.2f)\n",
           pack_counts.back(), pack_counts.front(), growth <= 4.5 ? "met" : "NOT met", growth);
    world_remove(w);
    return 0;
}
