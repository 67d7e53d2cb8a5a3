/*
** The conversion's kernel for processors with AVX2 (and BMI and BMI2): the
** pass of convert_pass.h, with the text classified 32 bytes at a time and
** fields decoded in 32-byte vectors.  This whole file is built with those
** instruction sets, so it is entered only after the processor has been
** found to run them.
*/
#include <immintrin.h>

#define DRAVIK_PASS avx2_pass
#define DRAVIK_PASS_VECTORS 1
#include "convert_pass.h"

namespace avx2_pass {
namespace {

void classify(const unsigned char *at, std::size_t blocks, window_masks &masks)
{
    const __m256i colons = _mm256_set1_epi8(':');
    const __m256i blanks = _mm256_set1_epi8(' ');
    const __m256i crs = _mm256_set1_epi8('\r');
    /* Each half of a block's word is stored as it comes from its 32 bytes
    ** (the words are little-endian), instead of being joined first. */
    auto store = [](std::uint64_t &word, __m256i low, __m256i high) {
        auto halves = reinterpret_cast<unsigned char *>(&word);
        auto bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(low));
        std::memcpy(halves, &bits, sizeof bits);
        bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(high));
        std::memcpy(halves + sizeof bits, &bits, sizeof bits);
    };
    for (std::size_t b = 0; b < blocks; ++b) {
        const unsigned char *block = at + b * block_size;
        prefetch(block);
        __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(block));
        __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(block + 32));
        __m256i cr_low = _mm256_cmpeq_epi8(low, crs);
        __m256i cr_high = _mm256_cmpeq_epi8(high, crs);
        store(masks[to_colon][b], _mm256_cmpeq_epi8(low, colons), _mm256_cmpeq_epi8(high, colons));
        store(masks[to_field_stop][b], _mm256_or_si256(cr_low, _mm256_cmpeq_epi8(low, blanks)),
              _mm256_or_si256(cr_high, _mm256_cmpeq_epi8(high, blanks)));
        store(masks[to_line_end][b], cr_low, cr_high);
    }
}

/* The compiler's vector type for 32 digits. */
typedef unsigned char bytes32 __attribute__((vector_size(32)));

/* The constants of the decoding.  They are reached through a pointer that
** the compiler cannot see through, so that it reads them from memory, which
** costs no instruction of its own, instead of building each afresh from an
** immediate value at every field. */
struct decode_constants {
    bytes32 zero;
    bytes32 letter_a;
    bytes32 ten;
    bytes32 five;
    bytes32 nine;
    bytes32 weights;
};

const decode_constants digit_constants = {
    bytes32{} + '0', bytes32{} + 'A', bytes32{} + 10, bytes32{} + 5, bytes32{} + 9,
    bytes32{16, 1, 16, 1, 16, 1, 16, 1, 16, 1, 16, 1, 16, 1, 16, 1,
            16, 1, 16, 1, 16, 1, 16, 1, 16, 1, 16, 1, 16, 1, 16, 1},
};

DRAVIK_INLINE const decode_constants &constants()
{
    const decode_constants *k = &digit_constants;
    __asm__("" : "+r"(k));
    return *k;
}

DRAVIK_INLINE void decode_pairs16(const unsigned char *at, unsigned char *into)
{
    const decode_constants &k = constants();
    bytes32 text;
    std::memcpy(&text, at, sizeof text);
    bytes32 decimal = text - k.zero;
    bytes32 letter = text - k.letter_a;
    bytes32 digits = (decimal & reinterpret_cast<bytes32>(decimal <= k.nine)) |
                     ((letter + k.ten) & reinterpret_cast<bytes32>(letter <= k.five));
    /* Each pair's first digit times 16 plus its second, in a 16-bit lane,
    ** packed to bytes, whose two 8-byte halves the lanes' order then joins. */
    __m256i pairs = _mm256_maddubs_epi16(reinterpret_cast<__m256i>(digits), reinterpret_cast<__m256i>(k.weights));
    __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(pairs, pairs), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(into), _mm256_castsi256_si128(bytes));
}

} // namespace
} // namespace avx2_pass

std::size_t convert_avx2(char *block, patch_mode mode)
{
    return mode == patch_mode::apply ? avx2_pass::convert_text<patch_mode::apply>(block)
                                     : avx2_pass::convert_text<patch_mode::restore>(block);
}
