// Installer files built by tests, without the packer: containers of any
// entries, and compressed streams whose blocks keep every code a literal
// (valid for any bytes), so a fixture can hold exactly the bytes a test
// wants.
#ifndef HLV_TESTS_FIXTURES_H
#define HLV_TESTS_FIXTURES_H

#include <cstdint>
#include <string>
#include <vector>

struct FixtureEntry {
    std::string name;      // up to 19 bytes; 20 makes a field without a zero
    std::string payload;   // the stored bytes
    int32_t stored_size;   // written as is (normally payload.size())
};

// A compressed stream of `bytes`: blocks of up to 65535 literal codes, each
// behind the pair table FF 80 FE that leaves every code a literal.
// `size` pseudo-random bytes of every value, the same for the same seed:
// an order that shows a misplaced byte.
std::string varied_bytes(size_t size, unsigned seed);

std::string literal_stream(const std::string& bytes);

// An entry whose payload is literal_stream(content).
FixtureEntry literal_entry(const std::string& name, const std::string& content);

// One 24-byte header: the name, zero bytes up to offset 15, 01 at 16 to 19
// (behind a name of up to 15 bytes), then the size, little-endian.
std::string entry_header(const std::string& name, int32_t stored_size);

// A small stream whose codes each stand for 2^28 bytes: code 0 is "aa",
// code k the pair (k-1, k-1), up to code 27 (as deep as the expansion
// stack goes); then `codes` (at most 65535) times code 27.
std::string quarter_gigabyte_codes(unsigned codes);

// The sample package of the whole-install tests: the order form, one
// scenery file and one situation file, of varied bytes; its entries in
// that order, and an installer file of them.
const std::string& sample_form();      // HLVFORM.DAT
const std::string& sample_scenery();   // OSTREL.SC1
const std::string& sample_situation(); // OSTREL3.STN
std::vector<FixtureEntry> sample_entries();
std::string sample_installer();

// The answers of a whole install with the defaults, as lines on standard
// input: the two screens, the drive, the directory, the launch offer.
inline constexpr char DEFAULT_ANSWERS[] = "\n\n\n\n\n";

// CONTAINER_OFFSET bytes of `stub` (zero-padded), the entries, and a
// terminator that repeats the last entry's name.
std::string installer_file(const std::vector<FixtureEntry>& entries, const std::string& stub = "");

#endif
