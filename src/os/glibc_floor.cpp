// What lets the installer program run on every x86-64 glibc since 2.17
// (2012) though it is built against a newer one: the program inside every
// installer file is handed to other people's systems.
//
// - run_init_array: the initialiser that start.S hands to
//   __libc_start_main: it runs the program's constructors (.init_array),
//   as the start files of glibc before 2.34 did. The program is linked
//   without those files, so there is no .init section to run.
// - stat, fstat, lstat: glibc 2.33 made them functions of the library
//   (at version GLIBC_2.33); before, a program carried them itself, as
//   small wrappers around __xstat, __fxstat and __lxstat (GLIBC_2.2.5),
//   which every glibc still serves. The program carries them again.
//   This file is compiled without link-time optimisation, so that the
//   version directives stay with the calls they bind.
#include <sys/stat.h>

extern "C" {

extern void (*__init_array_start[])(int, char**, char**);
extern void (*__init_array_end[])(int, char**, char**);

void run_init_array(int argc, char** argv, char** envp)
{
    for (auto* f = __init_array_start; f < __init_array_end; f++)
        (*f)(argc, argv, envp);
}

// The layout of struct stat that x86-64's __xstat family is asked for.
enum { STAT_VERSION = 1 };

int __xstat(int version, const char* path, struct stat* st) noexcept;
int __fxstat(int version, int fd, struct stat* st) noexcept;
int __lxstat(int version, const char* path, struct stat* st) noexcept;
__asm__(".symver __xstat, __xstat@GLIBC_2.2.5\n"
        ".symver __fxstat, __fxstat@GLIBC_2.2.5\n"
        ".symver __lxstat, __lxstat@GLIBC_2.2.5");

int stat(const char* path, struct stat* st) noexcept
{
    return __xstat(STAT_VERSION, path, st);
}

int fstat(int fd, struct stat* st) noexcept
{
    return __fxstat(STAT_VERSION, fd, st);
}

int lstat(const char* path, struct stat* st) noexcept
{
    return __lxstat(STAT_VERSION, path, st);
}

} // extern "C"
