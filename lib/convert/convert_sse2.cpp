/*
** The conversion's kernel for SSE2, which every x86-64 processor has: the
** pass of convert_pass.h, with the text classified 16 bytes at a time and
** fields decoded in 16-byte vectors.
*/
#include <emmintrin.h>

#include "hex_decode.h"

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

/* The format's decoder, built here for SSE2. */
DRAVIK_INLINE void decode_pairs16(const unsigned char *at, unsigned char *into) { hex_pairs16_into(at, into); }

} // namespace
} // namespace sse2_pass

std::size_t convert_sse2(char *block, patch_mode mode, conversion_progress *progress)
{
    return mode == patch_mode::apply ? sse2_pass::convert_text<patch_mode::apply>(block, progress)
                                     : sse2_pass::convert_text<patch_mode::restore>(block, progress);
}
