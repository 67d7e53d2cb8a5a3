/*
** The decoding of a field's digit pairs: one pair at a time, and sixteen
** pairs at a time in vectors, each digit valued as hex_nibble has it
** (every byte that is not '0'-'9' or 'A'-'F' reads as 0); and the digits
** of a field found sixteen bytes at a time.
**
** Not an ordinary header: everything here is defined in an unnamed
** namespace, so that each object that includes it builds its own copy,
** with its own compiler flags.  The conversion's kernels are built with
** different instruction sets; a decoder defined inline at namespace scope
** would be one weak symbol, and the linker could keep the copy built for
** AVX2 for a path that runs on a processor without it.  The AVX2 decoder
** is only here for an object built with AVX2.  The vector decoders read a
** digit pair as a 16-bit lane whose low byte is its first digit: they are
** right on a little-endian machine only.
*/
#ifndef DRAVIK_HEX_DECODE_H
#define DRAVIK_HEX_DECODE_H

#include <cstring>

#include "script_format.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__AVX2__)
#include <immintrin.h>
#endif

#define DRAVIK_DECODE_INLINE __attribute__((always_inline)) inline

/* Each includer builds its own copy of everything below, with internal
** linkage: the definitions are meant to be in this header. */
// NOLINTBEGIN(misc-definitions-in-headers)
namespace {

/* The byte of the digit pair `first`, `second`, by a table of the digits'
** values (a copy of script_digits.value that a reader keeps beside other
** tables of its own). */
DRAVIK_DECODE_INLINE unsigned char pair_value(unsigned char first, unsigned char second,
                                              const unsigned char (&values)[256] = script_digits.value)
{
    return static_cast<unsigned char>(values[first] << 4 | values[second]);
}

/* The compiler's vector types: 16 digits, and their 8 pairs. */
typedef unsigned char hex_bytes16 __attribute__((vector_size(16)));
typedef unsigned short hex_pairs8 __attribute__((vector_size(16)));

/* The constants of the vector decoding.  They are reached through a
** pointer that the compiler cannot see through, so that it reads them from
** memory, which costs no instruction of its own, instead of building each
** afresh from an immediate value at every field. */
struct hex_constants16 {
    hex_bytes16 zero;
    hex_bytes16 letter_a;
    hex_bytes16 ten;
    hex_bytes16 five;
    hex_bytes16 nine;
};

const hex_constants16 hex_constant_values16 = {
    hex_bytes16{} + '0', hex_bytes16{} + 'A', hex_bytes16{} + 10, hex_bytes16{} + 5, hex_bytes16{} + 9,
};

template <typename constants> DRAVIK_DECODE_INLINE const constants &hidden(const constants &values)
{
    const constants *k = &values;
    __asm__("" : "+r"(k));
    return *k;
}

/* Each digit's value, a vector at a time: its distance from '0' when that
** is at most 9, else 10 plus its distance from 'A' when that is at most 5,
** else 0 (the differences wrap, so a byte below '0' or 'A' is far from
** it). */
template <typename constants, typename bytes> DRAVIK_DECODE_INLINE bytes digit_values(const constants &k, bytes text)
{
    bytes decimal = text - k.zero;
    bytes letter = text - k.letter_a;
    return (decimal & reinterpret_cast<bytes>(decimal <= k.nine)) |
           ((letter + k.ten) & reinterpret_cast<bytes>(letter <= k.five));
}

/* The bytes of the 8 pairs of the 16 digits at `at`, each in the low half
** of a 16-bit lane. */
DRAVIK_DECODE_INLINE hex_bytes16 pair_lanes(const hex_constants16 &k, const unsigned char *at)
{
    hex_bytes16 text;
    std::memcpy(&text, at, sizeof text);
    hex_pairs8 pairs = reinterpret_cast<hex_pairs8>(digit_values(k, text));
    return reinterpret_cast<hex_bytes16>(((pairs << 4) | (pairs >> 8)) & 0xFF);
}

/* The 16 bytes of the 16 digit pairs at `at`: reads 32 bytes. */
DRAVIK_DECODE_INLINE hex_bytes16 hex_pairs16(const unsigned char *at)
{
    const hex_constants16 &k = hidden(hex_constant_values16);
    hex_bytes16 first = pair_lanes(k, at);
    hex_bytes16 second = pair_lanes(k, at + 16);
    return __builtin_shufflevector(first, second, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
}

/* The same, into `into`: reads 32 bytes, writes 16. */
DRAVIK_DECODE_INLINE void hex_pairs16_into(const unsigned char *at, unsigned char *into)
{
    hex_bytes16 bytes = hex_pairs16(at);
    std::memcpy(into, &bytes, sizeof bytes);
}

#if defined(__SSE2__)
/* Of the 16 bytes at `at`, a mask of the digits of a field ('0'-'9',
** 'A'-'F'), bit i for byte i: reads 16 bytes. */
DRAVIK_DECODE_INLINE unsigned field_digit_mask16(const unsigned char *at)
{
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
    /* The digits are below 0x80, and the bytes from 0x80 up compare
    ** below them as signed values, so signed comparisons tell. */
    auto within = [bytes](char low, char high) {
        return _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8(static_cast<char>(low - 1))),
                             _mm_cmplt_epi8(bytes, _mm_set1_epi8(static_cast<char>(high + 1))));
    };
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(within('0', '9'), within('A', 'F'))));
}
#endif

#if defined(__AVX2__)
/* The same in one 32-byte vector, for an object built with AVX2: reads 32
** bytes, writes 16 at `into`. */
typedef unsigned char hex_bytes32 __attribute__((vector_size(32)));

struct hex_constants32 {
    hex_bytes32 zero;
    hex_bytes32 letter_a;
    hex_bytes32 ten;
    hex_bytes32 five;
    hex_bytes32 nine;
    hex_bytes32 weights;
};

const hex_constants32 hex_constant_values32 = {
    hex_bytes32{} + '0', hex_bytes32{} + 'A', hex_bytes32{} + 10, hex_bytes32{} + 5, hex_bytes32{} + 9,
    hex_bytes32{16, 1, 16, 1, 16, 1, 16, 1, 16, 1, 16, 1, 16, 1, 16, 1,
                16, 1, 16, 1, 16, 1, 16, 1, 16, 1, 16, 1, 16, 1, 16, 1},
};

DRAVIK_DECODE_INLINE void hex_pairs16_avx2(const unsigned char *at, unsigned char *into)
{
    const hex_constants32 &k = hidden(hex_constant_values32);
    hex_bytes32 text;
    std::memcpy(&text, at, sizeof text);
    hex_bytes32 digits = digit_values(k, text);
    /* Each pair's first digit times 16 plus its second, in a 16-bit lane,
    ** packed to bytes, whose two 8-byte halves the lanes' order then joins. */
    __m256i pairs = _mm256_maddubs_epi16(reinterpret_cast<__m256i>(digits), reinterpret_cast<__m256i>(k.weights));
    __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(pairs, pairs), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(into), _mm256_castsi256_si128(bytes));
}
#endif

} // namespace
// NOLINTEND(misc-definitions-in-headers)

#endif
