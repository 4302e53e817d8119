// The loader: the start of every installer file. It carries the installer
// program packed (deflated) and runs it, so that the hardened program fits
// in front of the container with room to spare.
//
// It is a program of its own with no C library: raw system calls, no heap,
// no writable data (its state lives on the stack), one read+execute
// segment. At start it
//   1. expands the packed program into anonymous memory and checks its
//      CRC-32; a damaged one ends the run with a line, status 1;
//   2. writes it into a memory file named "hlvinstl" (memfd_create, asking
//      for an executable one where the kernel knows the flag) and runs it
//      with execveat(fd, "", argv, envp, AT_EMPTY_PATH): the same
//      arguments, environment, descriptors and working directory, so the
//      program opens HLVinstl.exe in the current directory as it always did;
//   3. where a memory file may not be run (vm.memfd_noexec=2) or made,
//      writes it into a new file (O_EXCL, mode 0700) in /dev/shm, then
//      /tmp, then /var/tmp, opens it for reading, removes its name and runs
//      it through the descriptor; a directory where files may not be run
//      (noexec) is passed over for the next;
//   4. when every way is refused, prints one line naming each refusal and
//      saying that an installed hlvinstl installs the file too; status 1.
// Writing the program must not be stopped by a file-size limit (ulimit -f)
// below its size: the soft limit is raised to the hard one while it is
// written and put back before the program runs. A hard limit below the
// program's size ends the run with a line that says so.
// An installer file cut short inside the packed program has pages that are
// mapped beyond its end: reading them raises SIGBUS, which ends the run
// with a line that says the file is cut short, status 1.
//
// Layout of the packed program (the section .program, last in the
// segment, written by tools/pack_program):
//   offset 0  4 bytes  the program's size, little-endian
//   offset 4  4 bytes  the CRC-32 of the program
//   offset 8  ...      the program as one raw deflate stream
#include "os/inflate.h"
#include "os/program_name.h"

// Linux x86-64 system calls and the values they take.
enum {
    SYS_WRITE = 1,
    SYS_OPEN = 2,
    SYS_CLOSE = 3,
    SYS_FSTAT = 5,
    SYS_MMAP = 9,
    SYS_RT_SIGACTION = 13,
    SYS_EXECVE = 59,
    SYS_FCNTL = 72,
    SYS_UNLINK = 87,
    SYS_EXIT_GROUP = 231,
    SYS_PRLIMIT64 = 302,
    SYS_MEMFD_CREATE = 319,
    SYS_EXECVEAT = 322,

    E_EXIST = 17,
    E_INVAL = 22,
    E_NOSYS = 38,

    O_WRONLY_ = 01,
    O_CREAT_ = 0100,
    O_EXCL_ = 0200,
    O_NOFOLLOW_ = 0400000,
    O_CLOEXEC_ = 02000000,
    PROT_READ_WRITE = 3,
    MAP_PRIVATE_ANONYMOUS = 0x22,
    MFD_CLOEXEC_ = 1,
    MFD_ALLOW_SEALING_ = 2,
    MFD_EXEC_ = 0x10,
    F_ADD_SEALS_ = 1033,
    F_SEALS_ALL = 1 | 2 | 4 | 8, // seal, shrink, grow, write
    AT_EMPTY_PATH_ = 0x1000,
    SIGBUS_ = 7,
    SA_RESTORER_ = 0x04000000,
    RLIMIT_FSIZE_ = 1,
    AT_RANDOM_ = 25,
};

enum {
    EXIT_FAILED = 1,
    PLACE_COUNT = 4,         // the memory file, then the three directories
    TEMP_PATH_SIZE = 40,     // "/var/tmp/hlvinstl-" and 12 hex digits
    TEMP_NAME_TRIES = 16,    // names tried in one directory while taken
    MESSAGE_SIZE = 640,
};

static const char* const TEMP_DIRECTORIES[PLACE_COUNT - 1] = {"/dev/shm", "/tmp", "/var/tmp"};

extern "C" const unsigned char packed_program[];
extern "C" const unsigned char packed_program_end[];

// A system call: its result, or -errno.
static long sys(long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0,
                long f = 0)
{
    long result;
    register long r10 asm("r10") = d;
    register long r8 asm("r8") = e;
    register long r9 asm("r9") = f;
    asm volatile("syscall"
                 : "=a"(result)
                 : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8), "r"(r9)
                 : "rcx", "r11", "memory");
    return result;
}

// The compiler may turn loops into calls of these; there is no C library
// to give them.
extern "C" void* memset(void* to, int value, unsigned long size)
{
    unsigned char* p = (unsigned char*)to;
    while (size--)
        *p++ = (unsigned char)value;
    return to;
}

extern "C" void* memcpy(void* to, const void* from, unsigned long size)
{
    unsigned char* p = (unsigned char*)to;
    const unsigned char* q = (const unsigned char*)from;
    while (size--)
        *p++ = *q++;
    return to;
}

// ---- messages -------------------------------------------------------------

namespace {
struct Message {
    char text[MESSAGE_SIZE];
    unsigned length;
};
} // namespace

static void add(Message* m, const char* text)
{
    while (*text && m->length < MESSAGE_SIZE - 1)
        m->text[m->length++] = *text++;
}

static void add_number(Message* m, unsigned long value)
{
    char digits[24];
    int count = 0;
    do {
        digits[count++] = (char)('0' + value % 10);
        value /= 10;
    } while (value);
    while (count && m->length < MESSAGE_SIZE - 1)
        m->text[m->length++] = digits[--count];
}

// The reasons the steps can meet, as the C library words them; others are
// given by number.
static const char ERROR_TEXTS[] = "\x01Operation not permitted\0"
                                  "\x02No such file or directory\0"
                                  "\x05Input/output error\0"
                                  "\x0c" "Cannot allocate memory\0"
                                  "\x0dPermission denied\0"
                                  "\x11" "File exists\0"
                                  "\x14Not a directory\0"
                                  "\x16Invalid argument\0"
                                  "\x17Too many open files in system\0"
                                  "\x18Too many open files\0"
                                  "\x1a" "Text file busy\0"
                                  "\x1b" "File too large\0"
                                  "\x1cNo space left on device\0"
                                  "\x1eRead-only file system\0"
                                  "\x26" "Function not implemented\0"
                                  "\x7a" "Disk quota exceeded\0";

static void add_error(Message* m, long error)
{
    for (const char* p = ERROR_TEXTS; p < ERROR_TEXTS + sizeof ERROR_TEXTS - 1;) {
        const char* text = p + 1;
        if (*p == error) {
            add(m, text);
            return;
        }
        while (*p)
            p++;
        p++;
    }
    add(m, "error ");
    add_number(m, (unsigned long)error);
}

[[noreturn]] static void fail(Message* m)
{
    add(m, "\n");
    sys(SYS_WRITE, 2, (long)m->text, m->length);
    sys(SYS_EXIT_GROUP, EXIT_FAILED);
    __builtin_unreachable();
}

[[noreturn]] static void fail_with(const char* text)
{
    Message m;
    m.length = 0;
    add(&m, text);
    fail(&m);
}

static void on_cut_short(int)
{
    fail_with("This installer file is cut short: it ends inside the installer program "
              "that it carries.");
}

// ---- the program ----------------------------------------------------------

namespace {
// Why one place to run the program from was refused: the step and errno.
struct Refusal {
    const char* step;
    long error;
};

struct Loader {
    char** argv;
    char** envp;
    const unsigned char* random; // 16 bytes from the kernel, for temporary names
    unsigned char* program;
    unsigned long size;
    unsigned long limit[2]; // RLIMIT_FSIZE: soft, hard
    bool limit_known;
    Refusal refused[PLACE_COUNT];
};
} // namespace

static unsigned long get_le32(const unsigned char* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | (unsigned long)p[3] << 24;
}

// CRC-32 (the polynomial of zlib's, reflected), a byte at a time through
// a table made on the stack.
static unsigned long crc32_of(const unsigned char* p, unsigned long size)
{
    unsigned table[256];
    for (unsigned n = 0; n < 256; n++) {
        unsigned c = n;
        for (int bit = 0; bit < 8; bit++)
            c = c >> 1 ^ (0xEDB88320u & (0u - (c & 1)));
        table[n] = c;
    }
    unsigned crc = ~0u;
    while (size--)
        crc = table[(crc ^ *p++) & 0xFF] ^ crc >> 8;
    return ~crc;
}

static const char DAMAGED_PROGRAM[] = "This installer file is damaged: the installer program "
                                     "that it carries does not expand.";

static void expand_program(Loader* l)
{
    l->size = get_le32(packed_program);
    if (l->size == 0)
        fail_with(DAMAGED_PROGRAM); // a size that no program has
    long memory = sys(SYS_MMAP, 0, (long)l->size, PROT_READ_WRITE, MAP_PRIVATE_ANONYMOUS, -1, 0);
    if (memory < 0) {
        Message m;
        m.length = 0;
        add(&m, "The installer program cannot be expanded: ");
        add_error(&m, -memory);
        fail(&m);
    }
    l->program = (unsigned char*)memory;
    if (inflate_raw(l->program, l->size, packed_program + 8,
                    (unsigned long)(packed_program_end - packed_program) - 8) != INFLATE_OK ||
        crc32_of(l->program, l->size) != get_le32(packed_program + 4))
        fail_with(DAMAGED_PROGRAM);
}

// The file-size limit must let the program be written: a hard limit below
// its size ends the run. The soft limit is raised to the hard one while the
// program is written, and put back before it runs.
static void check_file_size_limit(Loader* l)
{
    l->limit_known = sys(SYS_PRLIMIT64, 0, RLIMIT_FSIZE_, 0, (long)l->limit) == 0;
    if (l->limit_known && l->limit[1] < l->size) {
        Message m;
        m.length = 0;
        add(&m, "The file-size limit (ulimit -f) is below the ");
        add_number(&m, l->size);
        add(&m, " bytes of the installer program that this file carries; raise it to run "
                "this installer file.");
        fail(&m);
    }
}

static void set_file_size_limit(const Loader* l, const unsigned long* limit)
{
    if (l->limit_known)
        sys(SYS_PRLIMIT64, 0, RLIMIT_FSIZE_, (long)limit, 0);
}

static long write_program(Loader* l, long fd)
{
    unsigned long raised[2] = {l->limit[1], l->limit[1]};
    set_file_size_limit(l, raised);
    for (unsigned long done = 0; done < l->size;) {
        long wrote = sys(SYS_WRITE, fd, (long)(l->program + done), (long)(l->size - done));
        if (wrote <= 0)
            return wrote < 0 ? wrote : -E_NOSYS;
        done += (unsigned long)wrote;
    }
    return 0;
}

// Runs the program in `fd`; returns only when it cannot (with -errno).
// Kernels without execveat (before 3.19) run it through /proc instead.
static long run_program(Loader* l, long fd)
{
    set_file_size_limit(l, l->limit);
    long error = sys(SYS_EXECVEAT, fd, (long)"", (long)l->argv, (long)l->envp, AT_EMPTY_PATH_);
    if (error == -E_NOSYS) {
        char path[24] = "/proc/self/fd/";
        int at = 14;
        if (fd >= 10)
            path[at++] = (char)('0' + fd / 10 % 10);
        path[at++] = (char)('0' + fd % 10);
        path[at] = 0;
        error = sys(SYS_EXECVE, (long)path, (long)l->argv, (long)l->envp);
    }
    sys(SYS_CLOSE, fd);
    return error;
}

// Returns only when the memory file cannot run the program, its refusal
// noted.
static void try_memory_file(Loader* l)
{
    Refusal* r = &l->refused[0];
    r->step = "cannot make it";
    long fd = sys(SYS_MEMFD_CREATE, (long)PROGRAM_NAME, MFD_CLOEXEC_ | MFD_ALLOW_SEALING_ | MFD_EXEC_);
    if (fd == -E_INVAL) // a kernel before 6.3, which has no MFD_EXEC
        fd = sys(SYS_MEMFD_CREATE, (long)PROGRAM_NAME, MFD_CLOEXEC_ | MFD_ALLOW_SEALING_);
    if (fd < 0) {
        r->error = -fd;
        return;
    }
    r->step = "cannot write it";
    long error = write_program(l, fd);
    if (error == 0) {
        // Sealed, the program can no longer be changed while it runs.
        sys(SYS_FCNTL, fd, F_ADD_SEALS_, F_SEALS_ALL);
        r->step = "cannot run it";
        error = run_program(l, fd);
    } else {
        sys(SYS_CLOSE, fd);
    }
    r->error = -error;
}

// DIRECTORY/hlvinstl-HHHHHHHHHHHH, the digits from the kernel's random
// bytes, changed with each try.
static void temporary_path(const Loader* l, const char* directory, int attempt, char* path)
{
    static const char HEX[] = "0123456789abcdef";
    int at = 0;
    while (*directory)
        path[at++] = *directory++;
    path[at++] = '/';
    for (const char* p = PROGRAM_NAME; *p;)
        path[at++] = *p++;
    path[at++] = '-';
    for (int i = 0; i < 6; i++) {
        unsigned byte = l->random[i] ^ (unsigned)(i == 0 ? attempt * 37 : 0);
        path[at++] = HEX[byte >> 4 & 15];
        path[at++] = HEX[byte & 15];
    }
    path[at] = 0;
}

// Returns only when the program cannot run from this directory, its
// refusal noted.
static void try_directory(Loader* l, int place)
{
    Refusal* r = &l->refused[place];
    char path[TEMP_PATH_SIZE];
    long fd = -E_EXIST;
    r->step = "cannot make a file there";
    for (int attempt = 0; fd == -E_EXIST && attempt < TEMP_NAME_TRIES; attempt++) {
        temporary_path(l, TEMP_DIRECTORIES[place - 1], attempt, path);
        fd = sys(SYS_OPEN, (long)path, O_WRONLY_ | O_CREAT_ | O_EXCL_ | O_NOFOLLOW_ | O_CLOEXEC_, 0700);
    }
    if (fd < 0) {
        r->error = -fd;
        return;
    }
    // The file is run through a descriptor of its own opened for reading
    // (a program open for writing cannot run), after a check that it is
    // still the file written here: the name is removed before it runs.
    long written[18], reopened[18]; // struct stat: st_dev, st_ino first
    r->step = "cannot write a file there";
    long error = write_program(l, fd);
    if (error == 0)
        error = sys(SYS_FSTAT, fd, (long)written);
    long closed = sys(SYS_CLOSE, fd);
    if (error == 0)
        error = closed;
    long run = -1;
    if (error == 0) {
        run = sys(SYS_OPEN, (long)path, O_NOFOLLOW_ | O_CLOEXEC_);
        if (run < 0)
            error = run;
        else if (sys(SYS_FSTAT, run, (long)reopened) != 0 || reopened[0] != written[0] ||
                 reopened[1] != written[1])
            error = -E_EXIST;
    }
    sys(SYS_UNLINK, (long)path);
    if (error == 0) {
        r->step = "cannot run a file there";
        error = run_program(l, run);
    } else if (run >= 0) {
        sys(SYS_CLOSE, run);
    }
    r->error = -error;
}

[[noreturn]] static void refuse(const Loader* l)
{
    Message m;
    m.length = 0;
    add(&m, "The installer program that this file carries cannot be started: a memory file: ");
    for (int place = 0; place < PLACE_COUNT; place++) {
        if (place > 0) {
            add(&m, "; ");
            add(&m, TEMP_DIRECTORIES[place - 1]);
            add(&m, ": ");
        }
        add(&m, l->refused[place].step);
        add(&m, " (");
        add_error(&m, l->refused[place].error);
        add(&m, ")");
    }
    add(&m, ". An installed hlvinstl, run in the directory of this file, installs it too.");
    fail(&m);
}

extern "C" [[noreturn]] void loader_main(long* stack)
{
    // SIGBUS: pages of the segment lie beyond the end of a cut file.
    struct {
        void (*handler)(int);
        unsigned long flags;
        void (*restorer)(int); // never used: the handler does not return
        unsigned long mask;
    } action = {on_cut_short, SA_RESTORER_, on_cut_short, 0};
    sys(SYS_RT_SIGACTION, SIGBUS_, (long)&action, 0, sizeof action.mask);

    Loader l;
    long argc = stack[0];
    l.argv = (char**)(stack + 1);
    l.envp = l.argv + argc + 1;
    char** p = l.envp;
    while (*p)
        p++;
    static const unsigned char NO_RANDOM[16] = {0};
    l.random = NO_RANDOM;
    for (long* aux = (long*)(p + 1); aux[0] != 0; aux += 2)
        if (aux[0] == AT_RANDOM_)
            l.random = (const unsigned char*)aux[1];

    expand_program(&l);
    check_file_size_limit(&l);
    try_memory_file(&l);
    for (int place = 1; place < PLACE_COUNT; place++)
        try_directory(&l, place);
    refuse(&l);
}

// The entry point: the kernel leaves argc, argv, envp and the auxiliary
// vector on the stack.
asm(".section .text.start,\"ax\",@progbits\n"
    ".globl _start\n"
    "_start:\n"
    "    xor %ebp, %ebp\n"
    "    mov %rsp, %rdi\n"
    "    and $-16, %rsp\n"
    "    call loader_main\n"
    "    hlt\n");
