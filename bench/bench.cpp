// hlv_bench CACHE_DIR: the expander's throughput and peak memory, side by
// side with cat writing the same bytes.
//
// Once, cached in CACHE_DIR: input-64m.bin, 64 MiB made of the text files
// under /usr/share/doc and /usr/include (not the .gz ones) and the programs
// in /usr/bin, each list in sorted order, a file from whichever kind has
// given fewer bytes so far; input-1m.bin, its first MiB; and each packed by
// the compressor into a .hlv stream. Every run checks that the packed files
// still expand to their inputs.
//
// Then, for each size, RUNS times in turn: hlv_expand_file (the expander
// built as in the installer, next to this program) expands the .hlv file
// into CACHE_DIR/out-expand.bin, cat copies the .bin file into
// CACHE_DIR/out-cat.bin, and hlv_io_floor does the expander's reads and
// writes without expanding: it reads the .hlv file and writes as many bytes
// as it expands to into CACHE_DIR/out-io.bin. Each is started by
// hlv_measure, which times it from fork to exit (so all pay their start-up)
// and reads its peak resident set from wait4, after the old output is
// removed and the disk synced. Each is printed, in the Markdown table that
// bench/README.md shows, in MiB of expanded bytes per second at its median
// run with the slowest and the fastest, and its time over the expander's,
// run by run, as a median with its spread.
//
// Last, to tell the cost of expanding from the cost of the file traffic: a
// bare loop of this program stores 8 bytes from a 256-entry table per code
// of the stream, as the simplest expander of one store per code would,
// with no pair table to make; and the closing lines set the time the goal
// leaves for expanding (twice cat's median, less the I/O alone) against the
// time the expander spends on it (its median, less the I/O alone) and the
// time of the bare loop.
//
// In the same runs, hlvunpack (built beside the benchmark's directory)
// extracts an installer file made of each packed stream (a 41145-byte stub,
// one entry INPUT.BIN, the terminator) into CACHE_DIR/unpacked: its check
// before writing and its extraction, against hlv_expand_file's time; once
// as the file stands, and once with a check record behind the terminator,
// whose CRCs it then computes too. Its goal is set for the largest size.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "container/compress.h"
#include "container/checksum.h"
#include "container/container.h"
#include "os/streams.h"
#include "measured.h"

enum {
    MIB = 1024 * 1024,
    RUNS = 7,
    RSS_GOAL_KIB = 4 * 1024,
};

struct Size {
    const char* label;
    const char* stem;
    size_t bytes;
};

static const Size SIZES[] = {
    {"1 MiB", "input-1m", 1 * MIB},
    {"64 MiB", "input-64m", 64 * MIB},
};

static void die(const char* what, const std::string& name)
{
    fprintf(stderr, "hlv_bench: %s %s: %s\n", what, name.c_str(), strerror(errno));
    exit(1);
}

static bool read_file(const std::string& path, std::vector<unsigned char>* into)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    into->clear();
    unsigned char buf[1 << 16];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        into->insert(into->end(), buf, buf + n);
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

static void write_file(const std::string& path, const unsigned char* data, size_t size)
{
    std::string temp = path + ".part";
    FILE* f = fopen(temp.c_str(), "wb");
    if (!f)
        die("cannot write", temp);
    bool ok = fwrite(data, 1, size, f) == size;
    if (fclose(f) != 0 || !ok)
        die("cannot write", temp);
    if (rename(temp.c_str(), path.c_str()) != 0)
        die("cannot rename", temp);
}

static bool file_exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Regular files below dir (no links followed), sorted.
static void list_files(const std::string& dir, bool skip_gz, std::vector<std::string>* into)
{
    DIR* d = opendir(dir.c_str());
    if (!d)
        return;
    std::vector<std::string> names;
    while (struct dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::string path = dir + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            list_files(path, skip_gz, into);
        else if (S_ISREG(st.st_mode) && st.st_size > 0 &&
                 !(skip_gz && name.size() > 3 && name.compare(name.size() - 3, 3, ".gz") == 0))
            into->push_back(path);
    }
}

static void make_input(const std::string& path, size_t size)
{
    std::vector<std::string> text, programs;
    list_files("/usr/share/doc", true, &text);
    list_files("/usr/include", true, &text);
    list_files("/usr/bin", false, &programs);
    std::vector<unsigned char> all, file;
    size_t text_bytes = 0, program_bytes = 0, t = 0, p = 0;
    while (all.size() < size && (t < text.size() || p < programs.size())) {
        bool take_text = p >= programs.size() || (t < text.size() && text_bytes <= program_bytes);
        const std::string& name = take_text ? text[t++] : programs[p++];
        if (!read_file(name, &file))
            continue;
        all.insert(all.end(), file.begin(), file.end());
        (take_text ? text_bytes : program_bytes) += file.size();
    }
    if (all.size() < size) {
        fprintf(stderr, "hlv_bench: only %zu bytes of files found for the input\n", all.size());
        exit(1);
    }
    all.resize(size);
    write_file(path, all.data(), all.size());
    printf("made %s: %zu bytes, %zu of text, %zu of programs\n", path.c_str(), size,
           text_bytes < size ? text_bytes : size, size - (text_bytes < size ? text_bytes : size));
}

static double now_seconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

// Runs args through hlv_measure, with standard output sent to `out`
// ("-" for none), and reads back its time and peak memory; ends the
// benchmark when the run fails.
static Measured measured(const std::string& measure, const std::string& out,
                         const std::vector<std::string>& args)
{
    MeasuredRun run;
    run.measure = measure;
    run.out = out;
    run.args = args;
    return measured_or_exit(run);
}

static void fresh_output(const std::string& path)
{
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
        die("cannot remove", path);
    sync();
}

// The codes of a packed stream: the bytes behind each block's pair table
// and packed length. The stream is the benchmark's own, so it is whole.
static void collect_codes(const std::vector<unsigned char>& s, std::vector<unsigned char>* codes)
{
    codes->clear();
    size_t pos = 0;
    while (pos < s.size()) {
        int index = 0;
        while (index < 256) {
            int count = s[pos++];
            if (count >= 128) {
                index += count - 127;
                if (index == 256)
                    break;
                count = 0;
            }
            for (int k = 0; k <= count; k++, index++)
                pos += s[pos] == index ? 1 : 2;
        }
        size_t packed = 256u * s[pos] + s[pos + 1];
        pos += 2;
        codes->insert(codes->end(), s.begin() + (long)pos, s.begin() + (long)(pos + packed));
        pos += packed;
    }
}

// The bare store loop: for each code one 8-byte copy from a table row and
// a step of 1 to 3 bytes, into a buffer of the write streams' size that is
// used over and over. Returns the best of RUNS times, in seconds.
static unsigned char store_sink[STREAM_BUFFER_SIZE + 64];
static double store_loop_seconds(const std::vector<unsigned char>& codes)
{
    static unsigned char rows[256][8];
    static unsigned char step[256];
    for (int c = 0; c < 256; c++) {
        memset(rows[c], c, sizeof rows[c]);
        step[c] = (unsigned char)(1 + c % 3);
    }
    double best = 1e9;
    for (int r = 0; r < RUNS; r++) {
        double start = now_seconds();
        unsigned char *to = store_sink, *end = store_sink + STREAM_BUFFER_SIZE;
        for (unsigned char c : codes) {
            memcpy(to, rows[c], 8);
            to += step[c];
            if (to >= end)
                to = store_sink;
        }
        best = std::min(best, now_seconds() - start);
    }
    // Keeps the stores from being left out as unused.
    if (store_sink[STREAM_BUFFER_SIZE / 2] == 0xAA && store_sink[7] == 0x55)
        puts("");
    return best;
}

static void put_32(std::vector<unsigned char>* to, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        to->push_back((unsigned char)(v >> (8 * i)));
}

// An installer file of one entry whose payload is the packed stream, with
// a check record (of the form with a footer, as hlvpack writes it) behind
// it when `record`.
static void write_installer(const std::string& path, const std::vector<unsigned char>& packed,
                            bool record)
{
    std::vector<unsigned char> f(CONTAINER_OFFSET, 0);
    f[0] = 'M';
    f[1] = 'Z';
    unsigned char header[24] = "INPUT.BIN";
    uint32_t size = (uint32_t)packed.size();
    for (int i = 0; i < 4; i++)
        header[20 + i] = (unsigned char)(size >> (8 * i));
    f.insert(f.end(), header, header + 24);
    f.insert(f.end(), packed.begin(), packed.end());
    size_t terminator = f.size();
    memset(header + 20, 0xFF, 4);
    f.insert(f.end(), header, header + 24);
    if (record) {
        std::vector<unsigned char> r(CHECK_MAGIC, CHECK_MAGIC + CHECK_MAGIC_SIZE);
        put_32(&r, 1);
        put_32(&r, crc32_update(0, f.data() + CONTAINER_OFFSET, terminator - CONTAINER_OFFSET));
        put_32(&r, crc32_update(0, f.data() + terminator, 24));
        put_32(&r, crc32_update(0, r.data(), r.size()));
        // The footer: the magic, N and the record's offset, 64 bits.
        uint64_t record_at = f.size();
        r.insert(r.end(), CHECK_MAGIC, CHECK_MAGIC + CHECK_MAGIC_SIZE);
        put_32(&r, 1);
        put_32(&r, (uint32_t)record_at);
        put_32(&r, (uint32_t)(record_at >> 32));
        f.insert(f.end(), r.begin(), r.end());
    }
    write_file(path, f.data(), f.size());
}

// "767 (700-790)": the throughput of `mib` MiB at the median time, with
// that of the slowest and the fastest run.
static std::string speed_spread(const std::vector<double>& times, double mib)
{
    Spread t = spread_of(times);
    return shown(Spread{mib / t.median, mib / t.high, mib / t.low}, 0);
}

// "0.43 (0.40-0.47)": a[r] / b[r], run by run.
static std::string ratio_spread(const std::vector<double>& a, const std::vector<double>& b)
{
    return shown(spread_of(ratios_of(a, b)), 2);
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fputs("usage: hlv_bench CACHE_DIR\n", stderr);
        return 1;
    }
    std::string cache = argv[1];
    if (mkdir(cache.c_str(), 0755) != 0 && errno != EEXIST)
        die("cannot make", cache);
    std::string self = argv[0];
    std::string dir = self.find('/') == std::string::npos ? "./" : self.substr(0, self.find_last_of('/') + 1);
    std::string expander = dir + "hlv_expand_file", measure = dir + "hlv_measure";
    std::string io_floor = dir + "hlv_io_floor";
    std::string unpacker = dir + "../hlvunpack";

    // The inputs and their packed forms, made once.
    std::string big = cache + "/" + SIZES[std::size(SIZES) - 1].stem + ".bin";
    if (!file_exists(big))
        make_input(big, SIZES[std::size(SIZES) - 1].bytes);
    std::vector<unsigned char> data, packed, check;
    if (!read_file(big, &data))
        die("cannot read", big);
    PairCompressor* compressor = compressor_create();
    if (!compressor)
        die("no memory for", "the compressor");
    for (const Size& s : SIZES) {
        std::string bin = cache + "/" + s.stem + ".bin", hlv = cache + "/" + s.stem + ".hlv";
        if (!file_exists(bin))
            write_file(bin, data.data(), s.bytes);
        if (!file_exists(hlv)) {
            packed.clear();
            double start = now_seconds();
            compress_pairs(compressor, data.data(), s.bytes, &packed);
            double took = now_seconds() - start;
            write_file(hlv, packed.data(), packed.size());
            printf("packed %s: %zu -> %zu bytes (%.1f%%) in %.1f s\n", bin.c_str(), s.bytes,
                   packed.size(), 100.0 * (double)packed.size() / (double)s.bytes, took);
        }
    }
    compressor_free(compressor);

    printf("\n| size | program | MiB/s, median (spread) | peak RSS KiB | its time over the expander's, "
           "run by run |\n|---|---|---|---|---|\n");
    bool speed_met = true, memory_met = true, unpack_speed_met = true, unpack_memory_met = true;
    std::vector<std::string> budget_lines;
    for (const Size& s : SIZES) {
        std::string bin = cache + "/" + s.stem + ".bin", hlv = cache + "/" + s.stem + ".hlv";
        std::string out_expand = cache + "/out-expand.bin", out_cat = cache + "/out-cat.bin";
        std::string out_io = cache + "/out-io.bin";
        struct stat st;
        if (stat(hlv.c_str(), &st) != 0)
            die("cannot read", hlv);
        long long packed_size = (long long)st.st_size;
        // Warm the page cache for both inputs.
        if (!read_file(bin, &check) || !read_file(hlv, &packed))
            die("cannot read", bin);
        std::string exe = cache + "/" + s.stem + ".exe", unpacked = cache + "/unpacked";
        std::string exe_crc = cache + "/" + s.stem + "-crc.exe";
        write_installer(exe, packed, false);
        write_installer(exe_crc, packed, true);
        std::string out_unpack = unpacked + "/INPUT.BIN";
        std::vector<double> expand_times, cat_times, io_times, unpack_times, crc_times;
        long expand_rss = 0, cat_rss = 0, unpack_rss = 0;
        for (int r = 0; r < RUNS; r++) {
            fresh_output(out_expand);
            Measured e = measured(measure, "-", {expander, hlv, out_expand});
            fresh_output(out_cat);
            Measured c = measured(measure, out_cat, {"cat", bin});
            fresh_output(out_io);
            Measured io =
                measured(measure, "-", {io_floor, hlv, out_io, std::to_string(s.bytes)});
            fresh_output(out_unpack);
            Measured u = measured(measure, "-", {unpacker, "-q", "-d", unpacked, exe});
            unpack_times.push_back(u.seconds);
            unpack_rss = std::max(unpack_rss, u.max_rss_kib);
            fresh_output(out_unpack);
            Measured uc = measured(measure, "-", {unpacker, "-q", "-d", unpacked, exe_crc});
            crc_times.push_back(uc.seconds);
            unpack_rss = std::max(unpack_rss, uc.max_rss_kib);
            io_times.push_back(io.seconds);
            expand_times.push_back(e.seconds);
            cat_times.push_back(c.seconds);
            expand_rss = std::max(expand_rss, e.max_rss_kib);
            cat_rss = std::max(cat_rss, c.max_rss_kib);
            if (r == 0) {
                std::vector<unsigned char> out;
                if (!read_file(out_expand, &out) || out != check) {
                    fprintf(stderr, "hlv_bench: %s does not expand to %s\n", hlv.c_str(),
                            bin.c_str());
                    return 1;
                }
                if (!read_file(out_unpack, &out) || out != check) {
                    fprintf(stderr, "hlv_bench: %s does not extract to %s\n", exe.c_str(),
                            bin.c_str());
                    return 1;
                }
            }
        }
        unlink(out_expand.c_str());
        unlink(out_cat.c_str());
        unlink(out_io.c_str());
        unlink(out_unpack.c_str());
        rmdir(unpacked.c_str());
        unlink(exe.c_str());
        unlink(exe_crc.c_str());
        double mib = (double)s.bytes / (double)MIB;
        double e_median = mib / median(expand_times), c_median = mib / median(cat_times);
        printf("| %s | expander (%lld bytes packed) | %s | %ld | 1 |\n", s.label, packed_size,
               speed_spread(expand_times, mib).c_str(), expand_rss);
        printf("| %s | cat | %s | %ld | %s |\n", s.label, speed_spread(cat_times, mib).c_str(),
               cat_rss, ratio_spread(cat_times, expand_times).c_str());
        printf("| %s | I/O alone | %s | | %s |\n", s.label, speed_spread(io_times, mib).c_str(),
               ratio_spread(io_times, expand_times).c_str());
        if (e_median / c_median < 0.5)
            speed_met = false;
        double u_median = mib / median(unpack_times);
        double uc_median = mib / median(crc_times);
        printf("| %s | hlvunpack | %s | %ld | %s |\n", s.label,
               speed_spread(unpack_times, mib).c_str(), unpack_rss,
               ratio_spread(unpack_times, expand_times).c_str());
        printf("| %s | hlvunpack, with a check record | %s | | %s |\n", s.label,
               speed_spread(crc_times, mib).c_str(), ratio_spread(crc_times, expand_times).c_str());
        bool largest = &s == &SIZES[std::size(SIZES) - 1];
        if (largest && (u_median / e_median < 0.9 || uc_median / e_median < 0.9))
            unpack_speed_met = false;
        if (unpack_rss >= RSS_GOAL_KIB)
            unpack_memory_met = false;

        // What the goal leaves for expanding, against what expanding takes.
        std::vector<unsigned char> codes;
        collect_codes(packed, &codes);
        double goal_ms = 2000.0 * median(cat_times), io_ms = 1000.0 * median(io_times);
        double own_ms = 1000.0 * median(expand_times) - io_ms;
        double per_code = 1e6 / (double)codes.size(); // ms to ns per code
        double loop_ms = 1000.0 * store_loop_seconds(codes);
        char line[512];
        snprintf(line, sizeof line,
                 "%s, %zu codes: at the goal the expander may take %.1f ms (twice cat's median);\n"
                 "  its I/O alone takes %.1f ms, which leaves %.1f ms for expanding (%.2f ns per code).\n"
                 "  Expanding takes the expander %.1f ms (%.2f ns per code); a bare loop of one\n"
                 "  8-byte store per code, with no pair tables, takes %.1f ms (%.2f ns per code).",
                 s.label, codes.size(), goal_ms, io_ms, goal_ms - io_ms,
                 (goal_ms - io_ms) * per_code, own_ms, own_ms * per_code, loop_ms,
                 loop_ms * per_code);
        budget_lines.push_back(line);
        if (expand_rss >= RSS_GOAL_KIB)
            memory_met = false;
    }
    for (const std::string& line : budget_lines)
        printf("\n%s\n", line.c_str());
    printf("\ngoal, expander at half of cat's throughput or better (median): %s\n",
           speed_met ? "met" : "NOT met");
    printf("goal, expander's peak RSS under 4 MiB at every size: %s\n",
           memory_met ? "met" : "NOT met");
    printf("goal, hlvunpack at 0.9 of the expander's throughput or better (median, %s): %s\n",
           SIZES[std::size(SIZES) - 1].label,
           unpack_speed_met ? "met" : "NOT met");
    printf("goal, hlvunpack's peak RSS under 4 MiB at every size: %s\n",
           unpack_memory_met ? "met" : "NOT met");
    return 0;
}
