// Buffered binary file streams.
//
// A BinStream is one open file with one fixed buffer inside the record, so
// a stream never allocates. It is opened for reading or for writing (created
// or emptied), read and written one byte at a time through the buffer, and
// closed with every buffered byte written out and the close checked.
//
// Limits: offsets are 64-bit; a read stream can be given a read limit, after
// which it reports the end of data as if the file ended there (the container
// check uses it to expand one payload in place). The first failure of a
// stream is latched in `error` (an errno value) and later calls do nothing.
// A read stream can keep a running sum (a CRC) of the bytes taken from it,
// so that a reader checks what it reads in the same pass.
#ifndef HLV_OS_STREAMS_H
#define HLV_OS_STREAMS_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>

enum {
    STREAM_BUFFER_SIZE = 256 * 1024,
    // Room behind a write buffer's end, so that a writer may store a short
    // run of up to STREAM_WRITE_SLACK bytes in one go while the buffer has
    // room for at least its first byte (see stream_write_window).
    STREAM_WRITE_SLACK = 256,
    STREAM_END = -1,
};

enum StreamMode { STREAM_CLOSED = 0, STREAM_READ, STREAM_WRITE };

// Continues `sum` over `count` bytes (crc32_update has this form).
typedef uint32_t (*StreamSum)(uint32_t sum, const void* bytes, size_t count);

struct BinStream {
    int fd;
    StreamMode mode;
    int error;             // errno of the first failure, 0 while all is well
    int64_t buffer_offset; // file offset of buf[0]
    size_t pos;            // next byte in buf
    size_t len;            // read: end of the bytes that may be taken now;
                           // write: bytes pending
    size_t filled;         // read: end of the bytes really in buf (>= len)
    int64_t limit;         // read: bytes that may still be taken beyond len,
                           // or -1 for no limit
    StreamSum sum;         // read: while set, the bytes taken are summed
    uint32_t sum_value;    // the sum of the bytes taken before buf[sum_from]
    size_t sum_from;
    unsigned char buf[STREAM_BUFFER_SIZE + STREAM_WRITE_SLACK];
};

// A regular file only: a directory fails with EISDIR in s->error, any
// other special file (a FIFO, a device) with ENODEV, without blocking (a
// FIFO under the name never holds the program).
bool stream_open_read(BinStream* s, const char* host_path);
// A file created or emptied (for tools and tests: the installer writes its
// files through temp_create and stream_open_write_fd, never in place).
bool stream_open_write(BinStream* s, const char* host_path);
// A write stream on a descriptor opened for writing (such as a file made by
// temp_create); a negative `fd` is a failed open, with its reason in errno.
bool stream_open_write_fd(BinStream* s, int fd);
// Flushes (write streams) and closes; false when a write or the close
// failed, with the reason in s->error. Closing a closed stream is true.
bool stream_close(BinStream* s);

// Refills the buffer; returns the next byte or STREAM_END.
int stream_refill(BinStream* s);
// Writes out the buffer; false on failure.
bool stream_flush(BinStream* s);

inline int stream_get(BinStream* s)
{
    if (s->pos < s->len)
        return s->buf[s->pos++];
    return stream_refill(s);
}

inline bool stream_put(BinStream* s, int byte)
{
    if (s->len >= STREAM_BUFFER_SIZE && !stream_flush(s))
        return false;
    s->buf[s->len++] = (unsigned char)byte;
    return s->error == 0;
}

// Direct use of the buffer, for a reader or a writer that handles runs of
// bytes itself (the expander).
//
// Reading: stream_peek returns where the bytes that may be taken now start
// and sets `*count` to their number, refilling the buffer first when none
// are left; a count of 0 is the end of the data or a failure.
// stream_consume then takes `count` (at most the peeked count) of them.
inline const unsigned char* stream_peek(BinStream* s, size_t* count)
{
    if (s->pos == s->len && stream_refill(s) != STREAM_END)
        s->pos--; // the refill handed out the first byte; give it back
    *count = s->len - s->pos;
    return s->buf + s->pos;
}
inline void stream_consume(BinStream* s, size_t count) { s->pos += count; }

// Writing: stream_write_window returns where the next bytes go and sets
// `*room` to how many fit before the buffer is full (at least 1), flushing
// it first when it is full; nullptr after a failure. A store of up to
// STREAM_WRITE_SLACK bytes may start anywhere inside the room. The writer
// then calls stream_commit with the number of bytes it stored behind the
// window's start.
unsigned char* stream_write_window(BinStream* s, size_t* room);
inline void stream_commit(BinStream* s, size_t stored) { s->len += stored; }

// Reads up to `size` bytes; returns how many were read (fewer only at the
// end of the data or on a failure).
size_t stream_read(BinStream* s, void* into, size_t size);
bool stream_write(BinStream* s, const void* from, size_t size);

// Positioning of read streams without a read limit (false with one).
// Seeking beyond the end of the file is allowed, as with the platform's
// files; the next read reports the end.
bool stream_seek_absolute(BinStream* s, int64_t offset);
bool stream_seek_relative(BinStream* s, int64_t delta);
int64_t stream_tell(const BinStream* s);
// Length of the open file in bytes, or -1.
int64_t stream_file_size(const BinStream* s);

// Summing: from here on every byte taken from the stream is passed once, in
// order, to `sum` (nullptr stops it), starting from 0. The stream must not
// be seeked while it sums. stream_sum_value is the sum of the bytes taken
// since stream_sum_start.
void stream_sum_start(BinStream* s, StreamSum sum);
uint32_t stream_sum_value(BinStream* s);

// What tells one state of a file from another: what an edit of it
// changes. Its status (identity, size, the times of its last write and
// last change to the nanosecond; the change time moves with every write,
// and nothing but the system can set it) without what the file system
// changes on its own: the access time, which reading moves, and the
// blocks the file holds (the writeback of a freshly written file changes
// their count) with the preferred block size.
struct FileStamp {
    struct stat status;
};
// Clears in a stamp's status what is no part of the stamp.
void settle_stamp(FileStamp* stamp);
// The open file's stamp; false (the stamp all zero) when it cannot be had,
// with fstat's errno for an open stream.
bool stream_stamp(const BinStream* s, FileStamp* stamp);
// True when two stamps tell the same state of a file.
inline bool same_stamp(const FileStamp* a, const FileStamp* b)
{
    return memcmp(a, b, sizeof *a) == 0;
}

// A read limit: at most `count` more bytes are read before STREAM_END;
// -1 removes the limit.
void stream_set_limit(BinStream* s, int64_t count);

#endif
