/*
** The conversion's kernel for processors with AVX-512 (F, BW and VL) beside
** AVX2, BMI and BMI2: the pass of convert_pass.h, with the text classified
** a whole 64-byte block at a time, each search's word of the block coming
** straight from one comparison into a mask register, and fields decoded
** as the AVX2 kernel decodes them.  This whole file is built with those
** instruction sets, so it is entered only after the processor has been
** found to run them.
*/
#include <immintrin.h>

#include "hex_decode.h"

#define DRAVIK_PASS avx512_pass
#define DRAVIK_PASS_VECTORS 1
#include "convert_pass.h"

namespace avx512_pass {
namespace {

void classify(const unsigned char *at, std::size_t blocks, window_masks &masks)
{
    const __m512i colons = _mm512_set1_epi8(':');
    const __m512i blanks = _mm512_set1_epi8(' ');
    const __m512i crs = _mm512_set1_epi8('\r');
    static_assert(block_size == sizeof(__m512i), "one vector is one block");
    for (std::size_t b = 0; b < blocks; ++b) {
        const unsigned char *block = at + b * block_size;
        prefetch(block);
        __m512i text = _mm512_loadu_si512(block);
        std::uint64_t cr = _mm512_cmpeq_epi8_mask(text, crs);
        masks[to_colon][b] = _mm512_cmpeq_epi8_mask(text, colons);
        masks[to_field_stop][b] = cr | _mm512_cmpeq_epi8_mask(text, blanks);
        masks[to_line_end][b] = cr;
    }
}

/* The format's decoder for AVX2. */
DRAVIK_INLINE void decode_pairs16(const unsigned char *at, unsigned char *into) { hex_pairs16_avx2(at, into); }

} // namespace
} // namespace avx512_pass

std::size_t convert_avx512(char *block, patch_mode mode, conversion_progress *progress)
{
    return mode == patch_mode::apply ? avx512_pass::convert_text<patch_mode::apply>(block, progress)
                                     : avx512_pass::convert_text<patch_mode::restore>(block, progress);
}
