// libFuzzer target: hlvpack as its command line runs it, on a stub and up
// to four input files made from each input, in a directory of its own
// (in /dev/shm when there is one, else in TMPDIR or /tmp).
//
// Input layout (the fields are cut from the front; a field that runs past
// the end gets what is left):
//   1 byte     flags: bit 0 --no-checksums; bits 1-2 the file count less 1
//   2 bytes    the stub's length L, little-endian, taken modulo
//              STUB_LENGTH_SPAN (so that a stub too long can be asked for)
//   1 byte     K, at most STUB_TAKE_MAX; the stub is the next K bytes
//              repeated up to L bytes (zero bytes when K is 0)
//   per file   1 byte, the name's length N (modulo NAME_SPAN), N bytes of
//              name, then, except for the last file, a 2-byte length and
//              that many bytes of content; the last file holds the rest
// A name that no file can have (empty, ".", "..", or holding '/' or a zero
// byte) makes the input uninteresting. Each file lies in a directory of
// its own, so two files may have the same name.
//
// Checked on every input, besides the sanitizers' own checks:
//   - hlvpack refuses (status 1) exactly when the installer would refuse
//     what it was given: a stub longer than CONTAINER_OFFSET bytes or one
//     that begins with neither "\x7F" "ELF" nor "MZ", a name longer than
//     ENTRY_NAME_MAX bytes or one the installer's name rule refuses, or
//     two names the same in any letter case;
//   - a refusal leaves no output and no temporary file behind;
//   - an output passes the installer's whole check, begins with the stub
//     padded with zero bytes, and holds each file under its name, in the
//     order given, expanding (by the reference expander) to its content,
//     then the terminator with the last name; a check record behind it
//     unless --no-checksums, and nothing behind it with --no-checksums.
#include <dirent.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/install.h"
#include "os/tempfile.h"
#include "package/names.h"
#include "reference_expand.h"

// hlvpack's whole program, its main renamed, so that each input runs the
// packer exactly as its command line does.
#define main hlvpack_main
#include "hlvpack.cpp"
#undef main

enum {
    FILES_MAX = 4,
    STUB_LENGTH_SPAN = CONTAINER_OFFSET + 16,
    STUB_TAKE_MAX = 64,
    NAME_SPAN = ENTRY_NAME_SIZE + 4,
    WORK_PATH_SIZE = 256,
};

static char work[WORK_PATH_SIZE];

static void finding(const char* why, const std::string& detail = "")
{
    fprintf(stderr, "fuzz_pack: %s%s%s\n", why, detail.empty() ? "" : ": ", detail.c_str());
    abort();
}

// The working directory is empty between inputs; it goes when the fuzzer
// ends (a finding leaves it with the files of the input).
static void remove_work()
{
    rmdir(work);
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    struct stat st;
    const char* base = getenv("TMPDIR");
    if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0)
        base = "/dev/shm";
    else if (!base || !*base)
        base = "/tmp";
    if (snprintf(work, sizeof work, "%s/fuzz_pack.XXXXXX", base) >= (int)sizeof work ||
        !mkdtemp(work))
        finding("cannot make a working directory");
    atexit(remove_work);
    return 0;
}

static void put_file(const std::string& path, const std::string& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0)
        finding("cannot write", path);
}

static std::string file_bytes(const std::string& path)
{
    std::string s;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return s;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    fclose(f);
    return s;
}

// The names in the working directory, "." and ".." left out.
static std::vector<std::string> work_names()
{
    std::vector<std::string> names;
    DIR* d = opendir(work);
    if (!d)
        finding("cannot read the working directory");
    while (struct dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    closedir(d);
    return names;
}

struct InputFile {
    std::string name, content, dir, path;
};

// Cuts up to `want` bytes off the front of the input.
static std::string take(const uint8_t*& data, size_t& size, size_t want)
{
    size_t n = want < size ? want : size;
    std::string s((const char*)data, n);
    data += n;
    size -= n;
    return s;
}

static unsigned take_number(const uint8_t*& data, size_t& size, int bytes)
{
    std::string s = take(data, size, (size_t)bytes);
    unsigned v = 0;
    for (size_t i = 0; i < s.size(); i++)
        v |= (unsigned)(unsigned char)s[i] << (8 * i);
    return v;
}

static uint32_t le32(const std::string& s, size_t at)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; i++)
        v |= (uint32_t)(unsigned char)s[at + (size_t)i] << (8 * i);
    return v;
}

// Reads the output back as the installer's check and as a plain walk.
static void check_output(const std::string& out, const std::string& stub,
                         const std::vector<InputFile>& files, bool checksums)
{
    std::string f = file_bytes(out);
    if (f.size() < (size_t)CONTAINER_OFFSET || f.compare(0, stub.size(), stub) != 0 ||
        f.find_first_not_of('\0', stub.size()) < (size_t)CONTAINER_OFFSET)
        finding("the output does not begin with the stub and zero bytes");
    BinStream container;
    if (!stream_open_read(&container, out.c_str()))
        finding("cannot open the output");
    stream_seek_absolute(&container, CONTAINER_OFFSET);
    bool passed = check_container(&container, INSTALLER_FILE).sound;
    stream_close(&container);
    if (!passed)
        finding("the installer's check refuses the output");

    size_t at = CONTAINER_OFFSET;
    for (const InputFile& file : files) {
        if (f.size() - at < (size_t)ENTRY_HEADER_SIZE)
            finding("the output ends inside a header");
        std::string name(f.c_str() + at, strnlen(f.c_str() + at, ENTRY_NAME_SIZE));
        int32_t stored = (int32_t)le32(f, at + ENTRY_NAME_SIZE);
        if (name != file.name || stored < 0 || f.size() - at - ENTRY_HEADER_SIZE < (size_t)stored)
            finding("an entry's header is wrong", name);
        Expanded e = reference_expand(f.substr(at + ENTRY_HEADER_SIZE, (size_t)stored));
        if (e.fault != EXPAND_OK || e.out != file.content)
            finding("an entry does not expand to its file", name);
        at += ENTRY_HEADER_SIZE + (size_t)stored;
    }
    if (f.size() - at < (size_t)ENTRY_HEADER_SIZE ||
        std::string(f.c_str() + at, strnlen(f.c_str() + at, ENTRY_NAME_SIZE)) !=
            files.back().name ||
        (int32_t)le32(f, at + ENTRY_NAME_SIZE) != TERMINATOR_STORED_SIZE)
        finding("no terminator with the last name behind the entries");
    at += ENTRY_HEADER_SIZE;
    if (checksums != (f.size() > at))
        finding(checksums ? "no check record behind the terminator"
                       : "bytes behind the terminator with --no-checksums");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    unsigned flags = take_number(data, size, 1);
    bool checksums = !(flags & 1);
    size_t count = 1 + ((flags >> 1) & 3);
    static_assert(FILES_MAX == 4, "two bits count the files");
    size_t stub_length = take_number(data, size, 2) % STUB_LENGTH_SPAN;
    std::string seed = take(data, size, take_number(data, size, 1) % (STUB_TAKE_MAX + 1));
    std::string stub(stub_length, '\0');
    for (size_t i = 0; !seed.empty() && i < stub_length; i++)
        stub[i] = seed[i % seed.size()];

    std::vector<InputFile> files(count);
    for (size_t i = 0; i < count; i++) {
        InputFile& file = files[i];
        file.name = take(data, size, take_number(data, size, 1) % NAME_SPAN);
        if (file.name.empty() || file.name == "." || file.name == ".." ||
            file.name.find_first_of(std::string("/\0", 2)) != std::string::npos)
            return 0;
        file.content = i + 1 < count ? take(data, size, take_number(data, size, 2))
                                     : take(data, size, size);
        file.dir = std::string(work) + "/f" + std::to_string(i);
        file.path = file.dir + "/" + file.name;
    }

    // What the installer would refuse, so hlvpack must.
    bool refused = stub.size() > (size_t)CONTAINER_OFFSET ||
                   !(stub.compare(0, 4, "\x7F" "ELF") == 0 || stub.compare(0, 2, "MZ") == 0);
    for (size_t i = 0; i < count; i++) {
        refused = refused || files[i].name.size() > ENTRY_NAME_MAX ||
                  unsafe_name_reason(files[i].name.c_str()) != nullptr;
        for (size_t j = 0; j < i; j++)
            refused = refused || strcasecmp(files[i].name.c_str(), files[j].name.c_str()) == 0;
    }

    std::string stub_path = std::string(work) + "/stub", out = std::string(work) + "/OUT.EXE";
    put_file(stub_path, stub);
    std::vector<std::string> args = {"hlvpack", "-o", out, "--stub", stub_path};
    if (!checksums)
        args.push_back("--no-checksums");
    for (InputFile& file : files) {
        if (mkdir(file.dir.c_str(), 0700) != 0)
            finding("cannot make", file.dir);
        put_file(file.path, file.content);
        args.push_back(file.path);
    }
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // hlvpack sets handlers for the signals that end it; the fuzzer's own
    // are put back behind it, so that a crash is still caught as a finding.
    struct sigaction saved[std::size(ENDING_SIGNALS) + std::size(CRASH_SIGNALS)];
    size_t k = 0;
    for (int sig : ENDING_SIGNALS)
        sigaction(sig, nullptr, &saved[k++]);
    for (int sig : CRASH_SIGNALS)
        sigaction(sig, nullptr, &saved[k++]);
    int status = hlvpack_main((int)args.size(), argv.data());
    k = 0;
    for (int sig : ENDING_SIGNALS)
        sigaction(sig, &saved[k++], nullptr);
    for (int sig : CRASH_SIGNALS)
        sigaction(sig, &saved[k++], nullptr);

    if (status != (refused ? 1 : 0))
        finding(refused ? "hlvpack took what the installer refuses"
                     : "hlvpack refused what the installer takes");
    if (!refused)
        check_output(out, stub, files, checksums);
    else if (access(out.c_str(), F_OK) == 0)
        finding("a refusal left an output");

    // Nothing is left but the stub, the output and the files given.
    for (const std::string& name : work_names())
        if (name != "stub" && name != "OUT.EXE" && name.compare(0, 1, "f") != 0)
            finding("hlvpack left a file behind", name);
    unlink(out.c_str());
    unlink(stub_path.c_str());
    for (InputFile& file : files) {
        unlink(file.path.c_str());
        rmdir(file.dir.c_str());
    }
    return 0;
}
