// The container reader on installer files built by the tests: where it finds
// headers, how it moves past and copies payloads, and the damage it tells.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "container/container.h"
#include "fault_texts.h"
#include "fixtures.h"
#include "os/streams.h"
#include "temp_file.h"

namespace {

// A stream on the file, standing at the container.
std::unique_ptr<BinStream> open_container(const TempFile& file)
{
    auto s = std::make_unique<BinStream>();
    // A failed open throws here, which googletest reports as a failure of the calling test, so no
    // test goes on with a stream that isn't open.
    if (!stream_open_read(s.get(), file.path.c_str()))
        throw std::runtime_error("cannot open " + file.path);
    stream_seek_absolute(s.get(), CONTAINER_OFFSET);
    return s;
}

std::string stub()
{
    // Zero bytes up to CONTAINER_OFFSET, so that whatever a test appends starts exactly where
    // open_container seeks to.
    return std::string(CONTAINER_OFFSET, '\0');
}

TEST(ContainerReader, WalksHeadersAtTheirOffsetsAndStopsAtTheTerminator)
{
    std::string big(70000, 'x'); // longer than 65535 bytes: counted in 32 bits
    // The bytes appended after installer_file's result show that reading can end at the terminator
    // with data still following it.
    TempFile file(installer_file({literal_entry("HLVFORM.DAT", "order form"),
                                  FixtureEntry{"OSTREL.SC1", big, (int32_t)big.size()},
                                  FixtureEntry{"EMPTY.STN", "", 0}}) +
                  "trailing bytes behind the terminator");
    auto s = open_container(file);
    EntryHeader h;
    // Follows by arithmetic where each header must start: the header size plus the stored size is
    // added per entry. For a payload stored as 70000 bytes, a size kept in 16 bits would come out
    // as 4464, and the next position check would fail.
    int64_t expected = CONTAINER_OFFSET;
    const char* names[] = {"HLVFORM.DAT", "OSTREL.SC1", "EMPTY.STN"};
    for (const char* name : names) {
        ASSERT_EQ(stream_tell(s.get()), expected);
        ASSERT_EQ(read_entry_header(s.get(), &h), CONTAINER_OK);
        EXPECT_STREQ(h.name, name);
        ASSERT_EQ(skip_entry_payload(s.get(), &h), CONTAINER_OK);
        expected += ENTRY_HEADER_SIZE + h.stored_size;
    }
    // The terminator is read like any other header and returns CONTAINER_OK; only is_terminator
    // tells it from an entry, so a caller has to ask before it skips or copies a payload.
    ASSERT_EQ(read_entry_header(s.get(), &h), CONTAINER_OK);
    EXPECT_TRUE(is_terminator(&h));
    stream_close(s.get());
}

TEST(ContainerReader, TerminatorWhateverItsNameAndMinusTwoIsNone)
{
    TempFile any(stub() + entry_header("", -1));
    auto s = open_container(any);
    EntryHeader h;
    ASSERT_EQ(read_entry_header(s.get(), &h), CONTAINER_OK);
    EXPECT_TRUE(is_terminator(&h));
    stream_close(s.get());

    // Twenty escape characters would be CONTAINER_NAME_CONTROL in an entry's header, but the four
    // FF bytes make the size -1. The size therefore has to be judged before the name.
    TempFile control(stub() + std::string(20, '\x1b') + "\xFF\xFF\xFF\xFF");
    s = open_container(control);
    ASSERT_EQ(read_entry_header(s.get(), &h), CONTAINER_OK);
    EXPECT_TRUE(is_terminator(&h));
    stream_close(s.get());

    // Only -1 ends the container. The name here is good and a proper terminator follows, so the
    // size -2 alone causes the fault.
    TempFile minus_two(stub() + entry_header("A.DAT", -2) + entry_header("A.DAT", -1));
    s = open_container(minus_two);
    EXPECT_EQ(read_entry_header(s.get(), &h), CONTAINER_BAD_SIZE);
    stream_close(s.get());
}

TEST(ContainerReader, BytesBehindTheNamesZeroAreIgnored)
{
    std::string filled = entry_header("A.DAT", 0); // 01 01 01 01 at 16 to 19
    std::string zeros = filled;
    // A.DAT fills bytes 0 to 4 and its zero stands at 5. The loop stops before 20, where the size
    // field begins, so the stored size stays 0.
    for (int i = 5; i < 20; i++)
        zeros[i] = 0;
    std::string junk = filled;
    // Starts at 6, not 5, to keep the zero that ends the name. An escape character before that
    // zero would be a fault.
    for (int i = 6; i < 20; i++)
        junk[i] = '\x1b'; // never read, so never damage
    for (const std::string& header : {filled, zeros, junk}) {
        TempFile file(stub() + header + entry_header("", -1));
        auto s = open_container(file);
        EntryHeader h;
        ASSERT_EQ(read_entry_header(s.get(), &h), CONTAINER_OK);
        EXPECT_STREQ(h.name, "A.DAT");
        EXPECT_EQ(h.stored_size, 0);
        stream_close(s.get());
    }
}

TEST(ContainerReader, FaultyNamesAreDamageAndKeepTheFieldForTheMessage)
{
    struct Case {
        // All 20 bytes of the name field. The explicit length in the cases below is needed because
        // a string built from a plain literal would stop at the first zero.
        std::string field;
        ContainerFault fault;
    } cases[] = {
        {std::string("ABCDEFGHIJKLMNOPQRST", 20), CONTAINER_NAME_UNTERMINATED},
        {std::string("A\x1b[2J\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 20), CONTAINER_NAME_CONTROL},
        {std::string("A\x7f\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 20), CONTAINER_NAME_CONTROL},
    };
    for (const Case& c : cases) {
        // The size is 0 and a terminator follows, so the name is the only thing wrong with this
        // container.
        TempFile file(stub() + c.field + std::string("\0\0\0\0", 4) + entry_header("", -1));
        auto s = open_container(file);
        EntryHeader h;
        EXPECT_EQ(read_entry_header(s.get(), &h), c.fault);
        // Compared by length, not as a C string: the first case fills all 20 bytes and has no zero
        // to stop at.
        EXPECT_EQ(std::string(h.name, 20), c.field);
        stream_close(s.get());
    }
}

TEST(ContainerReader, TheFileEndingAtOrInsideAHeaderIsTold)
{
    std::string entry = entry_header("A.DAT", 3) + "abc";
    struct Case {
        size_t keep; // bytes of the container kept
        ContainerFault fault;
    } cases[] = {
        {0, CONTAINER_ENDS_BEFORE_TERMINATOR},
        {1, CONTAINER_CUT_HEADER},
        {23, CONTAINER_CUT_HEADER},
        {entry.size(), CONTAINER_ENDS_BEFORE_TERMINATOR},
        {entry.size() + 12, CONTAINER_CUT_HEADER},
    };
    // The entry takes 27 bytes: 20 for the name, 4 for the size and 3 of payload. Keeping 27 ends
    // the file cleanly between entries, while keeping 39 leaves 12 bytes of the second header.
    std::string whole = entry + entry_header("A.DAT", -1);
    for (const Case& c : cases) {
        TempFile file(stub() + whole.substr(0, c.keep));
        auto s = open_container(file);
        EntryHeader h;
        ContainerFault fault = read_entry_header(s.get(), &h);
        // Cuts of 0, 1 and 23 bytes fail on the first header. The two longer ones leave the first
        // entry whole, so it is skipped and the fault must come from the second read.
        if (fault == CONTAINER_OK) {
            ASSERT_FALSE(is_terminator(&h));
            ASSERT_EQ(skip_entry_payload(s.get(), &h), CONTAINER_OK);
            fault = read_entry_header(s.get(), &h);
        }
        EXPECT_EQ(fault, c.fault) << "kept " << c.keep;
        stream_close(s.get());
    }
}

TEST(ContainerReader, SkipAndCopyRefuseAPayloadPastTheEnd)
{
    // The header promises 10 bytes of payload, but the file ends after 3.
    TempFile file(stub() + entry_header("A.DAT", 10) + "abc");
    auto s = open_container(file);
    EntryHeader h;
    ASSERT_EQ(read_entry_header(s.get(), &h), CONTAINER_OK);
    int64_t payload = stream_tell(s.get());
    EXPECT_EQ(skip_entry_payload(s.get(), &h), CONTAINER_CUT_PAYLOAD);
    // The refused skip has not moved the stream: nothing goes backwards or
    // past the end.
    EXPECT_EQ(stream_tell(s.get()), payload);

    TempFile out_file("");
    auto out = std::make_unique<BinStream>();
    ASSERT_TRUE(stream_open_write(out.get(), out_file.path.c_str()));
    // Works on the same stream straight after the refused skip, and so relies on it still standing
    // at the first payload byte.
    EXPECT_EQ(copy_entry_payload(s.get(), &h, out.get()), CONTAINER_CUT_PAYLOAD);
    // Closed before the size is taken, as written bytes may still wait in the stream's buffer
    // until then.
    ASSERT_TRUE(stream_close(out.get()));
    // Only the bytes that were there: no filler for the missing ones.
    auto in = std::make_unique<BinStream>();
    ASSERT_TRUE(stream_open_read(in.get(), out_file.path.c_str()));
    EXPECT_EQ(stream_file_size(in.get()), 3);
    stream_close(in.get());
    stream_close(s.get());
}

TEST(ContainerReader, CopyPassesPayloadsOfAnySizeUnchanged)
{
    // Sizes below, at and past the end of one stream buffer.
    std::string all;
    // The i * 7 part alone would repeat every 256 bytes; i >> 8 shifts each block by one, so byte
    // 0 is 0 and byte 256 is 1. A block that is dropped, doubled or swapped with its neighbour
    // changes the result.
    for (size_t i = 0; i < STREAM_BUFFER_SIZE + 4464; i++)
        all += (char)(i * 7 + (i >> 8));
    for (size_t size : {(size_t)0, (size_t)1, (size_t)STREAM_BUFFER_SIZE / 2,
                        (size_t)STREAM_BUFFER_SIZE, all.size()}) {
        std::string payload = all.substr(0, size);
        TempFile file(stub() + entry_header("A.DAT", (int32_t)size) + payload +
                      entry_header("A.DAT", -1));
        auto s = open_container(file);
        EntryHeader h;
        ASSERT_EQ(read_entry_header(s.get(), &h), CONTAINER_OK);
        TempFile out_file("");
        auto out = std::make_unique<BinStream>();
        ASSERT_TRUE(stream_open_write(out.get(), out_file.path.c_str()));
        ASSERT_EQ(copy_entry_payload(s.get(), &h, out.get()), CONTAINER_OK);
        ASSERT_TRUE(stream_close(out.get()));
        // The container stands at the terminator.
        ASSERT_EQ(read_entry_header(s.get(), &h), CONTAINER_OK);
        EXPECT_TRUE(is_terminator(&h));
        stream_close(s.get());

        // Read back with stdio instead of a BinStream, so the check does not depend on the stream
        // code that wrote the file.
        FILE* f = fopen(out_file.path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        // Room for one byte more than expected, so a copy that is too long shows up as a
        // difference; resize then cuts the string to what was really read.
        std::string copied(size + 1, '\0');
        copied.resize(fread(copied.data(), 1, copied.size(), f));
        fclose(f);
        EXPECT_EQ(copied, payload) << "size " << size;
    }
}

// Every fault says what the user reads (fault_texts.h), and each its own.
TEST(ContainerReader, EveryFaultHasItsOwnText)
{
    for (int f = CONTAINER_OK + 1; f < CONTAINER_FAULT_COUNT; f++) {
        const char* text = container_fault_text((ContainerFault)f);
        EXPECT_STREQ(text, container_reason((ContainerFault)f));
        // EXPECT_STREQ also passes when both texts are null, so this stops the test before strlen
        // would be given a null pointer.
        ASSERT_NE(text, nullptr);
        EXPECT_GT(strlen(text), 0u);
        // Comparing with the lower-numbered faults is enough: over the outer loop each pair meets
        // once.
        for (int g = CONTAINER_OK + 1; g < f; g++)
            EXPECT_STRNE(text, container_fault_text((ContainerFault)g));
    }
}

} // namespace
