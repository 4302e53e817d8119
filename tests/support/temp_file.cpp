// Temporary files for tests. See temp_file.h.
#include "temp_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>

// Keeps one uniquely named file on disk for as long as the object lives. The constructor writes
// and closes it, so code under test can open the path itself; content() opens it afresh and sees
// what has reached the file by then, and the destructor unlinks it.
TempFile::TempFile(const std::string& bytes)
{
    const char* base = getenv("TMPDIR");
    std::string name = std::string(base && *base ? base : "/tmp") + "/hlvtest.XXXXXX";
    // mkstemp writes the unique letters over the X's in place, so path is taken from name only
    // afterwards.
    int fd = mkstemp(name.data());
    if (fd < 0)
        throw std::runtime_error("mkstemp failed");
    path = name;
    size_t done = 0;
    // write may take fewer bytes than asked for; the loop goes on from where it stopped.
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            close(fd);
            throw std::runtime_error("cannot write " + path);
        }
        done += (size_t)n;
    }
    if (close(fd) != 0)
        throw std::runtime_error("cannot close " + path);
}

TempFile::~TempFile()
{
    unlink(path.c_str());
}

std::string TempFile::content() const
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open " + path);
    std::string s;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        s.append(buf, (size_t)n);
    close(fd);
    if (n < 0)
        throw std::runtime_error("cannot read " + path);
    return s;
}
