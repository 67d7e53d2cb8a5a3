/*
** The conversion's kernel for processors with AVX2 (and BMI and BMI2): the
** pass of convert_pass.h, with the text classified 32 bytes at a time and
** fields decoded in 32-byte vectors.  This whole file is built with those
** instruction sets, so it is entered only after the processor has been
** found to run them.
*/
#include <immintrin.h>

#include "hex_decode.h"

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

/* The format's decoder for AVX2. */
DRAVIK_INLINE void decode_pairs16(const unsigned char *at, unsigned char *into) { hex_pairs16_avx2(at, into); }

} // namespace
} // namespace avx2_pass

std::size_t convert_avx2(char *block, patch_mode mode, conversion_progress *progress)
{
    return mode == patch_mode::apply ? avx2_pass::convert_text<patch_mode::apply>(block, progress)
                                     : avx2_pass::convert_text<patch_mode::restore>(block, progress);
}
