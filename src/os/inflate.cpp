// inflate: a raw deflate decoder, small rather than fast. See inflate.h.
//
// A deflate stream is a row of blocks, read a bit at a time from the least
// significant bit of each byte up. A block starts with three bits: BFINAL
// (1 on the last block) and BTYPE (0 stored, 1 fixed codes, 2 dynamic
// codes, 3 an error).
//
//   stored   to the next byte boundary; LEN (2 bytes, little-endian), NLEN
//            (LEN's ones' complement), then LEN bytes as they are
//   fixed    literal/length and distance symbols in the codes that the
//            format fixes (8, 9, 7 and 8 bits for the literal/length
//            ranges, 5 bits for every distance)
//   dynamic  HLIT (5 bits, + 257 literal/length lengths), HDIST (5 bits,
//            + 1 distance lengths), HCLEN (4 bits, + 4 lengths of 3 bits
//            of the code-length code, in the order ORDER below), then both
//            rows of lengths in the code-length code: 0-15 a length, 16 the
//            last length 3-6 times (2 extra bits), 17 zero 3-10 times (3),
//            18 zero 11-138 times (7)
//
// Symbols 0-255 are bytes, 256 ends the block, 257-285 are match lengths
// 3-258 (with extra bits), each followed by a distance symbol 0-29: 1 to
// 32768 bytes back (with extra bits). Huffman codes are canonical: a code
// is given by how many codes each length has and its symbols in code
// order, and it is read one bit at a time.
//
// Limits: codes of at most 15 bits; the output is one buffer of a size the
// caller knows, so distances reach back into it and no window is kept; a
// stream that wants bits beyond its input ends with INFLATE_CUT, and none
// is read there.
#include "os/inflate.h"

enum {
    MAX_BITS = 15,
    LITERAL_CODES_MAX = 286,
    DISTANCE_CODES_MAX = 30,
    FIXED_LITERAL_CODES = 288,
    CODE_LENGTH_CODES = 19,
    END_OF_BLOCK = 256,
    LENGTH_CODES = 29,
    // Codes of up to FAST_BITS bits are found by one look into a table
    // indexed by the next FAST_BITS bits; longer ones are read a bit at a
    // time.
    FAST_BITS = 9,
    FAST_SIZE = 1 << FAST_BITS,
};

namespace {
struct InflateState {
    unsigned char* out;
    size_t out_size;
    size_t out_count;
    const unsigned char* in;
    size_t in_size;
    size_t in_count;
    unsigned long bit_buffer; // bits read from `in` and not used yet
    int bit_count;
    bool cut; // bits were wanted beyond the end of `in` (zeros were given)
};

// A canonical code: the number of codes of each length, and the symbols
// ordered by their codes; and for every value of the next FAST_BITS bits,
// the symbol << 4 | the length of the code they begin with, or 0 when
// that code is longer (or there is none).
struct Huffman {
    short count[MAX_BITS + 1];
    short symbol[FIXED_LITERAL_CODES];
    unsigned short fast[FAST_SIZE];
};
} // namespace

static const unsigned short LENGTH_BASE[LENGTH_CODES] = {
    3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
    35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
static const unsigned char LENGTH_EXTRA[LENGTH_CODES] = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
static const unsigned short DISTANCE_BASE[DISTANCE_CODES_MAX] = {
    1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
static const unsigned char DISTANCE_EXTRA[DISTANCE_CODES_MAX] = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block gives the code-length code's lengths.
static const unsigned char ORDER[CODE_LENGTH_CODES] = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// The next `need` bits (at most 16), the first one read lowest.
static unsigned bits(InflateState* s, int need)
{
    unsigned long value = s->bit_buffer;
    while (s->bit_count < need) {
        if (s->in_count == s->in_size) {
            s->cut = true;
            return 0;
        }
        value |= (unsigned long)s->in[s->in_count++] << s->bit_count;
        s->bit_count += 8;
    }
    s->bit_buffer = value >> need;
    s->bit_count -= need;
    return (unsigned)(value & ((1UL << need) - 1));
}

static InflateResult stored(InflateState* s)
{
    // To the byte boundary: the whole bytes that the bit buffer read
    // ahead go back to the input, the bits of the current byte are
    // dropped.
    s->in_count -= (size_t)(s->bit_count / 8);
    s->bit_buffer = 0;
    s->bit_count = 0;
    if (s->in_size - s->in_count < 4)
        return INFLATE_CUT;
    const unsigned char* head = s->in + s->in_count;
    unsigned length = head[0] | head[1] << 8;
    if ((unsigned)(head[2] | head[3] << 8) != (~length & 0xFFFF))
        return INFLATE_BAD_BLOCK;
    s->in_count += 4;
    if (s->in_size - s->in_count < length)
        return INFLATE_CUT;
    if (s->out_size - s->out_count < length)
        return INFLATE_TOO_LONG;
    while (length--)
        s->out[s->out_count++] = s->in[s->in_count++];
    return INFLATE_OK;
}

// Builds the code of `n` symbols from their code lengths (0: no code).
// Returns 0 for a complete code, above 0 for an incomplete one and below 0
// for one with more codes than its lengths allow.
static int construct(Huffman* h, const short* length, int n)
{
    for (int len = 0; len <= MAX_BITS; len++)
        h->count[len] = 0;
    for (int i = 0; i < FAST_SIZE; i++)
        h->fast[i] = 0;
    for (int symbol = 0; symbol < n; symbol++)
        h->count[length[symbol]]++;
    if (h->count[0] == n)
        return 0; // no codes: decode finds none
    int left = 1; // codes of the current length still free
    for (int len = 1; len <= MAX_BITS; len++) {
        left = 2 * left - h->count[len];
        if (left < 0)
            return left;
    }
    short offset[MAX_BITS + 1];
    unsigned next_code[MAX_BITS + 1];
    offset[1] = 0;
    next_code[1] = 0;
    for (int len = 1; len < MAX_BITS; len++) {
        offset[len + 1] = (short)(offset[len] + h->count[len]);
        next_code[len + 1] = (next_code[len] + (unsigned)h->count[len]) << 1;
    }
    for (int symbol = 0; symbol < n; symbol++) {
        int len = length[symbol];
        if (len == 0)
            continue;
        h->symbol[offset[len]++] = (short)symbol;
        // The code's bits come first bit first: the table index is the
        // code reversed, with every value of the bits behind it.
        unsigned code = next_code[len]++, reversed = 0;
        for (int bit = 0; bit < len; bit++)
            reversed |= (code >> bit & 1) << (len - 1 - bit);
        if (len <= FAST_BITS)
            for (unsigned i = reversed; i < FAST_SIZE; i += 1u << len)
                h->fast[i] = (unsigned short)(symbol << 4 | len);
    }
    return left;
}

// The next symbol in code `h`, or -1 for bits that are no code of it: by
// the table while FAST_BITS bits can be had, else a bit at a time.
static int decode(InflateState* s, const Huffman* h)
{
    while (s->bit_count < FAST_BITS && s->in_count < s->in_size) {
        s->bit_buffer |= (unsigned long)s->in[s->in_count++] << s->bit_count;
        s->bit_count += 8;
    }
    if (s->bit_count >= FAST_BITS) {
        unsigned entry = h->fast[s->bit_buffer & (FAST_SIZE - 1)];
        if (entry != 0) {
            s->bit_buffer >>= entry & 15;
            s->bit_count -= (int)(entry & 15);
            return (int)(entry >> 4);
        }
    }
    unsigned long buffer = s->bit_buffer;
    int left = s->bit_count;
    int code = 0;  // the bits read so far
    int first = 0; // the first code of the current length
    int index = 0; // the index in h->symbol of that first code
    for (int len = 1; len <= MAX_BITS; len++) {
        if (left == 0) {
            if (s->in_count == s->in_size) {
                s->cut = true;
                return -1;
            }
            buffer = s->in[s->in_count++];
            left = 8;
        }
        code |= (int)(buffer & 1);
        buffer >>= 1;
        left--;
        int count = h->count[len];
        if (code - count < first) {
            s->bit_buffer = buffer;
            s->bit_count = left;
            return h->symbol[index + (code - first)];
        }
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return -1;
}

// The symbols of one block, up to its end-of-block symbol.
static InflateResult codes(InflateState* s, const Huffman* literal, const Huffman* distance)
{
    for (;;) {
        int symbol = decode(s, literal);
        if (s->cut)
            return INFLATE_CUT;
        if (symbol < 0)
            return INFLATE_BAD_SYMBOL;
        if (symbol == END_OF_BLOCK)
            return INFLATE_OK;
        if (symbol < END_OF_BLOCK) {
            if (s->out_count == s->out_size)
                return INFLATE_TOO_LONG;
            s->out[s->out_count++] = (unsigned char)symbol;
            continue;
        }
        symbol -= END_OF_BLOCK + 1;
        if (symbol >= LENGTH_CODES)
            return INFLATE_BAD_SYMBOL;
        size_t length = LENGTH_BASE[symbol] + bits(s, LENGTH_EXTRA[symbol]);
        symbol = decode(s, distance);
        if (s->cut)
            return INFLATE_CUT;
        if (symbol < 0 || symbol >= DISTANCE_CODES_MAX)
            return INFLATE_BAD_SYMBOL;
        size_t back = DISTANCE_BASE[symbol] + bits(s, DISTANCE_EXTRA[symbol]);
        if (s->cut)
            return INFLATE_CUT;
        if (back > s->out_count)
            return INFLATE_BAD_SYMBOL;
        if (length > s->out_size - s->out_count)
            return INFLATE_TOO_LONG;
        // Byte by byte: a match may overlap what it writes.
        for (; length > 0; length--, s->out_count++)
            s->out[s->out_count] = s->out[s->out_count - back];
    }
}

static InflateResult fixed(InflateState* s)
{
    short length[FIXED_LITERAL_CODES];
    Huffman literal, distance;
    int symbol = 0;
    for (; symbol < 144; symbol++)
        length[symbol] = 8;
    for (; symbol < 256; symbol++)
        length[symbol] = 9;
    for (; symbol < 280; symbol++)
        length[symbol] = 7;
    for (; symbol < FIXED_LITERAL_CODES; symbol++)
        length[symbol] = 8;
    construct(&literal, length, FIXED_LITERAL_CODES);
    for (symbol = 0; symbol < DISTANCE_CODES_MAX; symbol++)
        length[symbol] = 5;
    construct(&distance, length, DISTANCE_CODES_MAX);
    return codes(s, &literal, &distance);
}

// A code that is incomplete is allowed only when it is a single code of
// one bit (a block with one distance, say).
static bool usable(const Huffman* h, int built, int n)
{
    return built == 0 || (built > 0 && n - h->count[0] == h->count[1]);
}

static InflateResult dynamic(InflateState* s)
{
    short length[LITERAL_CODES_MAX + DISTANCE_CODES_MAX];
    Huffman literal, distance;
    int literals = (int)bits(s, 5) + 257;
    int distances = (int)bits(s, 5) + 1;
    int code_lengths = (int)bits(s, 4) + 4;
    if (literals > LITERAL_CODES_MAX || distances > DISTANCE_CODES_MAX)
        return INFLATE_BAD_CODES;
    for (int index = 0; index < CODE_LENGTH_CODES; index++)
        length[ORDER[index]] = index < code_lengths ? (short)bits(s, 3) : 0;
    if (s->cut)
        return INFLATE_CUT;
    // The code-length code is read into `literal` first; it must be complete.
    if (construct(&literal, length, CODE_LENGTH_CODES) != 0)
        return INFLATE_BAD_CODES;
    const int total = literals + distances;
    for (int index = 0; index < total;) {
        int symbol = decode(s, &literal);
        if (s->cut)
            return INFLATE_CUT;
        if (symbol < 0)
            return INFLATE_BAD_CODES;
        if (symbol < 16) {
            length[index++] = (short)symbol;
            continue;
        }
        short repeated = 0;
        int times;
        if (symbol == 16) {
            if (index == 0)
                return INFLATE_BAD_CODES;
            repeated = length[index - 1];
            times = 3 + (int)bits(s, 2);
        } else if (symbol == 17) {
            times = 3 + (int)bits(s, 3);
        } else {
            times = 11 + (int)bits(s, 7);
        }
        if (times > total - index)
            return INFLATE_BAD_CODES;
        while (times--)
            length[index++] = repeated;
    }
    if (s->cut)
        return INFLATE_CUT;
    if (length[END_OF_BLOCK] == 0)
        return INFLATE_BAD_CODES; // the block could never end
    if (!usable(&literal, construct(&literal, length, literals), literals) ||
        !usable(&distance, construct(&distance, length + literals, distances), distances))
        return INFLATE_BAD_CODES;
    return codes(s, &literal, &distance);
}

InflateResult inflate_raw(unsigned char* out, size_t out_size, const unsigned char* in,
                          size_t in_size)
{
    InflateState s = {out, out_size, 0, in, in_size, 0, 0, 0, false};
    unsigned last;
    do {
        last = bits(&s, 1);
        unsigned type = bits(&s, 2);
        if (s.cut)
            return INFLATE_CUT;
        InflateResult r = type == 0   ? stored(&s)
                          : type == 1 ? fixed(&s)
                          : type == 2 ? dynamic(&s)
                                      : INFLATE_BAD_BLOCK;
        if (r != INFLATE_OK)
            return r;
    } while (!last);
    return s.out_count == out_size ? INFLATE_OK : INFLATE_TOO_SHORT;
}
