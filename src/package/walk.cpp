// The container walk (walk.h says what it reads and what is damage;
// checksum.h holds the record's byte layout). The stream sums the CRC-32
// of each header and payload from the very reads that parse and expand
// them, so no byte is read twice. Each entry's sum and header offset go
// into the caller's WalkVerdicts until the record behind the terminator
// has been read into its record_crcs and can be compared with them; the
// walk under way is held in static pointers shared by its routines.
#include "package/walk.h"

#include <errno.h>
#include <string.h>

#include "container/checksum.h"
#include "package/names.h"

// The record's numbers are little-endian, as the host's: they are read and
// compared as they stand in memory.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "a little-endian host");
static_assert(sizeof(uint32_t) == CHECK_ENTRY_SIZE, "a CRC of the record is 4 bytes");

// The walk under way: its stream, the end of the file, the result and
// the verdicts' record.
static BinStream* walk_stream;
static int64_t walk_file_size;
static WalkResult* walk_result;
static WalkVerdicts* verdicts;

const char* walk_entry_fault(const WalkEntry* entry, int64_t* offset)
{
    *offset = entry->offset;
    if (entry->unsafe)
        return entry->unsafe;
    if (entry->stream != EXPAND_OK) {
        *offset = entry->stream_at;
        return expand_fault_text(entry->stream);
    }
    return nullptr;
}

enum : uint32_t { CRC_RESIDUE = 0x2144DF1C };


// True when the CHECK_FOOTER_SIZE bytes `got`, which stand at file offset
// `at`, are a footer (see checksum.h) whose offset names the place
// 20 + 4 x N bytes in front of it, that place in *start.
static bool is_footer(const unsigned char* got, int64_t at, int64_t* start)
{
    uint32_t count = get_le32(got + CHECK_FOOTER_COUNT_AT);
    *start = at - CHECK_BODY_FIXED_SIZE - (int64_t)count * CHECK_ENTRY_SIZE;
    return memcmp(got, CHECK_MAGIC, CHECK_MAGIC_SIZE) == 0 &&
           get_le64(got + CHECK_FOOTER_START_AT) == (uint64_t)*start;
}

// is_footer of the CHECK_FOOTER_SIZE bytes at the stream's position.
static bool read_footer(BinStream* s, int64_t* start)
{
    int64_t at = stream_tell(s);
    unsigned char got[CHECK_FOOTER_SIZE];
    return stream_read(s, got, sizeof got) == sizeof got && is_footer(got, at, start);
}

// Reads the record at the stream's position, `start`, behind a container of
// `count` entries into the verdicts' record_crcs; *footer tells its form. A record that
// agrees with itself sets their record_count, whether its N is `count` (sound)
// or not (damaged). Summing is left on.
static WalkRecord read_record(BinStream* s, uint32_t count, int64_t start, bool* footer)
{
    unsigned char got[CHECK_MAGIC_SIZE + 4] = {};
    stream_sum_start(s, crc32_update);
    stream_read(s, got, sizeof got); // the magic and N
    *footer = memcmp(got, CHECK_MAGIC, CHECK_MAGIC_SIZE) == 0;
    if (!*footer && memcmp(got, CHECK_MAGIC_FIRST, CHECK_MAGIC_SIZE) != 0)
        return WALK_RECORD_NONE;
    uint32_t n = get_le32(got + CHECK_COUNT_AT);
    if (n > WALK_RECORD_MAX)
        return WALK_RECORD_DAMAGED;
    // The entries' CRCs, the terminator's, and the record's own CRC of
    // every byte before it. A CRC-32 summed over bytes and then their own
    // CRC (little-endian) always comes to CRC_RESIDUE, so the record's own
    // CRC is checked by summing it too.
    size_t size = (n + 2) * sizeof verdicts->record_crcs[0];
    int64_t named;
    if (stream_read(s, verdicts->record_crcs, size) != size || stream_sum_value(s) != CRC_RESIDUE ||
        (*footer && (!read_footer(s, &named) || named != start)))
        return WALK_RECORD_DAMAGED;
    verdicts->record_count = n;
    return n == count ? WALK_RECORD_SOUND : WALK_RECORD_DAMAGED;
}

// True when the file ends, from `from` on, in a footer with at most
// CHECK_PADDING_MAX bytes of zero or 0x1A behind it, with the start of the
// record it names in *start. The tail is read once and each place of a
// footer tried from the end backwards while the bytes behind it are
// padding (a footer's own last bytes are zero too). The tail's buffer is
// static: on the stack the stack protector would guard it, at some 100
// bytes of the installer's code.
static bool footer_at_end(BinStream* s, int64_t from, int64_t* start)
{
    static unsigned char tail[CHECK_PADDING_MAX + CHECK_FOOTER_SIZE];
    int64_t n = walk_file_size - from;
    if (n > (int64_t)sizeof tail)
        n = sizeof tail;
    int64_t base = walk_file_size - n;
    if (n < CHECK_FOOTER_SIZE || !stream_seek_absolute(s, base) ||
        stream_read(s, tail, (size_t)n) != (size_t)n)
        return false;
    for (int64_t end = n;; end--) {
        if (is_footer(tail + end - CHECK_FOOTER_SIZE, base + end - CHECK_FOOTER_SIZE, start))
            return true;
        unsigned char last = tail[end - 1];
        if (end == CHECK_FOOTER_SIZE || (last != 0 && last != 0x1A))
            return false;
    }
}

// Sets the fault; `header` null for a line without a name.
static void set_fault(WalkFaultKind kind, long entry, const EntryHeader* header, int64_t offset,
                      const char* reason)
{
    WalkFault* f = &walk_result->fault;
    f->kind = kind;
    f->entry = entry;
    f->named = header != nullptr;
    if (header)
        f->header = *header;
    f->offset = offset;
    f->reason = reason;
}

// True (with the fault set) when the stream has failed.
static bool read_failed()
{
    int error = walk_stream->error;
    if (!error)
        return false;
    set_fault(WALK_READ_FAILED, 0, nullptr, stream_tell(walk_stream), nullptr);
    walk_result->fault.error = error;
    return true;
}

WalkCrc walk_entry_crc(const WalkVerdicts* v, long number)
{
    if (v->record_count < 0 || number < 1)
        return WALK_CRC_UNCHECKED;
    if (number > v->record_count)
        return WALK_CRC_MISMATCH; // not one of the record's entries
    if (number > v->kept)
        return WALK_CRC_UNCHECKED;
    return v->entry_crcs[number - 1] == v->record_crcs[number - 1] ? WALK_CRC_MATCH
                                                                   : WALK_CRC_MISMATCH;
}

bool walk_record_crc(const WalkVerdicts* v, long number, uint32_t* crc)
{
    if (v->record_count < 0 || number < 1 || number > v->record_count)
        return false;
    *crc = v->record_crcs[number - 1];
    return true;
}

// The payload of entry `e`, its header read: the name rule, then the
// expansion into the caller's output or to nowhere (with `sum_only` a read
// through it, summed, in the buffer's runs). False when the walk ends (a
// failed read, with the fault set).
static bool walk_payload(WalkEntry* e, bool go_on, bool sum_only, const WalkCalls* calls)
{
    BinStream* s = walk_stream;
    e->unsafe = unsafe_name_reason(e->header.name);
    if (e->unsafe && !go_on)
        return true;
    BinStream* out = !sum_only && !e->unsafe && calls && calls->output
                         ? calls->output(calls->context, e)
                         : nullptr;
    int64_t end = stream_tell(s) + e->header.stored_size;
    for (;;) {
        stream_set_limit(s, e->header.stored_size);
        ExpandResult result{EXPAND_OK, 0};
        if (sum_only) {
            size_t run;
            while (stream_peek(s, &run), run)
                stream_consume(s, run);
        } else {
            result = expand_pairs(s, out);
        }
        e->stream_at = stream_tell(s);
        if (go_on)
            while (stream_get(s) != STREAM_END) {
            } // the rest of a damaged stream, summed, to the next header
        stream_set_limit(s, -1);
        if (result.fault == EXPAND_OK && e->stream_at != end)
            result.fault = EXPAND_READ_ERROR; // the file changed under the walk
        e->stream = result.fault;
        e->expanded = result.written;
        if (read_failed())
            return false;
        if (!out || result.fault != EXPAND_WRITE_ERROR)
            return true;
        // The output failed: read the entry again, counting, so that the
        // check (and its CRC) still covers it.
        e->output_failed = true;
        out = nullptr;
        stream_sum_start(s, nullptr);
        stream_seek_absolute(s, e->offset);
        stream_sum_start(s, crc32_update);
        char header[ENTRY_HEADER_SIZE];
        stream_read(s, header, sizeof header);
    }
}

// Behind the terminator: the record, or a footer at the end of the file,
// and the CRCs against the record. False when the walk ends with a fault.
static bool walk_record(const EntryHeader* terminator, bool go_on)
{
    BinStream* s = walk_stream;
    WalkResult* r = walk_result;
    int64_t behind = r->terminator_at + ENTRY_HEADER_SIZE, at = behind, start;
    long count = r->entries;
    r->record = read_record(s, (uint32_t)count, behind, &r->footer);
    stream_sum_start(s, nullptr);
    int64_t end = stream_tell(s);
    const char* reason = CHECK_RECORD_DAMAGED_TEXT;
    if (r->record == WALK_RECORD_NONE) {
        end = behind;
        if (footer_at_end(s, behind, &start)) {
            r->record = WALK_RECORD_DAMAGED;
            r->footer = true;
            if (start != behind) {
                reason = WALK_RECORD_ELSEWHERE_TEXT; // named at the terminator
                at = r->terminator_at;
            }
        }
    }
    if (read_failed())
        return false;
    if (r->record == WALK_RECORD_DAMAGED) {
        if (count > WALK_RECORD_MAX)
            reason = WALK_TOO_MANY_TEXT;
        set_fault(WALK_DAMAGED, count + 1, nullptr, at, reason);
        return false;
    }
    r->unread = walk_file_size - end;
    if (r->record == WALK_RECORD_NONE)
        return true;
    for (long k = 0; k < count; k++) {
        if (verdicts->entry_crcs[k] == verdicts->record_crcs[k])
            continue;
        if (go_on) {
            r->faulty += !verdicts->own_faults[k]; // an entry counts once, whatever its faults
            continue;
        }
        r->faulty++;
        EntryHeader header;
        stream_seek_absolute(s, verdicts->entry_offsets[k]);
        read_entry_header(s, &header);
        set_fault(WALK_DAMAGED, k + 1, &header, verdicts->entry_offsets[k], CHECK_ENTRY_MISMATCH_TEXT);
        return false;
    }
    if (verdicts->entry_crcs[count] != verdicts->record_crcs[count]) {
        set_fault(WALK_DAMAGED, count + 1, terminator, r->terminator_at,
                  CHECK_ENTRY_MISMATCH_TEXT);
        return false;
    }
    return true;
}

// The walk itself; the stream may be left summing.
static bool walk_entries(BinStream* container, unsigned flags, long max_entries,
                         const WalkCalls* calls, WalkResult* result)
{
    BinStream* s = container;
    bool go_on = flags & WALK_GO_ON, sum_only = flags & WALK_SUM_ONLY;
    *result = WalkResult{};
    result->terminator_at = -1;
    result->unread = -1;
    walk_stream = s;
    walk_result = result;
    verdicts->kept = 0;
    verdicts->record_count = -1;
    walk_file_size = stream_file_size(s);
    if (walk_file_size < 0 && !s->error)
        s->error = errno; // told as a failed read at the first header
    for (long number = 1;; number++) {
        WalkEntry e{};
        e.number = number;
        e.offset = stream_tell(s);
        stream_sum_start(s, crc32_update);
        ContainerFault fault = read_entry_header(s, &e.header);
        if (read_failed())
            return false;
        if (fault == CONTAINER_OK) {
            if (is_terminator(&e.header)) {
                result->terminator_at = e.offset;
                if (number <= WALK_RECORD_MAX + 1)
                    verdicts->entry_crcs[number - 1] = stream_sum_value(s);
                stream_sum_start(s, nullptr);
                return walk_record(&e.header, go_on) && result->faulty == 0;
            }
            if (max_entries > 0 && number > max_entries) {
                set_fault(WALK_TOO_MANY, number, &e.header, e.offset, WALK_TOO_MANY_TEXT);
                return false;
            }
            if (stream_tell(s) + e.header.stored_size > walk_file_size)
                fault = CONTAINER_CUT_PAYLOAD;
        }
        if (fault != CONTAINER_OK) {
            set_fault(WALK_DAMAGED, number, container_fault_names_entry(fault) ? &e.header : nullptr,
                      e.offset, container_fault_text(fault));
            return false;
        }
        result->entries = number;
        if (!walk_payload(&e, go_on, sum_only, calls))
            return false;
        if (number <= WALK_RECORD_MAX) {
            verdicts->entry_crcs[number - 1] = stream_sum_value(s);
            verdicts->entry_offsets[number - 1] = e.offset;
            verdicts->kept = number;
        }
        result->walked = number;
        if (calls && calls->entry_done)
            calls->entry_done(calls->context, &e);
        int64_t at;
        const char* own = walk_entry_fault(&e, &at);
        if (go_on && number <= WALK_RECORD_MAX)
            verdicts->own_faults[number - 1] = own != nullptr;
        if (own) {
            result->faulty++;
            if (!go_on) {
                set_fault(WALK_DAMAGED, number, &e.header, at, own);
                return false;
            }
        }
    }
}

// Kept a routine of its own, so that a caller's constant flags and hooks
// still shape it: inlined, the installer grows by some 50 bytes.
__attribute__((noinline)) bool walk_container(BinStream* container, unsigned flags,
                                              long max_entries, const WalkCalls* calls,
                                              WalkResult* result, WalkVerdicts* v)
{
    verdicts = v;
    bool sound = walk_entries(container, flags, max_entries, calls, result);
    stream_sum_start(container, nullptr); // so that the caller may seek
    return sound;
}

void walk_record_from_end(BinStream* container, int64_t from, WalkVerdicts* v)
{
    verdicts = v;
    int64_t start;
    bool footer;
    stream_sum_start(container, nullptr);
    if (verdicts->record_count < 0 && footer_at_end(container, from, &start) &&
        stream_seek_absolute(container, start))
        read_record(container, (uint32_t)-1, start, &footer); // no N to agree with
    stream_sum_start(container, nullptr);
}
