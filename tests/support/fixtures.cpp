// Installer fixtures built by tests. See fixtures.h.
#include "fixtures.h"

#include "container/container.h"

// Builds compressed streams and installer files as strings, byte by byte. literal_entry wraps
// content with literal_stream, and installer_file puts an entry_header before each payload and one
// more at the end; the sample functions feed these with varied_bytes of fixed sizes and seeds, so
// every run sees the same installer.
std::string literal_stream(const std::string& bytes)
{
    std::string s;
    size_t at = 0;
    // The loop runs at least once, so empty input still gives a block of length 0. 70000 bytes
    // give two blocks, of 65535 and 4465 codes.
    do {
        size_t n = bytes.size() - at;
        if (n > 65535)
            n = 65535;
        // FF skips codes 0 to 127, 80 is the literal entry of code 128, and FE skips the 127 codes
        // from 129 up to 256.
        s += "\xFF\x80\xFE";
        s += (char)(n >> 8);
        s += (char)(n & 0xFF);
        s.append(bytes, at, n);
        at += n;
    } while (at < bytes.size());
    return s;
}

FixtureEntry literal_entry(const std::string& name, const std::string& content)
{
    // Empty content is stored as no bytes at all, not as the five-byte empty block literal_stream
    // would give.
    std::string payload = content.empty() ? std::string() : literal_stream(content);
    return FixtureEntry{name, payload, (int32_t)payload.size()};
}

std::string entry_header(const std::string& name, int32_t stored_size)
{
    std::string h(ENTRY_HEADER_SIZE, '\0');
    for (size_t i = 0; i < name.size() && i < ENTRY_NAME_SIZE; i++)
        h[i] = name[i];
    // A name of 16 bytes or more reaches into offsets 16 to 19, where these marks would overwrite
    // it.
    if (name.size() < 16)
        for (int i = 16; i < 20; i++)
            h[i] = 1;
    // Unsigned, so that the shifts are plain: the terminator's -1 comes out as four FF bytes.
    uint32_t v = (uint32_t)stored_size;
    for (int i = 0; i < 4; i++)
        h[20 + i] = (char)((v >> (8 * i)) & 0xFF);
    return h;
}

std::string installer_file(const std::vector<FixtureEntry>& entries, const std::string& stub)
{
    std::string f = stub.substr(0, CONTAINER_OFFSET);
    f.resize(CONTAINER_OFFSET, '\0');
    std::string last;
    for (const auto& e : entries) {
        f += entry_header(e.name, e.stored_size);
        f += e.payload;
        last = e.name;
    }
    f += entry_header(last, -1);
    return f;
}

std::string varied_bytes(size_t size, unsigned seed)
{
    std::string s(size, '\0');
    unsigned x = seed;
    for (size_t i = 0; i < size; i++) {
        // Unsigned arithmetic wraps by definition. The byte is taken from bit 16 up because the
        // low bits of such a generator repeat after short periods.
        x = x * 1103515245u + 12345u;
        s[i] = (char)(x >> 16);
    }
    return s;
}

std::string quarter_gigabyte_codes(unsigned codes)
{
    // 1B (27) announces 28 entries, codes 0 to 27. The literal is split because a hex escape would
    // swallow the two letters behind it.
    std::string s = "\x1B" "aa";
    for (int k = 1; k < 28; k++)
        s += std::string(2, (char)(k - 1));
    s += "\xFF\x9C\xE2"; // codes 28 to 255 stay literals
    s += (char)(codes >> 8);
    s += (char)(codes & 0xFF);
    s += std::string(codes, '\x1B');
    return s;
}

const std::string& sample_form()
{
    static const std::string form = varied_bytes(5000, 1);
    return form;
}

const std::string& sample_scenery()
{
    static const std::string scenery = varied_bytes(70000, 2);
    return scenery;
}

const std::string& sample_situation()
{
    static const std::string situation = varied_bytes(1991, 3);
    return situation;
}

std::vector<FixtureEntry> sample_entries()
{
    return {literal_entry("HLVFORM.DAT", sample_form()),
            literal_entry("OSTREL.SC1", sample_scenery()),
            literal_entry("OSTREL3.STN", sample_situation())};
}

std::string sample_installer()
{
    return installer_file(sample_entries());
}
