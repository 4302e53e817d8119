// CRC-32 (crc32.h) by folding with carry-less multiplication, for the
// libraries that the tools link (HLV_CRC32_FOLDING); the installer keeps
// the slicing routine alone.
//
// The bits are reflected throughout, as the CRC's are: the first bit of the
// data (bit 0 of its first byte) is the highest coefficient. A lane of 16
// bytes loaded little-endian is then a polynomial X of degree below 128,
// its bit t the coefficient of x^(127 - t), and the CRC register of a
// message M is M x^32 mod P (the starting value exclusive-ored into its
// first 32 bits). The lower 64 bits of a lane (H, the higher powers) and
// its upper 64 bits (L) give X = H x^64 + L.
//
// Folding: a lane X that stands D bits in front of a lane Y counts as
// X x^D + Y, and X x^D = H x^(64 + D) + L x^D is the same modulo P as
// H (x^(64 + D) mod P) + L (x^D mod P), two products of 64 by 32 bits
// that fit one lane again. A carry-less product of two reflected numbers
// of n and m bits has n + m - 1 bits and stands one place off a product
// of n + m bits; a constant of 33 bits, (x^(k - 32) mod P) reflected and
// shifted up by one, then multiplies a half lane into a whole lane of
// value (half) x^k (fold_constant). Four lanes are folded 64 bytes ahead
// at a time (four chains of multiplications in flight), then into one,
// then one lane a step over the rest of whole lanes.
//
// The end: the lane X gives X x^32 = H x^96 + L x^32, 96 bits once H is
// multiplied by x^96 mod P; its upper 32 coefficients are multiplied by
// x^64 mod P into 64 bits R; Barrett's reduction gives R mod P without a
// division: with mu = x^64 div P, the quotient is (R div x^32) mu div x^32,
// and R mod P is the lower 32 coefficients of R + quotient P. The bytes
// behind the last whole lane go to crc32_slicing.
#include "container/crc32.h"

#if defined(HLV_CRC32_FOLDING) && defined(__x86_64__)

#include <immintrin.h>

enum {
    FOLD_MIN = 64,   // bytes: shorter runs are sliced
    LANE_SIZE = 16,
    LANES = 4,       // folded side by side
    FOLD_STEP = LANES * LANE_SIZE,
};

// x^n mod P, reflected (bit i the coefficient of x^(31 - i)): x^0 is bit
// 31, and a multiplication by x a shift down, P taken off when x^32 comes
// out.
static constexpr uint32_t reflected_power(unsigned n)
{
    uint32_t c = 0x80000000u;
    while (n--)
        c = (c & 1) ? (c >> 1) ^ CRC_POLYNOMIAL : c >> 1;
    return c;
}

// What multiplies a half lane (64 bits, reflected) into a lane of value
// (half) x^k, as the head of this file says.
static constexpr uint64_t fold_constant(unsigned k)
{
    return (uint64_t)reflected_power(k - 32) << 1;
}

// P itself as 33 bits, reflected (bit i the coefficient of x^(32 - i)).
static constexpr uint64_t polynomial_33() { return (uint64_t)CRC_POLYNOMIAL << 1 | 1; }

// x^64 div P (degree 32) as 33 bits, reflected: the long division done on
// the plain (unreflected) form, the dividend's coefficients shifted into a
// window of 33 from x^64 down, P taken off where the window reaches x^32
// (a quotient coefficient at that place); then the bits turned round.
static constexpr uint64_t barrett_mu()
{
    uint64_t plain = (uint64_t)1 << 32; // P: x^32, then the rest
    for (int i = 0; i < 32; i++)
        if (CRC_POLYNOMIAL >> i & 1)
            plain |= (uint64_t)1 << (31 - i);
    uint64_t window = 0, quotient = 0; // bit j the coefficient of x^j
    for (int b = 64; b >= 0; b--) {
        window = window << 1 | (b == 64 ? 1 : 0);
        if (window >> 32 & 1) {
            window ^= plain;
            quotient |= (uint64_t)1 << b;
        }
    }
    uint64_t reflected = 0;
    for (int j = 0; j <= 32; j++)
        if (quotient >> j & 1)
            reflected |= (uint64_t)1 << (32 - j);
    return reflected;
}

static constexpr uint64_t FOLD_4_LOW = fold_constant(64 + 8 * FOLD_STEP);
static constexpr uint64_t FOLD_4_HIGH = fold_constant(8 * FOLD_STEP);
static constexpr uint64_t FOLD_1_LOW = fold_constant(64 + 8 * LANE_SIZE);
static constexpr uint64_t FOLD_1_HIGH = fold_constant(8 * LANE_SIZE);
static constexpr uint64_t TIMES_X96 = fold_constant(128); // (x^96 mod P), 33 bits
static constexpr uint64_t TIMES_X64 = fold_constant(96);  // (x^64 mod P), 33 bits
static constexpr uint64_t MU = barrett_mu();
static constexpr uint64_t POLYNOMIAL_33 = polynomial_33();

#define HLV_CLMUL __attribute__((target("pclmul,sse2")))

// The lane `x` folded by the pair of constants `k` (low: for H, high: for
// L) and the lane `next` added.
HLV_CLMUL static inline __m128i fold(__m128i x, __m128i k, __m128i next)
{
    __m128i h = _mm_clmulepi64_si128(x, k, 0x00), l = _mm_clmulepi64_si128(x, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(h, l), next);
}

HLV_CLMUL static inline __m128i load(const unsigned char* p)
{
    return _mm_loadu_si128((const __m128i*)p);
}

// `count` (FOLD_MIN or more) bytes from `p`, continued from `crc`.
HLV_CLMUL static uint32_t crc32_folded(uint32_t crc, const unsigned char* p, size_t count)
{
    __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128((int)~crc));
    __m128i x1 = load(p + LANE_SIZE), x2 = load(p + 2 * LANE_SIZE), x3 = load(p + 3 * LANE_SIZE);
    p += FOLD_STEP;
    count -= FOLD_STEP;
    const __m128i k4 = _mm_set_epi64x((long long)FOLD_4_HIGH, (long long)FOLD_4_LOW);
    for (; count >= FOLD_STEP; p += FOLD_STEP, count -= FOLD_STEP) {
        x0 = fold(x0, k4, load(p));
        x1 = fold(x1, k4, load(p + LANE_SIZE));
        x2 = fold(x2, k4, load(p + 2 * LANE_SIZE));
        x3 = fold(x3, k4, load(p + 3 * LANE_SIZE));
    }
    const __m128i k1 = _mm_set_epi64x((long long)FOLD_1_HIGH, (long long)FOLD_1_LOW);
    __m128i x = fold(fold(fold(x0, k1, x1), k1, x2), k1, x3);
    for (; count >= LANE_SIZE; p += LANE_SIZE, count -= LANE_SIZE)
        x = fold(x, k1, load(p));

    const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
    // 96 bits: H (x^96 mod P) + L x^32, L moved to the place of the higher powers.
    __m128i s = _mm_xor_si128(_mm_clmulepi64_si128(x, _mm_cvtsi64_si128((long long)TIMES_X96), 0x00),
                              _mm_srli_si128(x, 8));
    // 64 bits: the upper 32 coefficients times (x^64 mod P), and the lower 64.
    __m128i r = _mm_xor_si128(
        _mm_clmulepi64_si128(_mm_and_si128(s, low32), _mm_cvtsi64_si128((long long)TIMES_X64), 0x00),
        _mm_srli_si128(s, 4));
    // Barrett: the quotient from R's upper 32 coefficients, then R + quotient P.
    __m128i q = _mm_and_si128(
        _mm_clmulepi64_si128(_mm_and_si128(r, low32), _mm_cvtsi64_si128((long long)MU), 0x00), low32);
    __m128i t = _mm_xor_si128(r, _mm_clmulepi64_si128(q, _mm_cvtsi64_si128((long long)POLYNOMIAL_33), 0x00));
    crc = ~(uint32_t)_mm_cvtsi128_si32(_mm_srli_si128(t, 4));
    return crc32_slicing(crc, p, count);
}

bool crc32_folds()
{
    static int can = -1;
    if (can < 0) {
        __builtin_cpu_init();
        can = __builtin_cpu_supports("pclmul") ? 1 : 0;
    }
    return can;
}

uint32_t crc32_update(uint32_t crc, const void* bytes, size_t count)
{
    if (count >= FOLD_MIN && crc32_folds())
        return crc32_folded(crc, (const unsigned char*)bytes, count);
    return crc32_slicing(crc, bytes, count);
}

#elif defined(HLV_CRC32_FOLDING)

// Another processor: slicing alone.
uint32_t crc32_update(uint32_t crc, const void* bytes, size_t count)
{
    return crc32_slicing(crc, bytes, count);
}

bool crc32_folds() { return false; }

#endif
