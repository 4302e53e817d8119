// Damaged installer files: the installer cut at every offset of its
// container, and a table of damaged streams and containers. Each run must
// end with status 1 and one line that says what is wrong, and leave the
// drive map exactly as it was: no tmp.hlv, no entry file, no copy, no
// screen (the console's plain transcript on standard error stays empty).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/check.h"
#include "app/install.h"
#include "check_record.h"
#include "container/checksum.h"
#include "container/container.h"
#include "container/expand.h"
#include "container_file.h"
#include "damage_line.h"
#include "fault_texts.h"
#include "fixtures.h"
#include "os/streams.h"
#include "package/walk.h"
#include "pair_table.h"
#include "test_text.h"
#include "world.h"

extern char** environ;

namespace {


// A small file that stands in for the installer program in front of the
// container: the program that runs is hlvinstl, which reads the installer
// file by name.
const char STUB_TEXT[] = "\x7F" "ELF stand-in for the installer program\n";

// Bytes that stand in for a scenery file where the build made none: a mix
// of runs and varied bytes, so that the packer makes pairs and many blocks.
std::string scenery_stand_in()
{
    std::string s;
    unsigned v = 12345;
    for (int i = 0; i < 61198; i++) {
        v = v * 1103515245u + 12345u;
        s += (i / 64) % 3 == 0 ? (char)(v >> 24) : (char)("OSTREL night lights "[i % 20]);
    }
    return s;
}

// The sample installer: the one the build makes, else the sample files
// packed by hlvpack behind a small stub (the sanitizer build makes no
// HLVinstl.exe and no scenery file; a stand-in takes its place), else a
// fixture of three literal entries.
std::string sample_installer(std::string* origin)
{
    std::string made = read_file(built(INSTALLER_FILE));
    if (made.size() > (size_t)CONTAINER_OFFSET) {
        *origin = std::string("the built ") + INSTALLER_FILE;
        return made;
    }
    std::string samples = std::string(HLV_SOURCE_DIR) + "/samples/";
    if (file_exists(samples + "HLVFORM.DAT") && file_exists(samples + "OSTREL3.STN") &&
        file_exists(built("hlvpack"))) {
        World w = world_create();
        write_file(w.root + "/stub", STUB_TEXT);
        std::string scenery = read_file(built("samples/OSTREL.SC1"));
        write_file(w.root + "/OSTREL.SC1", scenery.empty() ? scenery_stand_in() : scenery);
        RunResult r = run_program({built("hlvpack"), "-o", w.root + "/packed.exe", "--stub",
                                   w.root + "/stub", samples + "HLVFORM.DAT",
                                   w.root + "/OSTREL.SC1", samples + "OSTREL3.STN"},
                                  w.root, nullptr);
        std::string packed = read_file(w.root + "/packed.exe");
        world_remove(w);
        if (r.status == 0 && packed.size() > (size_t)CONTAINER_OFFSET) {
            *origin = "the sample files packed by hlvpack";
            return packed;
        }
    }
    *origin = "the sample package of literal entries";
    return installer_file(sample_entries(), STUB_TEXT);
}

// Where each header of a sound container starts, the terminator's last.
std::vector<int64_t> header_offsets(const std::string& file)
{
    FileContainer c = parse_container(file);
    if (!c.terminated)
        throw std::runtime_error("the sample has no terminator");
    std::vector<int64_t> at;
    for (const FileEntry& e : c.entries)
        at.push_back((int64_t)e.offset);
    at.push_back((int64_t)c.terminator.offset);
    return at;
}

// The last line of a text, with its line end.
std::string last_line(const std::string& text)
{
    if (text.empty())
        return text;
    size_t start = text.rfind('\n', text.size() - 2);
    return start == std::string::npos ? text : text.substr(start + 1);
}

// The cut lengths of the sweep: every length from CONTAINER_OFFSET through
// the first 4 KiB of the container, then every 97th, and the file less its
// last byte. A file cut inside the magic of its check record (from
// `record` on) is one without a record, which installs: those cuts are
// left out.
std::vector<size_t> sweep_lengths(size_t file_size, size_t record)
{
    std::vector<size_t> lengths;
    for (size_t n = CONTAINER_OFFSET; n < file_size; n += (n < CONTAINER_OFFSET + 4096 ? 1 : 97))
        if (n < record || n >= record + CHECK_MAGIC_SIZE)
            lengths.push_back(n);
    if (lengths.empty() || lengths.back() != file_size - 1)
        lengths.push_back(file_size - 1);
    return lengths;
}

// The entry, counted from 1 with the terminator last, that a file cut to
// `length` bytes breaks off in.
size_t entry_cut_at(const std::vector<int64_t>& headers, const std::string& file, size_t length)
{
    for (size_t k = 0; k < headers.size(); k++) {
        size_t next = k + 1 < headers.size() ? (size_t)headers[k + 1] : file.size();
        if (length < next)
            return k + 1;
    }
    return headers.size();
}

TEST(TruncationSweep, EveryCutEndsWithTheDamageLineAndChangesNothing)
{
    std::string origin;
    const std::string sample = sample_installer(&origin);
    const std::vector<int64_t> headers = header_offsets(sample);
    // Where a check record begins, when the sample carries one.
    const size_t record = (size_t)headers.back() + ENTRY_HEADER_SIZE;
    const bool has_record = sample.compare(record, CHECK_MAGIC_SIZE, CHECK_MAGIC) == 0;
    const std::vector<size_t> lengths =
        sweep_lengths(sample.size(), has_record ? record : sample.size());
    RecordProperty("sample", origin);
    RecordProperty("cuts", (int)lengths.size());

    unsigned workers = std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
    std::atomic<size_t> next{0};
    std::vector<std::vector<std::string>> failures(workers);

    auto work = [&](unsigned id) {
        SimSite site = sim_site_create();
        const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "TERM=dumb",
                                              "HOME=" + site.world.prefix};
        std::vector<std::string>& mine = failures[id];
        for (size_t i = next++; i < lengths.size() && mine.size() < 5; i = next++) {
            size_t length = lengths[i];
            write_file(site.cwd + "/" + INSTALLER_FILE, sample.substr(0, length));
            const std::string before = snapshot(site.world.root);
            size_t entry = entry_cut_at(headers, sample, length);
            for (bool list : {false, true}) {
                std::vector<std::string> argv = {built("hlvinstl")};
                if (list)
                    argv.push_back("-L");
                RunResult r = run_program(argv, site.cwd, &site.world, "", env);
                std::string what = "cut to " + std::to_string(length) +
                                   (list ? " bytes, listed: " : " bytes, installed: ");
                DamageLine d;
                // Install mode prints the damage line alone; a listing
                // prints the entries before it. A cut record is found by
                // the check alone, at the record's first byte.
                std::string line = list ? last_line(r.out) : r.out;
                bool in_record = length >= record && has_record;
                int64_t at = in_record ? (int64_t)record : headers[entry - 1];
                if (r.hung)
                    mine.push_back(what + "did not end");
                else if (list && in_record) {
                    if (r.status != 0) // a listing does not read the record
                        mine.push_back(what + "status " + std::to_string(r.status));
                } else if (r.status != 1)
                    mine.push_back(what + "status " + std::to_string(r.status));
                else if (!parse_damage_line(line, &d))
                    mine.push_back(what + "no damage line in [" + r.out + "]");
                else if (d.file != INSTALLER_FILE || d.entry != (long)entry || d.offset != at)
                    mine.push_back(what + "names the wrong place: " + line);
                else if (!printable(r.out))
                    mine.push_back(what + "raw control bytes on standard output");
                else if (!list && !r.err.empty())
                    mine.push_back(what + "the console wrote [" + r.err + "]");
                if (snapshot(site.world.root) != before)
                    mine.push_back(what + "the drive map changed");
                if (mine.size() >= 5)
                    break;
            }
        }
    };
    std::vector<std::thread> threads;
    for (unsigned id = 0; id < workers; id++)
        threads.emplace_back(work, id);
    for (std::thread& t : threads)
        t.join();

    size_t count = 0;
    for (const auto& list : failures)
        for (const std::string& f : list) {
            ADD_FAILURE() << f << " (" << origin << ")";
            count++;
        }
    EXPECT_EQ(count, 0u) << lengths.size() << " cuts of " << origin;
}

// ---- the damage table ----------------------------------------------------

// A block whose codes 0 to depth-1 form a left chain: code 0 is the pair
// a b, code k the pair k-1 x; its one packed code is code depth-1.
// Expanding it needs depth + 1 bytes of stack: the first pair puts 2 bytes
// on it and every pair popped after that one more.
std::string left_chain(int depth)
{
    Pairs pairs = {{0, {'a', 'b'}}};
    for (int k = 1; k < depth; k++)
        pairs[k] = {k - 1, 'x'};
    return block(pairs, std::string(1, (char)(depth - 1)));
}

enum Seen { SEEN_BY_HEADERS, SEEN_BY_EXPANSION };

struct DamageCase {
    const char* label;
    std::string file; // the whole installer file
    long entry;       // the entry named in the line
    Seen seen;        // a listing reads headers only
    std::string reason;
};

const std::string GOOD_CONTENT = "Halvorn order form\r\n";

// An installer whose second entry, behind a good one, has this header and
// payload, followed by the terminator.
std::string behind_good(const std::string& header, const std::string& payload)
{
    std::string f = installer_file({literal_entry("HLVFORM.DAT", GOOD_CONTENT)}, STUB_TEXT);
    f.resize(f.size() - ENTRY_HEADER_SIZE); // its terminator
    return f + header + payload + entry_header("OSTREL.SC1", -1);
}

std::string second_stream(const std::string& payload)
{
    return behind_good(entry_header("OSTREL.SC1", (int32_t)payload.size()), payload);
}

std::vector<DamageCase> damage_cases()
{
    std::string run_past = std::string("\xFF\x80\x7F", 3);
    for (int c = 129; c < 256; c++)
        run_past += (char)c;
    run_past += std::string("\0\0", 2);
    const std::string short_file_reason =
        "the file is shorter than the installer program and holds no container";
    return {
        {"cut table", second_stream("\xFF\x80"), 2, SEEN_BY_EXPANSION,
         expand_reason(EXPAND_CUT_TABLE)},
        {"cut length", second_stream(std::string("\xFF\x80\xFE\x00", 4)), 2, SEEN_BY_EXPANSION,
         expand_reason(EXPAND_CUT_LENGTH)},
        {"cut packed data", second_stream(std::string("\xFF\x80\xFE\x00\x04" "ab", 7)), 2,
         SEEN_BY_EXPANSION, expand_reason(EXPAND_CUT_DATA)},
        {"run past 255", second_stream(run_past), 2, SEEN_BY_EXPANSION,
         expand_reason(EXPAND_RUN_PAST_END)},
        {"skip past 256", second_stream(std::string("\xFF\x80\xFF\x00\x00", 5)), 2,
         SEEN_BY_EXPANSION, expand_reason(EXPAND_SKIP_PAST_END)},
        {"stack of 31", second_stream(left_chain(30)), 2, SEEN_BY_EXPANSION,
         expand_reason(EXPAND_STACK_OVERFLOW)},
        {"left-recursive cycle",
         second_stream(block({{0, {1, 'a'}}, {1, {0, 'a'}}}, std::string(1, '\0'))), 2,
         SEEN_BY_EXPANSION, expand_reason(EXPAND_CYCLE)},
        {"right-recursive cycle", second_stream(block({{0, {'a', 0}}}, std::string(1, '\0'))), 2,
         SEEN_BY_EXPANSION, expand_reason(EXPAND_CYCLE)},
        {"stored size -2", behind_good(entry_header("OSTREL.SC1", -2), literal_stream("abc")), 2,
         SEEN_BY_HEADERS, container_reason(CONTAINER_BAD_SIZE)},
        {"stored size past the end",
         behind_good(entry_header("OSTREL.SC1", 1000), literal_stream("abc")), 2, SEEN_BY_HEADERS,
         container_reason(CONTAINER_CUT_PAYLOAD)},
        {"name field without a zero byte",
         behind_good(entry_header("ABCDEFGHIJKLMNOPQRST", 8), literal_stream("abc")), 2,
         SEEN_BY_HEADERS, container_reason(CONTAINER_NAME_UNTERMINATED)},
        {"empty installer file", "", 1, SEEN_BY_HEADERS, short_file_reason},
        {"shorter than the program", std::string(1000, 'M'), 1, SEEN_BY_HEADERS,
         short_file_reason},
    };
}

// Writes `file` as the site's installer file and runs a whole install
// with the default answers: it must end with status 1 and one damage line
// on standard output (read into *d), draw no screen and change nothing in
// the world. The line is checked with ASSERT: a caller wraps the call in
// ASSERT_NO_FATAL_FAILURE.
void install_is_refused(const SimSite& site, const std::string& file, DamageLine* d)
{
    write_file(site.cwd + "/" + INSTALLER_FILE, file);
    const std::string before = snapshot(site.world.root);
    RunResult r = site_run(site, {}, DEFAULT_ANSWERS);
    EXPECT_EQ(r.status, 1);
    ASSERT_TRUE(parse_damage_line(r.out, d)) << "[" << r.out << "]";
    EXPECT_TRUE(printable(r.out));
    EXPECT_EQ(r.err, "") << "the console drew a screen";
    EXPECT_EQ(snapshot(site.world.root), before) << "the install changed the drive map";
}

TEST(DamageTable, EachDamageIsRefusedWithItsReasonAndChangesNothing)
{
    SimSite site = sim_site_create();
    for (const DamageCase& c : damage_cases()) {
        SCOPED_TRACE(c.label);
        DamageLine d;
        ASSERT_NO_FATAL_FAILURE(install_is_refused(site, c.file, &d));
        EXPECT_EQ(d.file, INSTALLER_FILE);
        EXPECT_EQ(d.entry, c.entry);
        EXPECT_EQ(d.reason, c.reason);
        if (c.entry == 2) {
            // The damaged entry's header follows the good entry; a damaged
            // stream is told where its expansion stopped, inside it.
            size_t header = behind_good("", "").size() - ENTRY_HEADER_SIZE;
            if (c.seen == SEEN_BY_HEADERS) {
                EXPECT_EQ(d.offset, (long long)header);
            } else {
                EXPECT_GE(d.offset, (long long)header + ENTRY_HEADER_SIZE);
                EXPECT_LE(d.offset, (long long)(c.file.size() - ENTRY_HEADER_SIZE));
            }
        }

        const std::string before = snapshot(site.world.root);
        RunResult r = site_run(site, {"-L"}, "\n");
        if (c.seen == SEEN_BY_HEADERS) {
            EXPECT_EQ(r.status, 1);
            ASSERT_TRUE(parse_damage_line(last_line(r.out), &d)) << "[" << r.out << "]";
            EXPECT_EQ(d.entry, c.entry);
            EXPECT_EQ(d.reason, c.reason);
        } else {
            // A listing reads the headers alone, which are sound here: it
            // lists both entries.
            EXPECT_EQ(r.status, 0);
            EXPECT_NE(r.out.find("    HLVFORM.DAT"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("     OSTREL.SC1"), std::string::npos) << r.out;
        }
        EXPECT_TRUE(printable(r.out));
        EXPECT_EQ(snapshot(site.world.root), before) << "the listing changed the drive map";
    }
}

// hlvunpack checks as the installer does: extraction and -p write nothing
// (no directory either) and give the installer's line on standard error,
// the test names the damage too.
TEST(DamageTable, HlvunpackRefusesEachAndWritesNothing)
{
    World w = world_create();
    const std::string file = w.root + "/" + INSTALLER_FILE, dir = w.root + "/out";
    const std::string kept = w.root + "/kept";
    make_dirs(kept);
    const std::string short_file_reason =
        "the file is shorter than the installer program and holds no container";
    for (const DamageCase& c : damage_cases()) {
        SCOPED_TRACE(c.label);
        write_file(file, c.file);
        RunResult r = run_program({built("hlvunpack"), "-d", dir, file}, w.root, nullptr);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(file_exists(dir)) << "the directory was made";
        // Into a directory that exists: it is left exactly as it was (the
        // entries before the damage were written while the file was
        // checked, and are gone again).
        write_file(kept + "/HLVFORM.DAT", "an older form");
        const std::string before = snapshot(kept);
        RunResult k = run_program({built("hlvunpack"), "-o", "-d", kept, file}, w.root, nullptr);
        EXPECT_EQ(k.status, 1);
        EXPECT_EQ(snapshot(kept), before);
        RunResult t = run_program({built("hlvunpack"), "-t", file}, w.root, nullptr);
        EXPECT_EQ(t.status, 1);
        RunResult p = run_program({built("hlvunpack"), "-p", file}, w.root, nullptr);
        EXPECT_EQ(p.status, 1);
        EXPECT_EQ(p.out, "") << "-p wrote a damaged file's bytes";
        EXPECT_EQ(p.err, r.err) << "-p tells the damage as the extraction does";
        if (c.reason == short_file_reason) {
            EXPECT_EQ(r.err,
                      "hlvunpack: " + file + ": not an installer file (no container at byte 41145)\n");
            continue;
        }
        DamageLine d;
        ASSERT_TRUE(parse_unpack_damage_line(r.err, &d)) << "[" << r.err << "]";
        EXPECT_EQ(d.file, file);
        EXPECT_EQ(d.entry, c.entry);
        EXPECT_EQ(d.reason, c.reason);
        EXPECT_NE((t.out + t.err).find(c.reason), std::string::npos) << t.out << t.err;
    }
    world_remove(w);
}

// A stream packed broken, behind a check record summed over the stored
// bytes as they are (so every CRC agrees): -p, which finds such a file
// sound without expanding it, writes the entry in front of the broken one
// and then stops with the damage line that the extraction gives, status
// 1; the entry in front of it, selected alone, is written whole.
TEST(DamageTable, PipeOfARecordedFileStopsAtAStreamPackedBroken)
{
    World w = world_create();
    const std::string file = w.root + "/" + INSTALLER_FILE;
    for (const DamageCase& c : damage_cases()) {
        if (c.seen != SEEN_BY_EXPANSION)
            continue;
        SCOPED_TRACE(c.label);
        write_file(file, with_check_record(c.file));
        RunResult d = run_program({built("hlvunpack"), "-d", w.root + "/out", file}, w.root, nullptr);
        ASSERT_EQ(d.status, 1);
        DamageLine line;
        ASSERT_TRUE(parse_unpack_damage_line(d.err, &line)) << "[" << d.err << "]";
        EXPECT_EQ(line.entry, 2);
        EXPECT_EQ(line.reason, c.reason);
        RunResult p = run_program({built("hlvunpack"), "-p", file}, w.root, nullptr);
        EXPECT_EQ(p.status, 1);
        EXPECT_EQ(p.out.rfind(GOOD_CONTENT, 0), 0u) << "[" << p.out << "]";
        EXPECT_EQ(p.err, d.err) << "-p tells the damage as the extraction does";
        RunResult first = run_program({built("hlvunpack"), "-p", file, "HLVFORM.DAT"}, w.root, nullptr);
        EXPECT_EQ(first.status, 0) << first.err;
        EXPECT_EQ(first.out, GOOD_CONTENT);
        EXPECT_EQ(first.err, "");
    }
    world_remove(w);
}

// ---- the check itself ------------------------------------------------------

// Runs check_container over an installer file; the damage line, if any,
// comes back in *line.
bool check_file(const std::string& bytes, std::string* line)
{
    World w = world_create();
    std::string path = w.root + "/" + INSTALLER_FILE;
    write_file(path, bytes);
    auto s = std::make_unique<BinStream>();
    bool opened = stream_open_read(s.get(), path.c_str());
    bool ok = false;
    testing::internal::CaptureStdout();
    if (opened) {
        stream_seek_absolute(s.get(), CONTAINER_OFFSET);
        ok = check_container(s.get(), INSTALLER_FILE).sound;
        stream_close(s.get());
    }
    *line = testing::internal::GetCapturedStdout();
    world_remove(w);
    if (!opened)
        throw std::runtime_error("cannot open the fixture");
    return ok;
}

// A read that fails is no damage: the line says the file could not be read,
// where and why. The stream's descriptor is swapped for one opened for
// writing only, so that its next read fails (EBADF) at the container.
TEST(DamageCheck, AFailedReadIsSaidWithItsReasonWhereItFailed)
{
    World w = world_create();
    std::string path = w.root + "/" + INSTALLER_FILE;
    write_file(path, installer_file({literal_entry("HLVFORM.DAT", GOOD_CONTENT)}));
    auto s = std::make_unique<BinStream>();
    ASSERT_TRUE(stream_open_read(s.get(), path.c_str()));
    ASSERT_TRUE(stream_seek_absolute(s.get(), CONTAINER_OFFSET));
    int write_only = open(path.c_str(), O_WRONLY);
    ASSERT_GE(write_only, 0);
    ASSERT_EQ(dup2(write_only, s->fd), s->fd);
    close(write_only);
    testing::internal::CaptureStdout();
    bool ok = check_container(s.get(), INSTALLER_FILE).sound;
    std::string line = testing::internal::GetCapturedStdout();
    stream_close(s.get());
    world_remove(w);
    EXPECT_FALSE(ok);
    EXPECT_EQ(line, std::string(INSTALLER_FILE) + " could not be read at byte offset " +
                        std::to_string(CONTAINER_OFFSET) + ": " + strerror(EBADF) + "\n");
}

TEST(DamageCheck, ASoundContainerPassesInSilence)
{
    std::string line;
    EXPECT_TRUE(check_file(installer_file({literal_entry("HLVFORM.DAT", GOOD_CONTENT),
                                           literal_entry("EMPTY.DAT", ""),
                                           literal_entry("OSTREL.SC1", std::string(70000, 'x'))}),
                           &line));
    EXPECT_EQ(line, "");
    // Bytes behind the terminator are never read.
    EXPECT_TRUE(check_file(installer_file({literal_entry("A.DAT", "a")}) + "\xFF\x80", &line));
    EXPECT_EQ(line, "");
}

TEST(DamageCheck, AStackOfExactlyThirtyPassesAndThirtyOneDoesNot)
{
    std::string line;
    EXPECT_TRUE(check_file(second_stream(left_chain(29)), &line)) << line;
    EXPECT_FALSE(check_file(second_stream(left_chain(30)), &line));
    EXPECT_NE(line.find(expand_reason(EXPAND_STACK_OVERFLOW)), std::string::npos) << line;
}

TEST(DamageCheck, AFaultyNameFieldIsShownEscaped)
{
    std::string field = std::string("AB\x1b[2J\x07\x9b" "CDEFGHIJKLMN", 20);
    std::string line;
    EXPECT_FALSE(check_file(behind_good(field + std::string(4, '\0'), ""), &line));
    DamageLine d;
    ASSERT_TRUE(parse_damage_line(line, &d)) << line;
    EXPECT_EQ(d.entry, 2);
    EXPECT_EQ(d.name, "AB\\x1B[2J\\x07\\x9BCDEFGHIJKLMN");
    EXPECT_EQ(d.reason, container_reason(CONTAINER_NAME_UNTERMINATED));

    field = std::string("A\x1b]0;owned\x07\0\0\0\0\0\0\0\0\0", 20);
    EXPECT_FALSE(check_file(behind_good(field + std::string(4, '\0'), ""), &line));
    ASSERT_TRUE(parse_damage_line(line, &d)) << line;
    EXPECT_EQ(d.name, "A\\x1B]0;owned\\x07");
    EXPECT_EQ(d.reason, container_reason(CONTAINER_NAME_CONTROL));
}

// ---- the check record behind the terminator --------------------------------

// The sample package of literal streams (so that a changed data byte
// still expands cleanly) behind a stub.
std::string unchecked_installer(const std::string& stub = STUB_TEXT)
{
    return installer_file(sample_entries(), stub);
}

// What a whole install leaves: its status, its standard output and the
// drive map afterwards (the installer file itself left out).
struct InstallOutcome {
    int status;
    std::string out, err, files;
};

InstallOutcome install_file(const std::string& file)
{
    SimSite site = installer_site(file);
    RunResult r = site_run(site, {}, DEFAULT_ANSWERS);
    unlink((site.cwd + "/" + INSTALLER_FILE).c_str());
    return {r.status, r.out, r.err, snapshot(site.drive)};
}

TEST(CheckRecord, FilesWithoutARecordAndWithASoundOneInstallAlike)
{
    const std::string plain = unchecked_installer();
    const std::string mz_stub = "MZ" + std::string(60, '\0') + "DOS program stand-in";
    const std::string sound = with_check_record(plain);
    const std::string first = with_first_check_record(plain);
    // A record of the first form, without a footer, whose magic was
    // changed: as before, then it is no record.
    std::string first_magic_changed = first;
    first_magic_changed[map_container(plain).end + 3] ^= 0x01;
    const struct {
        const char* label;
        std::string file;
    } cases[] = {
        {"a sound record", sound},
        {"128 bytes of 0x1A behind the terminator", plain + std::string(128, '\x1A')},
        {"a DOS-style file without a record", unchecked_installer(mz_stub)},
        {"fewer bytes behind the terminator than a magic", plain + "HLVCHK0"},
        // Padding of a transfer behind a sound record is no damage.
        {"128 bytes of 0x1A behind a sound record", sound + std::string(128, '\x1A')},
        {"4096 zero bytes behind a sound record", sound + std::string(4096, '\0')},
        {"a byte behind a sound record", sound + "\x1A"},
        // Files that carry the record's first form read as before.
        {"a sound record of the first form", first},
        {"0x1A bytes behind a record of the first form", first + std::string(100, '\x1A')},
        {"a record of the first form whose magic was changed", first_magic_changed},
    };
    const InstallOutcome today = install_file(plain);
    ASSERT_EQ(today.status, 0) << today.out;
    ASSERT_NE(today.err.find("Successful Installation."), std::string::npos) << today.err;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string line;
        EXPECT_TRUE(check_file(c.file, &line)) << line;
        InstallOutcome o = install_file(c.file);
        EXPECT_EQ(o.status, today.status);
        EXPECT_EQ(o.out, today.out);
        EXPECT_EQ(o.err, today.err);
        EXPECT_EQ(o.files, today.files);
    }
}

struct ChangeCase {
    const char* label;
    size_t at;          // the byte changed
    unsigned char with; // its new value
    long entry;         // the entry named
    std::string name;   // its name in the line, empty for none
    long long offset;   // the line's offset, -1: inside the payload
    std::string reason;
    bool lists = true;  // a listing (headers only) still ends well
};

std::vector<ChangeCase> change_cases(const std::string& file)
{
    const ContainerMap m = map_container(file);
    const size_t record = m.end;
    const std::string mismatch = CHECK_ENTRY_MISMATCH_TEXT, damaged = CHECK_RECORD_DAMAGED_TEXT;
    const long long h1 = (long long)m.headers[1], h3 = (long long)m.headers[3];
    // Entry 1's stored size less one: its last block is cut short.
    const unsigned char size_low = (unsigned char)file[m.headers[0] + ENTRY_NAME_SIZE];
    return {
        {"a letter of entry 1's name", m.headers[0] + 1, 'M', 1, "HMVFORM.DAT",
         (long long)m.headers[0], mismatch},
        {"a letter of entry 2's name", m.headers[1] + 9, '2', 2, "OSTREL.SC2", h1, mismatch},
        {"a byte behind entry 2's name", m.headers[1] + 17, 0x02, 2, "OSTREL.SC1", h1, mismatch},
        {"the low byte of entry 1's stored size", m.headers[0] + ENTRY_NAME_SIZE,
         (unsigned char)(size_low - 1), 1, "HLVFORM.DAT", -1, expand_reason(EXPAND_CUT_DATA),
         false},
        {"the high byte of entry 2's stored size", m.headers[1] + 23, 0x40, 2, "OSTREL.SC1", h1,
         container_reason(CONTAINER_CUT_PAYLOAD), false},
        {"a data byte of entry 1", m.headers[0] + ENTRY_HEADER_SIZE + 5, 'h', 1, "HLVFORM.DAT",
         (long long)m.headers[0], mismatch},
        {"a data byte of entry 2", m.headers[1] + ENTRY_HEADER_SIZE + 40000, 0x00, 2,
         "OSTREL.SC1", h1, mismatch},
        {"the last byte of entry 3", m.headers[3] - 1, 0x00, 3, "OSTREL3.STN",
         (long long)m.headers[2], mismatch},
        {"a letter of the terminator's name", m.headers[3] + 2, 'U', 4, "OSUREL3.STN", h3,
         mismatch},
        {"the terminator's stored size", m.headers[3] + ENTRY_NAME_SIZE, 0xFE, 4, "", h3,
         container_reason(CONTAINER_BAD_SIZE), false},
        {"the record's N", record + 8, 4, 4, "", (long long)record, damaged},
        {"the record's CRC of entry 1", record + 12, 0x00, 4, "", (long long)record, damaged},
        {"the record's CRC of entry 2", record + 17, 0x00, 4, "", (long long)record, damaged},
        {"the record's CRC of entry 3", record + 23, 0x00, 4, "", (long long)record, damaged},
        {"the record's CRC of the terminator", record + 24, 0x00, 4, "", (long long)record,
         damaged},
        {"the record's own CRC", record + 31, 0x00, 4, "", (long long)record, damaged},
    };
}

TEST(CheckRecord, EachSingleByteChangeIsRefusedBeforeAnythingIsWritten)
{
    const std::string sound = with_check_record(unchecked_installer());
    SimSite site = sim_site_create();
    for (const ChangeCase& c : change_cases(sound)) {
        SCOPED_TRACE(c.label);
        std::string file = sound;
        ASSERT_NE((unsigned char)file[c.at], c.with) << "the case changes nothing";
        file[c.at] = (char)c.with;
        DamageLine d;
        ASSERT_NO_FATAL_FAILURE(install_is_refused(site, file, &d));
        EXPECT_EQ(d.file, INSTALLER_FILE);
        EXPECT_EQ(d.entry, c.entry);
        EXPECT_EQ(d.has_name, !c.name.empty());
        EXPECT_EQ(d.name, c.name);
        if (c.offset >= 0) {
            EXPECT_EQ(d.offset, c.offset);
        }
        EXPECT_EQ(d.reason, c.reason);

        // A listing reads the headers alone, as before.
        RunResult r = site_run(site, {"-L"}, "\n");
        EXPECT_EQ(r.status, c.lists ? 0 : 1) << r.out;

        // hlvunpack refuses it with the same line, and writes nothing.
        const std::string out_dir = site.world.root + "/unpacked";
        r = run_program({built("hlvunpack"), "-d", out_dir, INSTALLER_FILE}, site.cwd, nullptr);
        EXPECT_EQ(r.status, 1);
        DamageLine u;
        ASSERT_TRUE(parse_unpack_damage_line(r.err, &u)) << "[" << r.err << "]";
        EXPECT_EQ(u.entry, d.entry);
        EXPECT_EQ(u.name, d.name);
        EXPECT_EQ(u.offset, d.offset);
        EXPECT_EQ(u.reason, d.reason);
        EXPECT_FALSE(file_exists(out_dir));
    }
}

// hlvunpack -p of a file with a check record, which it checks by summing
// alone when the record is sound: each change of a byte (a CRC that
// differs, a damaged record), a file cut inside a payload or inside its
// record: nothing on standard output, and the line the extraction gives.
TEST(CheckRecord, PipeRefusesEachDamageOfARecordedFileAsTheExtractionDoes)
{
    const std::string sound = with_check_record(unchecked_installer());
    const ContainerMap m = map_container(sound);
    std::vector<std::pair<std::string, std::string>> files;
    for (const ChangeCase& c : change_cases(sound)) {
        std::string f = sound;
        f[c.at] = (char)c.with;
        files.push_back({c.label, f});
    }
    files.push_back({"cut inside entry 2's payload", sound.substr(0, m.headers[1] + 100)});
    files.push_back({"cut inside the record", sound.substr(0, m.end + 10)});
    files.push_back({"the footer's last byte missing", sound.substr(0, sound.size() - 1)});
    World w = world_create();
    const std::string path = w.root + "/" + INSTALLER_FILE;
    for (const auto& [label, file] : files) {
        SCOPED_TRACE(label);
        write_file(path, file);
        RunResult d = run_program({built("hlvunpack"), "-d", w.root + "/out", path}, w.root, nullptr);
        RunResult p = run_program({built("hlvunpack"), "-p", path}, w.root, nullptr);
        EXPECT_EQ(d.status, 1);
        EXPECT_NE(d.err.find(" is damaged: entry "), std::string::npos) << d.err;
        EXPECT_EQ(p.status, 1);
        EXPECT_TRUE(p.out.empty()) << "-p wrote " << p.out.size() << " bytes of a damaged file";
        EXPECT_EQ(p.err, d.err);
    }
    world_remove(w);
}

TEST(CheckRecord, ARecordOfTheWrongLengthIsDamaged)
{
    const std::string plain = unchecked_installer();
    const std::string sound = with_check_record(plain);
    const size_t record = map_container(plain).end;
    const struct {
        const char* label;
        std::string file;
    } cases[] = {
        {"its last byte missing", sound.substr(0, sound.size() - 1)},
        {"the first form's last byte missing", with_first_check_record(plain).substr(0, sound.size() - 1 - CHECK_FOOTER_SIZE)},
        {"the magic alone", plain + "HLVCHK01"},
        {"cut inside N", plain + "HLVCHK01\x03"},
        {"an entry's CRC left out", plain + "HLVCHK01" + sound.substr(record + 8, 4) +
                                        sound.substr(record + 16)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string line;
        EXPECT_FALSE(check_file(c.file, &line));
        DamageLine d;
        ASSERT_TRUE(parse_damage_line(line, &d)) << line;
        EXPECT_EQ(d.entry, 4);
        EXPECT_FALSE(d.has_name);
        EXPECT_EQ(d.offset, (long long)record);
        EXPECT_EQ(d.reason, CHECK_RECORD_DAMAGED_TEXT);
    }
}

TEST(CheckRecord, EveryCutInsideTheRecordIsDamageExceptInsideTheMagic)
{
    const std::string plain = unchecked_installer();
    const std::string sound = with_check_record(plain);
    const size_t record = map_container(plain).end;
    for (size_t length = record; length < sound.size(); length++) {
        SCOPED_TRACE("cut to " + std::to_string(length));
        std::string line;
        bool passed = check_file(sound.substr(0, length), &line);
        EXPECT_EQ(passed, length < record + CHECK_MAGIC_SIZE) << line;
        if (!passed) {
            EXPECT_NE(line.find(CHECK_RECORD_DAMAGED_TEXT), std::string::npos) << line;
        }
    }
}

// A record found from its footer at the end but not right behind the
// terminator, or the other way round: a terminator forged in front of the
// record (then entries would be missing), the record's magic changed
// (then no CRC would be compared, and a damaged payload would install), a
// footer that does not repeat its record. Each is refused before anything
// is written.
TEST(CheckRecord, ARecordFoundOneWayAndNotTheOtherIsDamage)
{
    const std::string plain = unchecked_installer();
    const std::string sound = with_check_record(plain);
    const ContainerMap m = map_container(plain);
    const long long record = (long long)m.end;
    auto changed = [&](size_t at, const std::string& bytes) {
        std::string f = sound;
        f.replace(at, bytes.size(), bytes);
        return f;
    };
    const std::string terminator_size = "\xFF\xFF\xFF\xFF";
    std::string magic_and_payload = changed(m.end + 3, "\x4A"); // 'C' to 'J'
    magic_and_payload[m.headers[0] + ENTRY_HEADER_SIZE + 5] = 'h';
    const size_t footer = sound.size() - CHECK_FOOTER_SIZE;
    const struct {
        const char* label;
        std::string file;
        long entry;
        long long offset;
        std::string reason;
    } cases[] = {
        {"a terminator forged at entry 1", changed(m.headers[0] + ENTRY_NAME_SIZE, terminator_size),
         1, (long long)m.headers[0], WALK_RECORD_ELSEWHERE_TEXT},
        {"a terminator forged at entry 3", changed(m.headers[2] + ENTRY_NAME_SIZE, terminator_size),
         3, (long long)m.headers[2], WALK_RECORD_ELSEWHERE_TEXT},
        {"a byte of the magic and a byte of a payload", magic_and_payload, 4, record,
         CHECK_RECORD_DAMAGED_TEXT},
        {"a byte of the footer's magic", changed(footer + 1, "M"), 4, record,
         CHECK_RECORD_DAMAGED_TEXT},
        {"the footer's count", changed(footer + CHECK_MAGIC_SIZE, "\x04"), 4, record,
         CHECK_RECORD_DAMAGED_TEXT},
        {"the footer's offset", changed(footer + CHECK_MAGIC_SIZE + 4,
                                        std::string(1, (char)(sound[footer + CHECK_MAGIC_SIZE + 4] ^ 1))),
         4, record, CHECK_RECORD_DAMAGED_TEXT},
    };
    SimSite site = sim_site_create();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(c.file.size(), sound.size());
        ASSERT_NE(c.file, sound) << "the case changes nothing";
        DamageLine d;
        ASSERT_NO_FATAL_FAILURE(install_is_refused(site, c.file, &d));
        EXPECT_EQ(d.entry, c.entry);
        EXPECT_FALSE(d.has_name) << d.name;
        EXPECT_EQ(d.offset, c.offset);
        EXPECT_EQ(d.reason, c.reason);
    }
}

// A terminator forged at entry 1 in front of a sound record and footer,
// then a transfer's padding: the footer is looked for across up to
// CHECK_PADDING_MAX bytes of zero and 0x1A behind it, so the file is
// refused, by the installer and by hlvunpack -t alike. Past the bound it
// is no longer looked for, and the file reads as one without a record.
TEST(CheckRecord, AFooterIsFoundAcrossPaddingUpToItsBound)
{
    const std::string sound = with_check_record(unchecked_installer());
    std::string forged = sound;
    forged.replace(map_container(sound).headers[0] + ENTRY_NAME_SIZE, 4, "\xFF\xFF\xFF\xFF");
    std::string mixed;
    for (int i = 0; i < CHECK_PADDING_MAX; i++)
        mixed += i % 3 ? '\x1A' : '\0';
    const struct {
        const char* label;
        std::string padding;
        bool found;
    } cases[] = {
        {"20 zero bytes", std::string(20, '\0'), true},
        {"0x1A and zero bytes up to the bound", mixed, true},
        {"one zero byte past the bound", std::string(CHECK_PADDING_MAX + 1, '\0'), false},
        {"a byte other than padding behind the footer", "\x1A\x1A\x01", false},
    };
    SimSite site = sim_site_create();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string file = forged + c.padding;
        const std::string path = site.world.root + "/forged.exe";
        write_file(path, file);
        RunResult r = run_program({built("hlvunpack"), "-t", path}, site.world.root, nullptr);
        if (!c.found) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(contains(r.out, "carries no checksums")) << r.out;
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(contains(r.err, WALK_RECORD_ELSEWHERE_TEXT)) << r.err;
        DamageLine d;
        ASSERT_NO_FATAL_FAILURE(install_is_refused(site, file, &d));
        EXPECT_EQ(d.entry, 1);
        EXPECT_EQ(d.reason, WALK_RECORD_ELSEWHERE_TEXT);
    }
}

// No more entries than the installer counts (its entry counter is 16 bits
// wide): a file of 32768 entries, with or without a record, is refused at
// its entry 32768 before anything is written, with the reason that is
// true; hlvunpack, which must agree with the installer on every file,
// finds it damaged at the same entry in its test and extracts nothing.
TEST(CheckRecord, MoreEntriesThanTheInstallerCountsAreRefusedBeforeAnythingIsWritten)
{
    std::vector<FixtureEntry> entries;
    for (int i = 0; i < 32768; i++)
        entries.push_back(literal_entry("E" + std::to_string(i), ""));
    const std::string plain = installer_file(entries);
    const FileContainer c = parse_container(plain);
    ASSERT_EQ(c.entries.size(), 32768u);
    SimSite site = sim_site_create();
    for (const std::string& file : {plain, with_check_record(plain)}) {
        SCOPED_TRACE(file.size() == plain.size() ? "without a record" : "with a record");
        DamageLine d;
        ASSERT_NO_FATAL_FAILURE(install_is_refused(site, file, &d));
        EXPECT_EQ(d.entry, 32768);
        EXPECT_EQ(d.name, "E32767");
        EXPECT_EQ(d.offset, (long long)c.entries.back().offset);
        EXPECT_EQ(d.reason, WALK_TOO_MANY_TEXT);

        const std::string path = site.world.root + "/many.exe", dir = site.world.root + "/out";
        write_file(path, file);
        RunResult r = run_program({built("hlvunpack"), "-t", "-q", path}, site.world.root, nullptr);
        EXPECT_EQ(r.status, 1);
        ASSERT_TRUE(parse_unpack_damage_line(r.err, &d)) << "[" << r.err << "]";
        EXPECT_EQ(d.entry, 32768);
        EXPECT_EQ(d.reason, WALK_TOO_MANY_TEXT);
        EXPECT_EQ(lines_of(r.out).back(), "Errors detected in " + path + ".");
        r = run_program({built("hlvunpack"), "-d", dir, path}, site.world.root, nullptr);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, WALK_TOO_MANY_TEXT)) << r.err;
        EXPECT_FALSE(file_exists(dir));
    }
}

} // namespace
