/*
** The conversion of one patch script: a single forward pass over the text
** that writes the decoded bytes over the front of the same block.
**
** The scan moves between a few steps.  A line start looks for ';', '#' and
** a slash-star; everything else is a patch line, decoded from its first
** colon.
** Only the script's first line and the line after a patch line are seen as
** line starts: after a comment, a pragma or a block comment the scan goes
** straight on to the next colon, wherever it stands.  Fields end at a
** blank, a CR or a zero byte, and only the first digit of each pair is
** tested for that, so an odd digit count pairs its last digit with the
** stop character after it.  A CR always takes the byte after it with it.
**
** Every output byte is written after the two digits that make it have
** been read, so the write position stays behind the read position and no
** second buffer is needed.
**
** Speed.  The text is classified in windows of 4 KiB into three bit masks,
** one bit per byte: the colons, the field stops (blanks and CRs) and the
** CRs.  A search is then a shift and a count of trailing zeros, a field's
** length is the first stop bit at the parity of its first digit, and a
** field is decoded 16 digit pairs at a time.  The common patch line
** (location, colon, blank, fields of even length, CR) is taken in one go
** from the masks at its start (quick_patch_line), and the next line's start
** is taken from its CR alone, so that the lines' work overlaps instead of
** each line waiting for the last one's fields; any other line goes one
** search at a time.  Runs of quick lines have a loop of their own, built
** for each way of reading the fields.
**
** The block carries only four zero bytes past the script and its length
** is not known, so wide reads are only made inside a run of text that is
** known to hold no zero byte: runs are found with memchr, which reads no
** further than the first zero.  Within such a run no zero byte can stop a
** step, and the masks need no zero class.  Near a zero byte (the end of
** the text, or one inside it) the searches fall back to reading one byte
** at a time exactly as the steps do, so the scan never reads a byte that
** the steps would not.  The classification prefetches the text a run step
** ahead, so that memchr finds it in the cache.
**
** The vector code is built twice: for SSE2, which every x86-64 processor
** has, and for AVX2 (with BMI), chosen at run time.  DRAVIK_NO_AVX2 leaves
** out the second (the tests build the conversion once so, to check the
** first), DRAVIK_NO_SIMD both.
*/
#include "convert.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && !defined(DRAVIK_NO_SIMD)
#define DRAVIK_FAST_SCAN 1
#include <immintrin.h>
#else
#define DRAVIK_FAST_SCAN 0
#endif
#if DRAVIK_FAST_SCAN && !defined(DRAVIK_NO_AVX2)
#define DRAVIK_AVX2 1
#else
#define DRAVIK_AVX2 0
#endif

/* Every step of the pass is inlined into the two builds of the pass, at
** every level of optimisation: a step left as a function of its own is
** built for SSE2 only, where the 32-byte vectors of the decoding are
** taken apart byte by byte, several times slower. */
#define always_inline_ __attribute__((always_inline))

namespace {

/* The three searches of the pass, as bit numbers of the byte classes and
** as the masks of a window. */
enum search { to_colon, to_field_stop, to_line_end };

/* For each byte value, the searches that stop on it: a colon search stops
** on ':', a field on a blank or a CR, a line on a CR; a zero byte stops
** them all. */
constexpr unsigned char stop_bit(search s) { return static_cast<unsigned char>(1U << s); }

struct byte_classes {
    unsigned char stops[256];
    unsigned char nibble[256];
    bool line_start[256];
};

constexpr byte_classes make_classes()
{
    byte_classes c{};
    c.stops[0] = stop_bit(to_colon) | stop_bit(to_field_stop) | stop_bit(to_line_end);
    c.stops[static_cast<unsigned char>(':')] = stop_bit(to_colon);
    c.stops[static_cast<unsigned char>(' ')] = stop_bit(to_field_stop);
    c.stops[static_cast<unsigned char>('\r')] = stop_bit(to_field_stop) | stop_bit(to_line_end);
    c.line_start[0] = c.line_start[static_cast<unsigned char>('#')] = true;
    c.line_start[static_cast<unsigned char>(';')] = c.line_start[static_cast<unsigned char>('/')] = true;
    for (int d = 0; d < 10; ++d)
        c.nibble['0' + d] = static_cast<unsigned char>(d);
    for (int d = 0; d < 6; ++d)
        c.nibble['A' + d] = static_cast<unsigned char>(10 + d);
    return c;
}

constexpr byte_classes classes = make_classes();

/* The text is classified in blocks of 64 bytes, from a multiple of 64 on,
** up to window_blocks at a time; a run of text known to hold no zero byte
** is extended by memchr a run_step at a time. */
constexpr std::size_t block_size = 64;
constexpr std::size_t window_blocks = 64;
constexpr std::size_t run_step = 16384;

/* The classification asks for the text a run step ahead of it to be
** brought into the cache, so that memchr, which then extends the run over
** it, does not wait for memory.  A prefetch is only a hint: one past the
** end of the block reads nothing. */
constexpr std::size_t prefetch_ahead = run_step;

/* The address is formed as a number: a pointer past the block's end would
** be undefined even if nothing is read through it. */
always_inline_ inline void prefetch(const unsigned char *at)
{
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the address is only a hint, never read through
    __builtin_prefetch(reinterpret_cast<const void *>(reinterpret_cast<std::uintptr_t>(at) + prefetch_ahead));
}

/*
** State of the fast searches over one text.
**
** [run_begin, run_end) holds no zero byte; run_at_zero says that the byte
** at run_end is one (otherwise the run may go on).  masks[s] holds one bit
** per byte of the current window (see view below), set where the byte stops
** search s, for whole blocks that all lie in a zero-free run and start at
** or before the byte for which they were classified.  Only bits at or after
** the read position are used, and output never overwrites those bytes.
** `line` is the start of the patch line being read, where a new window
** starts if it can.
*/
struct scan {
    unsigned char *text;
    std::size_t run_begin;
    std::size_t run_end;
    bool run_at_zero;
    std::size_t line;
    std::uint64_t masks[3][window_blocks];
};

/* Bytes from q that a lookup at q always sees. */
constexpr std::size_t lookup_sees = 56;

#if DRAVIK_FAST_SCAN

/* Classify the `blocks` blocks from `at` into the three masks, one block
** (and so one word of each mask) at a time. */
void classify_sse2(const unsigned char *at, std::size_t blocks, std::uint64_t (&masks)[3][window_blocks])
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
        for (std::size_t part = 0; part < 4; ++part) {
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

#if DRAVIK_AVX2
/* The same, 32 bytes at a time, for processors with AVX2. */
__attribute__((target("avx2"))) void classify_avx2(const unsigned char *at, std::size_t blocks,
                                                   std::uint64_t (&masks)[3][window_blocks])
{
    const __m256i colons = _mm256_set1_epi8(':');
    const __m256i blanks = _mm256_set1_epi8(' ');
    const __m256i crs = _mm256_set1_epi8('\r');
    auto bits = [](__m256i low, __m256i high) __attribute__((target("avx2"))) {
        return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(low))) |
               static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(high))) << 32;
    };
    for (std::size_t b = 0; b < blocks; ++b) {
        const unsigned char *block = at + b * block_size;
        prefetch(block);
        __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(block));
        __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(block + 32));
        __m256i cr_low = _mm256_cmpeq_epi8(low, crs);
        __m256i cr_high = _mm256_cmpeq_epi8(high, crs);
        masks[to_colon][b] = bits(_mm256_cmpeq_epi8(low, colons), _mm256_cmpeq_epi8(high, colons));
        masks[to_field_stop][b] = bits(_mm256_or_si256(cr_low, _mm256_cmpeq_epi8(low, blanks)),
                                       _mm256_or_si256(cr_high, _mm256_cmpeq_epi8(high, blanks)));
        masks[to_line_end][b] = bits(cr_low, cr_high);
    }
}

/* Whether the processor runs the AVX2 forms.  The detection is started
** here, since this runs among the constructors. */
const bool has_avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
}();
#endif

#endif

/* The compiler's vector types: code written with them compiles to whatever
** vectors the enclosing conversion is built for. */
typedef unsigned char bytes16 __attribute__((vector_size(16)));
typedef unsigned char bytes32 __attribute__((vector_size(32)));
typedef unsigned short pairs8 __attribute__((vector_size(16)));
typedef unsigned short pairs16 __attribute__((vector_size(32)));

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
};

const decode_constants digit_constants = {
    bytes32{} + '0',
    bytes32{} + 'A',
    bytes32{} + 10,
    bytes32{} + 5,
    bytes32{} + 9,
};

always_inline_ inline const decode_constants &constants()
{
    const decode_constants *k = &digit_constants;
    __asm__("" : "+r"(k));
    return *k;
}

/* The first 16 bytes of a 32-byte constant, for the 16-byte decoding. */
always_inline_ inline bytes16 low_half(const bytes32 &whole)
{
    bytes16 part;
    std::memcpy(&part, &whole, sizeof part);
    return part;
}

/*
** The 16 bytes of the 16 digit pairs at `at` (32 bytes read), into `into`
** (16 bytes written): '0'-'9' and 'A'-'F' count 0-9 and 10-15, any other
** byte 0, as hex_nibble has it.
**
** Two forms: `wide` for the AVX2 pass, in 32-byte vectors; the other in
** 16-byte ones, since SSE2 has no 32-byte vectors and the compiler takes
** their comparisons and shuffles apart byte by byte there.
*/
template <bool wide> always_inline_ inline void decode_pairs16(const unsigned char *at, unsigned char *into)
{
    const decode_constants &k = constants();
    if constexpr (wide) {
        bytes32 text;
        std::memcpy(&text, at, sizeof text);
        bytes32 decimal = text - k.zero;
        bytes32 letter = text - k.letter_a;
        bytes32 digits = (decimal & reinterpret_cast<bytes32>(decimal <= k.nine)) |
                         ((letter + k.ten) & reinterpret_cast<bytes32>(letter <= k.five));
        pairs16 pairs = reinterpret_cast<pairs16>(digits);
        bytes16 bytes = __builtin_convertvector((pairs << 4) | (pairs >> 8), bytes16);
        std::memcpy(into, &bytes, sizeof bytes);
    } else {
        auto bytes_of = [&k](const unsigned char *text_at) {
            bytes16 text;
            std::memcpy(&text, text_at, sizeof text);
            bytes16 decimal = text - low_half(k.zero);
            bytes16 letter = text - low_half(k.letter_a);
            bytes16 digits = (decimal & reinterpret_cast<bytes16>(decimal <= low_half(k.nine))) |
                             ((letter + low_half(k.ten)) & reinterpret_cast<bytes16>(letter <= low_half(k.five)));
            pairs8 pairs = reinterpret_cast<pairs8>(digits);
            return reinterpret_cast<bytes16>(((pairs << 4) | (pairs >> 8)) & 0xFF);
        };
        bytes16 first = bytes_of(at);
        bytes16 second = bytes_of(at + 16);
        bytes16 bytes =
            __builtin_shufflevector(first, second, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
        std::memcpy(into, &bytes, sizeof bytes);
    }
}

always_inline_ inline std::size_t trailing_zeros(std::uint64_t bits) { return static_cast<unsigned>(__builtin_ctzll(bits)); }

/* The classified window as the pass sees it: lookups at q are served when
** q - start < span.  Kept apart from the scan state, in registers, because
** every output byte the pass stores could otherwise alias it. */
struct view {
    std::size_t start;
    std::size_t span;
    std::size_t quick_start;
    std::size_t quick_span;
};

/* A quick patch line (below) looks up to this far past its start. */
constexpr std::size_t quick_reach = 192;

#if DRAVIK_FAST_SCAN
/* Grow the zero-free run to reach `want`, or to its zero byte.  memchr
** reads no further than the first zero byte, and the run is only grown
** from its end, which lies in the block. */
void extend_run(scan &s, std::size_t want)
{
    while (s.run_end < want && !s.run_at_zero) {
        const void *zero = std::memchr(s.text + s.run_end, 0, run_step);
        if (zero != nullptr) {
            s.run_end = static_cast<std::size_t>(static_cast<const unsigned char *>(zero) - s.text);
            s.run_at_zero = true;
        } else {
            s.run_end += run_step;
        }
    }
}

#endif

/*
** Classify a new window from the block of `q`, or from the block of the
** current line's start when that is not far back, so that the searches of
** one line do not each classify a window of their own.  `q` is a byte that
** the steps read, so it lies in the block; a run is only started or grown
** from a byte known to lie in the block.  Returns the new window; its span
** is 0 when a zero byte comes too soon after q, and the caller then reads
** one byte at a time, as the steps do.
*/
__attribute__((noinline)) view classify_from(scan &s, std::size_t q)
{
#if DRAVIK_FAST_SCAN
    if (q >= s.run_end && (s.run_at_zero || q > s.run_end)) {
        s.run_begin = s.run_end = q;
        s.run_at_zero = false;
    }
    const std::size_t block = q / block_size;
    if (s.run_at_zero && s.run_end < (block + 2) * block_size)
        return {0, 0, 0, 0};
    std::size_t first = block;
    if (s.line >= s.run_begin && q - s.line < window_blocks / 2 * block_size)
        first = s.line / block_size;
    extend_run(s, (first + window_blocks) * block_size);
    std::size_t end = s.run_end / block_size;
    if (end > first + window_blocks)
        end = first + window_blocks;
    if (end < block + 2)
        return {0, 0, 0, 0};
    bool wide = false;
#if DRAVIK_AVX2
    wide = has_avx2;
    if (wide)
        classify_avx2(s.text + first * block_size, end - first, s.masks);
#endif
    if (!wide)
        classify_sse2(s.text + first * block_size, end - first, s.masks);
    /* Quick lines start where their output's 16 bytes always end before
    ** the text still to be read (64 bytes in: the output is at most half as
    ** long as the text it comes from), and end where their lookups stay
    ** inside the window. */
    constexpr std::size_t quick_from = 64;
    view v{first * block_size, (end - first - 1) * block_size, first * block_size, 0};
    if (v.quick_start < quick_from)
        v.quick_start = quick_from;
    if (v.start + v.span > v.quick_start + quick_reach)
        v.quick_span = v.start + v.span - quick_reach - v.quick_start;
    return v;
#else
    (void)s;
    (void)q;
    return {0, 0, 0, 0};
#endif
}

/* True when lookups at `q` are served, classifying a new window if need be. */
always_inline_ inline bool covered(scan &s, view &v, std::size_t q)
{
    if (__builtin_expect(q - v.start < v.span, 1))
        return true;
    v = classify_from(s, q);
    return v.span != 0;
}

/* The bits of search `what` from bit `bit` of the window on, read
** `bytes_on` mask bytes (eight text bytes each) further on at the same
** shift. */
always_inline_ inline std::uint64_t mask_bits(const scan &s, search what, std::size_t bit, std::size_t bytes_on = 0)
{
    std::uint64_t bits;
    std::memcpy(&bits, reinterpret_cast<const unsigned char *>(s.masks[what]) + bit / 8 + bytes_on, sizeof bits);
    return bits >> (bit % 8);
}

/* The bits of search `what` from `q` on, bit 0 for q itself; q is served. */
always_inline_ inline std::uint64_t lookup(const scan &s, view v, search what, std::size_t q)
{
    return mask_bits(s, what, q - v.start);
}

/* Index of the first byte from `q` on that stops search `what`: the steps'
** "while the byte at p is not ... advance". */
always_inline_ inline std::size_t find(scan &s, view &v, search what, std::size_t q)
{
    while (covered(s, v, q)) {
        std::uint64_t bits = lookup(s, v, what, q);
        if (__builtin_expect(bits != 0, 1))
            return q + trailing_zeros(bits);
        q += lookup_sees;
    }
    const unsigned char bit = stop_bit(what);
    while ((classes.stops[s.text[q]] & bit) == 0)
        ++q;
    return q;
}

/* Write the output bytes of `pairs` (1 to 32) digit pairs at `at`, or 0xFF
** for each when `all_ff`, at `out`: exactly `pairs` bytes, for the fields
** that the quick form below does not take.  Kept out of the pass, once for
** each form of the decoding. */
template <bool wide>
always_inline_ inline void emit_exactly(const unsigned char *at, std::size_t pairs, unsigned char *out, bool all_ff)
{
    unsigned char bytes[32];
    if (all_ff) {
        std::memset(bytes, 0xFF, sizeof bytes);
    } else {
        decode_pairs16<wide>(at, bytes);
        if (pairs > 16)
            decode_pairs16<wide>(at + 32, bytes + 16);
    }
    std::memcpy(out, bytes, pairs);
}

__attribute__((noinline)) void emit_pairs_exactly(const unsigned char *at, std::size_t pairs, unsigned char *out,
                                                  bool all_ff)
{
    emit_exactly<false>(at, pairs, out, all_ff);
}

#if DRAVIK_AVX2
__attribute__((noinline, target("avx2,bmi,bmi2"))) void emit_pairs_exactly_avx2(const unsigned char *at,
                                                                              std::size_t pairs,
                                                                              unsigned char *out, bool all_ff)
{
    emit_exactly<true>(at, pairs, out, all_ff);
}
#endif

/* The same, storing a whole 16 bytes when the field has at most 16 pairs
** and those 16 bytes end before the text still to be read: always, but for
** the first few fields of a text. */
template <bool wide>
always_inline_ inline void emit_pairs(const unsigned char *at, std::size_t pairs, unsigned char *out, bool all_ff)
{
    if (__builtin_expect(pairs <= 16 && out + 16 <= at + 2 * pairs, 1)) {
        if (all_ff)
            std::memset(out, 0xFF, 16);
        else
            decode_pairs16<wide>(at, out);
        return;
    }
#if DRAVIK_AVX2
    if constexpr (wide) {
        emit_pairs_exactly_avx2(at, pairs, out, all_ff);
        return;
    }
#endif
    emit_pairs_exactly(at, pairs, out, all_ff);
}

/*
** Read the field whose first digit pair starts at `at`: while the byte at
** a pair's start is not a field stop, emit the pair's byte (or 0xFF when
** `all_ff`).  Returns the index of the stop; `out` has moved on by the
** number of pairs.
*/
template <bool wide>
always_inline_ inline std::size_t read_field(scan &s, view &v, std::size_t at, std::size_t &out, bool all_ff)
{
    constexpr std::uint64_t pair_starts = 0x5555555555555555U;
    unsigned char *text = s.text;
    while (covered(s, v, at)) {
        std::uint64_t stops = lookup(s, v, to_field_stop, at) & pair_starts;
        std::size_t pairs = __builtin_expect(stops != 0, 1) ? trailing_zeros(stops) / 2 : 16;
        if (pairs != 0)
            emit_pairs<wide>(text + at, pairs, text + out, all_ff);
        out += pairs;
        at += 2 * pairs;
        if (__builtin_expect(stops != 0, 1))
            return at;
    }
    while ((classes.stops[text[at]] & stop_bit(to_field_stop)) == 0) {
        text[out++] = all_ff ? 0xFF : static_cast<unsigned char>(classes.nibble[text[at]] << 4 | classes.nibble[text[at + 1]]);
        at += 2;
    }
    return at;
}

/* `when` ? `yes` : `no`, with no branch: the choice varies from line to line
** and would often be guessed wrong. */
always_inline_ inline std::size_t choose(bool when, std::size_t yes, std::size_t no)
{
    std::size_t mask = std::size_t{0} - std::size_t{when};
    return (yes & mask) | (no & ~mask);
}

/*
** The patch line from `p` (not a zero byte) in one go, for the common case:
** its first field stop stands right after its colon, within 63 bytes of p
** (so that the location holds none), the field to read ends at the next stop
** but one (when the old field is passed over) or the next, an even number
** of at most 32 digits on, and no later than the line's first CR, which lies
** within 112 bytes of p.  Passes over the old field when `skip_old`, emits
** the field (0xFF for each pair when `all_ff`), passes over the rest of the
** line and returns the index of the next line's start, two bytes after the
** CR; returns 0, having changed nothing, for any other line, or when p lies
** too near the end of the window, and the steps are then taken one search
** at a time.
**
** The next line's start comes from two lookups of the CR mask at p, which
** wait on nothing else: the processor goes on to the next line while this
** one's field is still being found, decoded and checked.
*/
template <bool wide>
always_inline_ inline std::size_t quick_patch_line(const scan &s, view v, std::size_t p, std::size_t &out,
                                                   bool skip_old, bool all_ff)
{
    constexpr std::size_t seen = 112;
    if (p - v.quick_start >= v.quick_span)
        return 0;
    /* The top bit keeps the counts of trailing zeros defined; a count that
    ** reaches it is refused below. */
    const std::uint64_t top = std::uint64_t{1} << 63;
    /* The lookups at p and at p + 56 (seven bytes of mask further on, at
    ** the same shift) share one address. */
    static_assert(lookup_sees % 8 == 0, "the far lookup must keep the near one's shift");
    const std::size_t bit = p - v.start;
    std::uint64_t near_ends = mask_bits(s, to_line_end, bit);
    std::uint64_t far_ends = mask_bits(s, to_line_end, bit, lookup_sees / 8);
    std::size_t line_end = choose(near_ends != 0, trailing_zeros(near_ends | top),
                                  lookup_sees + trailing_zeros(far_ends | top));
    std::uint64_t colons = mask_bits(s, to_colon, bit) & ~std::uint64_t{1};
    std::uint64_t stops = mask_bits(s, to_field_stop, bit);
    std::size_t colon = trailing_zeros(colons | top);
    std::size_t first = trailing_zeros(stops | top);
    std::uint64_t later_stops = stops & (stops - 1);
    std::size_t second = trailing_zeros(later_stops | top);
    std::size_t start = first + 1;
    std::size_t stop = second;
    if (skip_old) {
        start = second + 1;
        stop = start + trailing_zeros(lookup(s, v, to_field_stop, p + start) | top);
    }
    /* No colon gives colon 63, which never stands right before the first
    ** stop; an odd count of digits rotates its low bit to the top. */
    std::size_t digits = stop - start;
    std::size_t pairs = digits >> 1 | digits << 63;
    if ((colon + 1 != first) | (later_stops == 0) | (line_end >= seen) | (stop > line_end) | (pairs > 16))
        return 0;
    unsigned char *text = s.text;
    if (all_ff)
        std::memset(text + out, 0xFF, 16);
    else
        decode_pairs16<wide>(text + p + start, text + out);
    out += pairs;
    return p + line_end + 2;
}

/* A run of quick patch lines from `p`, up to a line that is not one (0 is
** returned, p is that line's start) or a line start that is not a patch
** line (p is there, and its index returned).  Built for each way of
** reading the fields, so that the choice is not made at every line. */
template <bool skip_old, bool all_ff, bool wide>
always_inline_ inline std::size_t quick_lines(const scan &s, view v, std::size_t &p, std::size_t &out)
{
    std::size_t next;
    while ((next = quick_patch_line<wide>(s, v, p, out, skip_old, all_ff)) != 0) {
        p = next;
        if (classes.line_start[s.text[p]])
            break;
    }
    return next;
}

/* The four pragmas and the no-old-column flag each leaves behind.  A line
** counts as the first of them that its start matches; what follows the
** text on the line is ignored. */
struct pragma {
    const char *text;
    bool old_column_missing;
};

const pragma pragmas[] = {
    {"#pragma disable old_equal_ff", false},
    {"#pragma enable old_equal_ff", true},
    {"#pragma disable warn_no_old", true},
    {"#pragma enable warn_no_old", false},
};

/* True when the text at `at` begins with `text`.  Stops at the first byte
** that differs, so it never reads past the zero that ends a short text. */
bool starts_with(const unsigned char *at, const char *text)
{
    for (; *text != '\0'; ++at, ++text)
        if (*at != static_cast<unsigned char>(*text))
            return false;
    return true;
}

} // namespace

int hex_nibble(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 0;
}

namespace {

/* The pass itself, built for each mode and for each kind of vectors. */
template <patch_mode mode, bool wide> always_inline_ inline std::size_t convert_text(char *block)
{
    scan s;
    s.text = reinterpret_cast<unsigned char *>(block);
    s.run_begin = s.run_end = 0;
    s.run_at_zero = false;
    s.line = 0;
    view v{0, 0, 0, 0};
    unsigned char *text = s.text;
    std::size_t p = 0;
    std::size_t out = 0;
    bool old_column_missing = false;

    for (;;) {
        /* Line start: comments, pragmas and block comments. */
        if (__builtin_expect(!classes.line_start[text[p]], 1)) {
            /* a patch line */
        } else if (text[p] == '#' || text[p] == ';') {
            if (text[p] == '#') {
                for (const pragma &known : pragmas) {
                    if (starts_with(text + p, known.text)) {
                        old_column_missing = known.old_column_missing;
                        break;
                    }
                }
            }
            p = find(s, v, to_line_end, p + 1);
            if (text[p] == '\r')
                p += 2;
        } else if (text[p] == '/') {
            ++p;
            if (text[p] == '*') {
                ++p;
                while (text[p] != 0 && !(text[p] == '*' && text[p + 1] == '/'))
                    ++p;
            }
        }

        /* Patch line: the location runs to the first colon after the byte
        ** the line starts on; the separator after the colon is not looked at. */
        if (text[p] == 0)
            return out;
        const bool skip_old = mode == patch_mode::apply && !old_column_missing;
        const bool all_ff = mode == patch_mode::restore && old_column_missing;
        std::size_t next = old_column_missing ? quick_lines<false, mode == patch_mode::restore, wide>(s, v, p, out)
                                              : quick_lines<mode == patch_mode::apply, false, wide>(s, v, p, out);
        if (next == 0) {
            s.line = p;
            p = find(s, v, to_colon, p + 1) + 1;
            if (skip_old)
                p = find(s, v, to_field_stop, p + 1);
            p = read_field<wide>(s, v, p + 1, out, all_ff);
            if (text[p] == ' ')
                p = find(s, v, to_line_end, p + 1);
            if (text[p] == '\r')
                p += 2;
        }
        /* A zero byte here ends the text at the next line start. */
    }
}

#if DRAVIK_AVX2
__attribute__((target("avx2,bmi,bmi2"))) std::size_t convert_avx2(char *block, patch_mode mode)
{
    return mode == patch_mode::apply ? convert_text<patch_mode::apply, true>(block)
                                     : convert_text<patch_mode::restore, true>(block);
}
#endif

std::size_t convert_baseline(char *block, patch_mode mode)
{
    return mode == patch_mode::apply ? convert_text<patch_mode::apply, false>(block)
                                     : convert_text<patch_mode::restore, false>(block);
}

} // namespace

std::size_t convert_patch_script(char *block, patch_mode mode)
{
#if DRAVIK_AVX2
    if (has_avx2)
        return convert_avx2(block, mode);
#endif
    return convert_baseline(block, mode);
}
