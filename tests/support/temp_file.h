// A temporary file for one test: created in $TMPDIR (or /tmp) under a
// unique name with the given bytes, read back whole, removed with the
// object. A plain file, so that the streams may open it in every mode.
// Failures throw, which fails the test.
#ifndef HLV_TESTS_TEMP_FILE_H
#define HLV_TESTS_TEMP_FILE_H

#include <string>

struct TempFile {
    std::string path;
    explicit TempFile(const std::string& bytes);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    std::string content() const; // the file's bytes now
};

#endif
