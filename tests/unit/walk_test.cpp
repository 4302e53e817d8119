// The container walk as hlvunpack drives it, where the installer's runs do
// not show it: the record's form and the bytes left unread behind it, the
// walk going on behind an entry's own fault with a verdict for each entry,
// and the caller's output, failing or not.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "check_record.h"
#include "container/checksum.h"
#include "fixtures.h"
#include "os/streams.h"
#include "package/walk.h"
#include "temp_file.h"
#include "test_text.h"
#include "world.h"

namespace {

// What the hooks saw of each entry.
struct Seen {
    long number;
    std::string name;
    bool unsafe;
    ExpandFault stream;
    uint64_t expanded;
    bool output_failed;
};

struct Context {
    std::vector<Seen> seen;
    BinStream* out = nullptr; // handed to every entry when set
};

BinStream* output_hook(void* context, const WalkEntry*)
{
    return ((Context*)context)->out;
}

void done_hook(void* context, const WalkEntry* e)
{
    ((Context*)context)->seen.push_back(
        {e->number, e->header.name, e->unsafe != nullptr, e->stream, e->expanded, e->output_failed});
}

const WalkCalls CALLS = {output_hook, done_hook, nullptr};

// The verdicts of the last walk_file (a record too large for the stack).
WalkVerdicts walk_verdicts;

// Walks `file` from CONTAINER_OFFSET into *result.
bool walk_file(const std::string& file, unsigned flags, Context* context, WalkResult* result)
{
    TempFile f(file);
    auto s = std::make_unique<BinStream>();
    EXPECT_TRUE(stream_open_read(s.get(), f.path.c_str()));
    EXPECT_TRUE(stream_seek_absolute(s.get(), CONTAINER_OFFSET));
    WalkCalls calls = CALLS;
    calls.context = context;
    bool sound = walk_container(s.get(), flags, 0, &calls, result, &walk_verdicts);
    // Whatever ended the walk, the stream is left free to seek and read.
    EXPECT_EQ(s->sum, nullptr);
    EXPECT_EQ(s->limit, -1);
    EXPECT_TRUE(stream_seek_absolute(s.get(), CONTAINER_OFFSET));
    stream_close(s.get());
    return sound;
}

std::string three_entries()
{
    return installer_file({literal_entry("HLVFORM.DAT", std::string(3000, 'f')),
                           literal_entry("OSTREL.SC1", varied_bytes(5000, 3)),
                           literal_entry("OSTREL3.STN", "")});
}

TEST(Walk, TellsTheRecordItsFormAndTheBytesLeftUnread)
{
    const std::string plain = three_entries();
    const std::string sound = with_check_record(plain);
    const std::string first = with_first_check_record(plain);
    const struct {
        const char* label;
        std::string file;
        WalkRecord record;
        bool footer;
        int64_t unread;
    } cases[] = {
        {"no record", plain, WALK_RECORD_NONE, false, 0},
        {"no record, 128 bytes of 0x1A", plain + std::string(128, '\x1A'), WALK_RECORD_NONE, false,
         128},
        {"a record", sound, WALK_RECORD_SOUND, true, 0},
        {"a record, 128 bytes of 0x1A", sound + std::string(128, '\x1A'), WALK_RECORD_SOUND, true,
         128},
        {"a record, 4096 zero bytes", sound + std::string(4096, '\0'), WALK_RECORD_SOUND, true, 4096},
        {"a record, another record's footer", sound + check_footer(3, 99), WALK_RECORD_SOUND, true,
         CHECK_FOOTER_SIZE},
        {"the first form", first, WALK_RECORD_SOUND, false, 0},
        {"the first form, 100 bytes of 0x1A", first + std::string(100, '\x1A'), WALK_RECORD_SOUND,
         false, 100},
    };
    const int64_t terminator = (int64_t)map_container(plain).headers.back();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Context context;
        WalkResult r;
        EXPECT_TRUE(walk_file(c.file, 0, &context, &r));
        EXPECT_EQ(r.fault.kind, WALK_SOUND);
        EXPECT_EQ(r.record, c.record);
        EXPECT_EQ(r.footer, c.footer);
        EXPECT_EQ(r.unread, c.unread);
        EXPECT_EQ(r.terminator_at, terminator);
        EXPECT_EQ(r.entries, 3);
        EXPECT_EQ(r.walked, 3);
        ASSERT_EQ(context.seen.size(), 3u);
        EXPECT_EQ(context.seen[1].expanded, 5000u);
        for (long n = 1; n <= 3; n++)
            EXPECT_EQ(walk_entry_crc(&walk_verdicts, n), c.record == WALK_RECORD_SOUND ? WALK_CRC_MATCH
                                                                       : WALK_CRC_UNCHECKED);
    }
}

// Entry 2's stream is damaged and its byte changed after the record was
// made, entry 3's data byte changed too, entry 4's name is a device name;
// entries 1 and 5 are whole. Going on, the walk reads all five, gives each
// its verdict and counts each faulty entry once; stopping, it ends at
// entry 2.
TEST(Walk, GoesOnBehindAnEntrysOwnFaultAndGivesEachItsVerdict)
{
    const std::string cut_table = "\x05"; // a pair table that ends at once
    std::string file = with_check_record(
        installer_file({literal_entry("A.DAT", "first"), {"B.DAT", cut_table, 1},
                        literal_entry("C.DAT", "third"), literal_entry("CON", "fourth"),
                        literal_entry("E.DAT", "fifth")}));
    const ContainerMap m = map_container(file);
    file[m.headers[3] - 1] ^= 0x20; // entry 3's last literal byte
    file[m.headers[1] + ENTRY_HEADER_SIZE] = '\x06'; // entry 2's table, still cut

    Context context;
    WalkResult r;
    EXPECT_FALSE(walk_file(file, WALK_GO_ON, &context, &r));
    EXPECT_EQ(r.fault.kind, WALK_SOUND) << r.fault.reason;
    EXPECT_EQ(r.record, WALK_RECORD_SOUND);
    EXPECT_EQ(r.walked, 5);
    EXPECT_EQ(r.faulty, 3);
    ASSERT_EQ(context.seen.size(), 5u);
    EXPECT_EQ(context.seen[1].stream, EXPAND_CUT_TABLE);
    EXPECT_EQ(context.seen[2].stream, EXPAND_OK);
    EXPECT_TRUE(context.seen[3].unsafe);
    EXPECT_EQ(context.seen[3].expanded, 6u) << "an unsafe name is still expanded (counted)";
    EXPECT_EQ(context.seen[4].name, "E.DAT");
    const WalkCrc verdicts[] = {WALK_CRC_MATCH, WALK_CRC_MISMATCH, WALK_CRC_MISMATCH,
                                WALK_CRC_MATCH, WALK_CRC_MATCH};
    for (long n = 1; n <= 5; n++)
        EXPECT_EQ(walk_entry_crc(&walk_verdicts, n), verdicts[n - 1]) << "entry " << n;

    context.seen.clear();
    EXPECT_FALSE(walk_file(file, 0, &context, &r));
    EXPECT_EQ(r.fault.kind, WALK_DAMAGED);
    EXPECT_EQ(r.fault.entry, 2);
    EXPECT_EQ(r.fault.reason, std::string(expand_fault_text(EXPAND_CUT_TABLE)));
    EXPECT_EQ(r.walked, 2);
    EXPECT_EQ(context.seen.size(), 2u);
}

// The caller's output receives the expanded bytes; when it fails (a full
// disk: writes to /dev/full, beyond one buffer), the entry is read again
// counted, so its stream and CRC are still told.
TEST(Walk, ExpandsIntoTheCallersOutputAndChecksAnEntryWhoseOutputFailed)
{
    const std::string content = varied_bytes(STREAM_BUFFER_SIZE + 5000, 9);
    const std::string file = with_check_record(installer_file({literal_entry("BIG.DAT", content)}));
    TempFile written("");
    for (bool full : {false, true}) {
        SCOPED_TRACE(full ? "to /dev/full" : "to a file");
        auto out = std::make_unique<BinStream>();
        int fd = full ? open("/dev/full", O_WRONLY | O_CLOEXEC)
                      : open(written.path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(stream_open_write_fd(out.get(), fd));
        Context context;
        context.out = out.get();
        WalkResult r;
        EXPECT_TRUE(walk_file(file, WALK_GO_ON, &context, &r));
        bool closed = stream_close(out.get());
        ASSERT_EQ(context.seen.size(), 1u);
        EXPECT_EQ(context.seen[0].output_failed, full);
        EXPECT_EQ(context.seen[0].stream, EXPAND_OK);
        EXPECT_EQ(context.seen[0].expanded, content.size());
        EXPECT_EQ(walk_entry_crc(&walk_verdicts, 1), WALK_CRC_MATCH);
        EXPECT_EQ(closed, !full);
        if (!full) {
            EXPECT_SAME_BYTES(read_file(written.path), content);
        }
    }
}

} // namespace
