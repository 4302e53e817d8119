// Programs timed through hlv_measure (measured.h). The child is forked
// here, set up (standard input, output into a pipe, standard error, the
// directory, LD_PRELOAD) and replaced by hlv_measure, which runs the
// program itself; its one line comes back through the pipe.
#include "measured.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

// glibc sets this to the last part of argv[0], so messages from this shared code name whichever
// benchmark is running.
extern char* program_invocation_short_name;

bool read_measured(const char* line, Measured* m)
{
    // Both figures must convert: "0.012345 1820" gives 0.012345 s and 1820 KiB, while an empty
    // line gives EOF and so false.
    return sscanf(line, "%lf %ld", &m->seconds, &m->max_rss_kib) == 2;
}

// Reads the file at `path` to its end and throws the bytes away.
static void drain_file(const std::string& path)
{
    static char sink[1 << 16];
    int fd = open(path.c_str(), O_RDONLY);
    // n starts at 1 only to enter the loop. A read cut short by a signal leaves it at -1, which is
    // not 0, so the read is tried again.
    for (ssize_t n = 1; fd >= 0 && n != 0;)
        if ((n = read(fd, sink, sizeof sink)) < 0 && errno != EINTR)
            break;
    if (fd >= 0)
        close(fd);
}

// The child's side: its descriptors, directory and preload, then hlv_measure.
[[noreturn]] static void exec_measure(const MeasuredRun& run, const int pipe_fds[2])
{
    // The pointers borrow the strings of `run`, which stay alive in the child's copy of memory
    // until execv replaces it.
    std::vector<char*> argv;
    argv.push_back((char*)run.measure.c_str());
    argv.push_back((char*)run.out.c_str());
    for (const std::string& a : run.args)
        argv.push_back((char*)a.c_str());
    argv.push_back(nullptr);
    int null_fd = open("/dev/null", O_RDONLY);
    // Opened before the chdir below, so a relative err path is taken from the benchmark's
    // directory, not from run.cwd.
    int err_fd = run.err.empty() ? 2 : open(run.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (null_fd < 0 || err_fd < 0 || dup2(null_fd, 0) < 0 || dup2(pipe_fds[1], 1) < 0 ||
        dup2(err_fd, 2) < 0 || (!run.cwd.empty() && chdir(run.cwd.c_str()) != 0))
        _exit(126);
    // Descriptor 1 now holds the write end. With OUT "-" the program inherits it too, so anything
    // it prints there comes ahead of the figures and can spoil the line.
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    // Set after the fork, so the benchmark's own environment stays as it was; hlv_measure and the
    // program both inherit it.
    if (!run.preload.empty())
        setenv("LD_PRELOAD", run.preload.c_str(), 1);
    execv(argv[0], argv.data());
    _exit(127);
}

bool run_measured(const MeasuredRun& run, Measured* m)
{
    const char* self = program_invocation_short_name;
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        fprintf(stderr, "%s: cannot make a pipe for %s\n", self, run.args[0].c_str());
        return false;
    }
    pid_t pid = fork();
    if (pid < 0) {
        fprintf(stderr, "%s: cannot fork for %s\n", self, run.args[0].c_str());
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        return false;
    }
    if (pid == 0)
        exec_measure(run, pipe_fds);
    // While this process held a write end, the read loop below would never see the end of the
    // pipe.
    close(pipe_fds[1]);
    // This comes before reading the pipe: a FIFO's writer blocks until someone reads it, and the
    // figures arrive only after the program has exited.
    if (run.drain)
        drain_file(run.out);
    char line[128] = "";
    size_t got = 0;
    for (ssize_t n; got < sizeof line - 1 &&
                    (n = read(pipe_fds[0], line + got, sizeof line - 1 - got)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        got += (size_t)n;
    }
    line[got] = '\0';
    close(pipe_fds[0]);
    int status = 0;
    // waitpid comes first so that the child is reaped whatever follows; the line is parsed only
    // after exit status 0. The message shows the raw wait status, so an exit with 1 appears as
    // 256.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        !read_measured(line, m)) {
        line[strcspn(line, "\n")] = '\0';
        fprintf(stderr, "%s: %s%s%s failed (status %d, hlv_measure said \"%s\")\n", self,
                run.args[0].c_str(), run.cwd.empty() ? "" : " in ", run.cwd.c_str(), status,
                line);
        if (!run.err.empty()) {
            FILE* f = fopen(run.err.c_str(), "r");
            for (int c; f && (c = getc(f)) != EOF;)
                putc(c, stderr);
            if (f)
                fclose(f);
        }
        return false;
    }
    return true;
}

Measured measured_or_exit(const MeasuredRun& run)
{
    Measured m;
    if (!run_measured(run, &m))
        exit(1);
    return m;
}

// Sorts its own copy, so the caller's values stay in round order for ratios_of. `v` must not be
// empty; an even count gives the upper middle value, so two rounds give the larger.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

Spread spread_of(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}

std::vector<double> ratios_of(const std::vector<double>& a, const std::vector<double>& b)
{
    std::vector<double> r;
    // Index i stands for the round in both vectors, so they must be unsorted; the surplus of a
    // longer one is ignored.
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
        r.push_back(a[i] / b[i]);
    return r;
}

std::string shown(const Spread& s, int decimals, double scale)
{
    char text[96];
    snprintf(text, sizeof text, "%.*f (%.*f-%.*f)", decimals, s.median * scale, decimals,
             s.low * scale, decimals, s.high * scale);
    return text;
}

int in_turn(int k, int count, int round)
{
    // With count 6, k = 0 gives 0 in round 0 and 5 in round 1.
    return round % 2 == 0 ? k : count - 1 - k;
}

void programs_and_smoke_or_exit(int argc, char** argv, std::string* programs, bool* smoke)
{
    *smoke = false;
    // *programs keeps the caller's default unless the option is given; a trailing --programs
    // without DIR ends in the usage line.
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--smoke") == 0) {
            *smoke = true;
        } else if (strcmp(argv[i], "--programs") == 0 && i + 1 < argc) {
            *programs = programs_dir_or_exit(argv[++i]); // absolute: they run elsewhere
        } else {
            fprintf(stderr, "usage: %s [--programs DIR] [--smoke]\n",
                    program_invocation_short_name);
            exit(2);
        }
    }
}

std::string programs_dir_or_exit(const char* dir)
{
    // Given a null buffer, realpath allocates the result, hence the free once it is copied.
    char* real = realpath(dir, nullptr);
    if (!real) {
        fprintf(stderr, "%s: %s: %s\n", program_invocation_short_name, dir, strerror(errno));
        exit(2);
    }
    std::string programs = std::string(real) + "/";
    free(real);
    return programs;
}
