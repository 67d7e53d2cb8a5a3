/*
** The conversion's kernel for SSE2, which every x86-64 processor has: the
** pass of convert_pass.h, with the text classified 16 bytes at a time and
** fields decoded in 16-byte vectors.
*/
#include <emmintrin.h>

#define DRAVIK_PASS sse2_pass
#define DRAVIK_PASS_VECTORS 1
#include "convert_pass.h"

namespace sse2_pass {
namespace {

void classify(const unsigned char *at, std::size_t blocks, window_masks &masks)
{
    const __m128i colons = _mm_set1_epi8(':');
    const __m128i blanks = _mm_set1_epi8(' ');
    const __m128i crs = _mm_set1_epi8('\r');
    for (std::size_t b = 0; b < blocks; ++b) {
        const unsigned char *block = at + b * block_size;
        prefetch(block);
        std::uint64_t c = 0;
        std::uint64_t f = 0;
        std::uint64_t l = 0;
        for (std::size_t part = 0; part < block_size / 16; ++part) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 16 * part));
            auto bits = [part](__m128i matches) {
                return static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(matches))) << 16 * part;
            };
            __m128i cr = _mm_cmpeq_epi8(v, crs);
            c |= bits(_mm_cmpeq_epi8(v, colons));
            f |= bits(_mm_or_si128(cr, _mm_cmpeq_epi8(v, blanks)));
            l |= bits(cr);
        }
        masks[to_colon][b] = c;
        masks[to_field_stop][b] = f;
        masks[to_line_end][b] = l;
    }
}

/* The compiler's vector types: 16 digits, and their 8 pairs.  (Vectors of
** 32 bytes would be taken apart byte by byte here, with no 32-byte
** registers.) */
typedef unsigned char bytes16 __attribute__((vector_size(16)));
typedef unsigned short pairs8 __attribute__((vector_size(16)));

/* The constants of the decoding.  They are reached through a pointer that
** the compiler cannot see through, so that it reads them from memory, which
** costs no instruction of its own, instead of building each afresh from an
** immediate value at every field. */
struct decode_constants {
    bytes16 zero;
    bytes16 letter_a;
    bytes16 ten;
    bytes16 five;
    bytes16 nine;
};

const decode_constants digit_constants = {
    bytes16{} + '0', bytes16{} + 'A', bytes16{} + 10, bytes16{} + 5, bytes16{} + 9,
};

DRAVIK_INLINE const decode_constants &constants()
{
    const decode_constants *k = &digit_constants;
    __asm__("" : "+r"(k));
    return *k;
}

/* The bytes of the 8 pairs of 16 digits, each in the low half of a
** 16-bit lane. */
DRAVIK_INLINE bytes16 pair_bytes(const decode_constants &k, const unsigned char *at)
{
    bytes16 text;
    std::memcpy(&text, at, sizeof text);
    bytes16 decimal = text - k.zero;
    bytes16 letter = text - k.letter_a;
    bytes16 digits = (decimal & reinterpret_cast<bytes16>(decimal <= k.nine)) |
                     ((letter + k.ten) & reinterpret_cast<bytes16>(letter <= k.five));
    pairs8 pairs = reinterpret_cast<pairs8>(digits);
    return reinterpret_cast<bytes16>(((pairs << 4) | (pairs >> 8)) & 0xFF);
}

DRAVIK_INLINE void decode_pairs16(const unsigned char *at, unsigned char *into)
{
    const decode_constants &k = constants();
    bytes16 first = pair_bytes(k, at);
    bytes16 second = pair_bytes(k, at + 16);
    bytes16 bytes = __builtin_shufflevector(first, second, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    std::memcpy(into, &bytes, sizeof bytes);
}

} // namespace
} // namespace sse2_pass

std::size_t convert_sse2(char *block, patch_mode mode)
{
    return mode == patch_mode::apply ? sse2_pass::convert_text<patch_mode::apply>(block)
                                     : sse2_pass::convert_text<patch_mode::restore>(block);
}
