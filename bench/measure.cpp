// hlv_measure OUT PROGRAM [ARG...]: runs PROGRAM with standard output sent
// to the file OUT (or left alone when OUT is "-"), waits for it and prints
// "SECONDS MAX_RSS_KIB" on one line: the wall time from fork to exit, and
// the peak resident set that wait4 reports for it.
//
// The benchmark starts its programs through this small launcher because a
// child's peak resident set starts at what its parent had resident when it
// forked, and the benchmark holds its inputs in memory; this process holds
// almost nothing.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_seconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

int main(int argc, char** argv)
{
    if (argc < 3) {
        fputs("usage: hlv_measure OUT PROGRAM [ARG...]\n", stderr);
        return 2;
    }
    double start = now_seconds();
    pid_t pid = fork();
    if (pid < 0) {
        perror("hlv_measure: fork");
        return 2;
    }
    if (pid == 0) {
        if (strcmp(argv[1], "-") != 0) {
            int fd = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0 || dup2(fd, 1) < 0)
                _exit(126);
        }
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    int status;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid) {
        perror("hlv_measure: wait4");
        return 2;
    }
    double seconds = now_seconds() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "hlv_measure: %s failed (status %d)\n", argv[2], status);
        return 1;
    }
    printf("%.6f %ld\n", seconds, usage.ru_maxrss);
    return fflush(stdout) == 0 ? 0 : 2;
}
