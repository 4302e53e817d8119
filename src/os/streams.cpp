// Buffered binary file streams on POSIX file descriptors (streams.h says
// what they promise).
//
// A read file is opened with O_NONBLOCK and checked by fstat at once, before
// any read. Read streams fill buf with read(2) and hand out bytes from
// it; a read limit hides the bytes beyond it (len stops short of filled).
// The running sum is brought up to date in runs, over the bytes taken
// since sum_from, before the buffer is refilled and when it is asked for.
// Write streams gather bytes in buf and write them out when it is full, on
// flush and on close; a short write is retried until all is written or
// write fails.
#include "os/streams.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/write_all.h"

static void stream_reset(BinStream* s, int fd, StreamMode mode)
{
    s->fd = fd;
    s->mode = mode;
    s->error = 0;
    s->buffer_offset = 0;
    s->pos = 0;
    s->len = 0;
    s->filled = 0;
    s->limit = -1;
    s->sum = nullptr;
}

bool stream_open_read(BinStream* s, const char* host_path)
{
    stream_reset(s, -1, STREAM_CLOSED);
    int fd;
    do
        fd = open(host_path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
        close(fd);
        fd = -1;
        errno = S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
    }
    if (fd < 0) {
        s->error = errno;
        return false;
    }
    stream_reset(s, fd, STREAM_READ);
    return true;
}

bool stream_open_write(BinStream* s, const char* host_path)
{
    int fd;
    do
        fd = open(host_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    return stream_open_write_fd(s, fd);
}

bool stream_open_write_fd(BinStream* s, int fd)
{
    stream_reset(s, fd, fd < 0 ? STREAM_CLOSED : STREAM_WRITE);
    if (fd < 0)
        s->error = errno;
    return fd >= 0;
}

bool stream_flush(BinStream* s)
{
    if (s->mode != STREAM_WRITE || s->error)
        return s->error == 0;
    if (!write_all(s->fd, s->buf, s->len)) {
        s->error = errno;
        return false;
    }
    s->buffer_offset += (int64_t)s->len;
    s->len = 0;
    return true;
}

bool stream_close(BinStream* s)
{
    if (s->mode == STREAM_CLOSED)
        return true;
    bool ok = true;
    if (s->mode == STREAM_WRITE)
        ok = stream_flush(s);
    if (close(s->fd) != 0 && ok) {
        s->error = errno;
        ok = false;
    }
    s->fd = -1;
    s->mode = STREAM_CLOSED;
    return ok && s->error == 0;
}

// Adds the bytes taken since the last call to the running sum.
static void stream_sum_taken(BinStream* s)
{
    if (s->sum)
        s->sum_value = s->sum(s->sum_value, s->buf + s->sum_from, s->pos - s->sum_from);
    s->sum_from = s->pos;
}

void stream_sum_start(BinStream* s, StreamSum sum)
{
    s->sum = sum;
    s->sum_value = 0;
    s->sum_from = s->pos;
}

uint32_t stream_sum_value(BinStream* s)
{
    stream_sum_taken(s);
    return s->sum_value;
}

// Makes more of the buffered bytes visible, up to the read limit.
static void stream_expose(BinStream* s)
{
    size_t hidden = s->filled - s->len;
    if (s->limit < 0) {
        s->len = s->filled;
    } else {
        size_t take = (int64_t)hidden < s->limit ? hidden : (size_t)s->limit;
        s->len += take;
        s->limit -= (int64_t)take;
    }
}

int stream_refill(BinStream* s)
{
    if (s->mode != STREAM_READ || s->error)
        return STREAM_END;
    if (s->pos < s->len)
        return s->buf[s->pos++];
    if (s->limit == 0)
        return STREAM_END;
    if (s->len < s->filled) {
        stream_expose(s);
        if (s->pos < s->len)
            return s->buf[s->pos++];
    }
    stream_sum_taken(s); // every buffered byte has been taken
    s->buffer_offset += (int64_t)s->filled;
    s->pos = s->len = s->filled = s->sum_from = 0;
    ssize_t n;
    do
        n = read(s->fd, s->buf, STREAM_BUFFER_SIZE);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        s->error = errno;
        return STREAM_END;
    }
    if (n == 0)
        return STREAM_END;
    s->filled = (size_t)n;
    stream_expose(s);
    return s->buf[s->pos++];
}

unsigned char* stream_write_window(BinStream* s, size_t* room)
{
    if (s->mode != STREAM_WRITE || s->error)
        return nullptr;
    if (s->len >= STREAM_BUFFER_SIZE && !stream_flush(s))
        return nullptr;
    *room = STREAM_BUFFER_SIZE - s->len;
    return s->buf + s->len;
}

size_t stream_read(BinStream* s, void* into, size_t size)
{
    unsigned char* to = (unsigned char*)into;
    size_t done = 0;
    while (done < size) {
        size_t have = s->len - s->pos;
        if (have == 0) {
            int c = stream_refill(s);
            if (c == STREAM_END)
                break;
            to[done++] = (unsigned char)c;
            continue;
        }
        size_t take = have < size - done ? have : size - done;
        memcpy(to + done, s->buf + s->pos, take);
        s->pos += take;
        done += take;
    }
    return done;
}

bool stream_write(BinStream* s, const void* from, size_t size)
{
    const unsigned char* p = (const unsigned char*)from;
    while (size > 0) {
        if (s->mode != STREAM_WRITE || s->error)
            return false;
        if (s->len >= STREAM_BUFFER_SIZE && !stream_flush(s))
            return false;
        size_t room = STREAM_BUFFER_SIZE - s->len;
        size_t take = room < size ? room : size;
        memcpy(s->buf + s->len, p, take);
        s->len += take;
        p += take;
        size -= take;
    }
    return s->error == 0;
}

int64_t stream_tell(const BinStream* s)
{
    return s->buffer_offset + (int64_t)(s->mode == STREAM_WRITE ? s->len : s->pos);
}

int64_t stream_file_size(const BinStream* s)
{
    struct stat st;
    if (s->mode == STREAM_CLOSED || fstat(s->fd, &st) != 0)
        return -1;
    return (int64_t)st.st_size;
}

void settle_stamp(FileStamp* stamp)
{
    memset(&stamp->status.st_atim, 0, sizeof stamp->status.st_atim);
    stamp->status.st_blocks = 0;
    stamp->status.st_blksize = 0;
}

bool stream_stamp(const BinStream* s, FileStamp* stamp)
{
    memset(stamp, 0, sizeof *stamp);
    if (s->mode == STREAM_CLOSED || fstat(s->fd, &stamp->status) != 0)
        return false;
    settle_stamp(stamp);
    return true;
}

bool stream_seek_absolute(BinStream* s, int64_t offset)
{
    if (s->mode != STREAM_READ || s->error || s->limit >= 0 || offset < 0)
        return false;
    // Within what is buffered (all of it visible, as there is no limit):
    // just move in the buffer.
    if (offset >= s->buffer_offset && offset <= s->buffer_offset + (int64_t)s->filled) {
        s->pos = (size_t)(offset - s->buffer_offset);
        return true;
    }
    if (lseek(s->fd, (off_t)offset, SEEK_SET) < 0) {
        s->error = errno;
        return false;
    }
    s->buffer_offset = offset;
    s->pos = s->len = s->filled = 0;
    return true;
}

bool stream_seek_relative(BinStream* s, int64_t delta)
{
    return stream_seek_absolute(s, stream_tell(s) + delta);
}

void stream_set_limit(BinStream* s, int64_t count)
{
    if (s->mode != STREAM_READ)
        return;
    if (count < 0) {
        s->limit = -1;
        s->len = s->filled;
        return;
    }
    size_t visible = s->filled - s->pos;
    if ((int64_t)visible > count) {
        s->len = s->pos + (size_t)count;
        s->limit = 0;
    } else {
        s->len = s->filled;
        s->limit = count - (int64_t)visible;
    }
}
