/*
** The fast pass of the conversion, written once for every kind of vectors.
**
** Not an ordinary header: a kernel's source file defines DRAVIK_PASS as the
** name of a namespace of its own and DRAVIK_PASS_VECTORS as 1 (or 0: every
** search then reads byte by byte), includes this file, and then defines,
** in DRAVIK_PASS's unnamed namespace, the two routines that differ from
** one kind of vectors to another (declared below):
**
**   void classify(const unsigned char *at, std::size_t blocks, window_masks &masks);
**       the masks of the `blocks` blocks from `at` (each search's word per
**       block: bit i set where byte i of the block stops the search,
**       leaving the zero byte out, since classified text holds none),
**       calling prefetch() on each block as it goes
**   void decode_pairs16(const unsigned char *at, unsigned char *into);
**       the 16 bytes of the 16 digit pairs at `at` (32 bytes read) into
**       `into` (16 bytes written), each digit valued as hex_nibble has it
**
** and finally its entry, which calls DRAVIK_PASS::convert_text<mode>.
** Everything here lands in that namespace, and has internal linkage, so
** that no copy built with one kernel's flags is linked into another
** (convert_internal.h says why).
**
** How the pass works.  The text is classified in windows of window_blocks
** blocks into three bit masks, one bit per byte: the colons, the field
** stops (blanks and CRs) and the CRs.  A search is then a shift and a
** count of trailing zeros, a field's length is the first stop bit at the
** parity of its first digit, and a field is decoded 16 digit pairs at a
** time.  The common patch line (location, colon, blank, fields of even
** length, CR) is taken in one go (quick_line): the next line's start comes
** from the CR mask at the line's start alone, so that the processor goes
** on to the next line while this one's fields are still being found,
** decoded and checked.  In a window of short lines the CR is taken from
** the first of the two lookups alone whenever it sees one, which it then
** nearly always does, so that the next line's start waits neither for
** the second lookup nor for the choice between the two.  A line that the
** quick form refuses (an odd count of digits, whose field runs on into
** the next line; a long field; text after the field) is read in the same
** run by the steps themselves, each search a lookup, where the window
** serves them all (any_line); any other line goes one search at a time,
** with a window of its own where it needs one.  Runs
** of quick lines have a loop of their own, built for each way of reading
** the fields.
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
** Every output byte is written after the two digits that make it have
** been read, so the write position stays behind the read position and no
** second buffer is needed.  Every write lands at or after the output's
** end, so the bytes before it are final: given a progress, the pass
** publishes that end about once a MiB of text (mark_progress), for a save
** that writes the output out while the pass goes on.
*/
#if !defined(DRAVIK_PASS) || !defined(DRAVIK_PASS_VECTORS)
#error "define DRAVIK_PASS and DRAVIK_PASS_VECTORS before including convert_pass.h"
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "convert_internal.h"
#include "hex_decode.h"

/* Every step of the pass is inlined into the pass, at every level of
** optimisation, so that its speed does not depend on the build. */
#define DRAVIK_INLINE __attribute__((always_inline)) inline

/* Each kernel's source builds its own copy of everything below, with
** internal linkage: the definitions are meant to be in this header. */
// NOLINTBEGIN(misc-definitions-in-headers)

namespace DRAVIK_PASS {
namespace {

/* The distances that the lookups and the quick line may reach.  A lookup
** at q reads the eight mask bytes from the one that holds q's bit and
** shifts out at most seven bits: it sees the bits of lookup_sees bytes from
** q on, whole mask bytes, and no bit of a byte at or past q + lookup_reach. */
constexpr std::size_t mask_word_bits = 8 * sizeof(std::uint64_t);
constexpr std::size_t lookup_sees = mask_word_bits - 8;
constexpr std::size_t lookup_reach = mask_word_bits;
/* Or'd into a lookup's bits, so that a count of trailing zeros of bits
** that hold no stop gives mask_word_bits - 1, not an undefined result. */
constexpr std::uint64_t top_bit = std::uint64_t{1} << (mask_word_bits - 1);
static_assert(lookup_sees % 8 == 0, "a lookup lookup_sees further on keeps the first one's shift");

/* A window serves lookups at q for q - start < span: its span leaves out
** its last lookup_reach bytes, so that a lookup never reads a mask byte
** past the window's words; a window is only worth classifying when it
** serves the block of q, so it needs that block and those after it that a
** lookup reaches. */
static_assert(lookup_reach <= block_size, "the span leaves out one block");
constexpr std::size_t blocks_for_a_lookup = 1 + lookup_reach / block_size;

/* One decoding reads decode_text_bytes of text and writes decode_bytes. */
constexpr std::size_t decode_bytes = 16;
constexpr std::size_t decode_text_bytes = 2 * decode_bytes;

/* A field read through the masks takes at most pairs_per_look pairs at a
** look: the pair starts among the bits that one lookup sees, and no more
** than two decodings. */
constexpr std::size_t pairs_per_look = 2 * decode_bytes;
static_assert(2 * pairs_per_look <= lookup_sees + 8, "a look's pairs all lie in what it sees");

/*
** The quick line from p.  Its line end c, the first CR from p on, is taken
** from two lookups at p, the second lookup_sees further on, which read the
** masks of no byte at or past p + lookup_sees + lookup_reach; a line whose
** CR lies 2 * lookup_sees or more from p is refused.  Its stops and colon
** come from the first lookup, which sees a stop less than mask_word_bits
** from p: the field to read starts at most that far from p, and the look
** at its start, which sees it and its stop, reads the masks of no byte at
** or past p + mask_word_bits + lookup_reach; its decoding reads
** decode_text_bytes from there.  So a quick line reads nothing past
** quick_reach bytes from p, and it is only taken where the window's
** classified blocks reach that far; they lie in zero-free text.
*/
constexpr std::size_t quick_reach = lookup_sees + lookup_reach + decode_text_bytes;
static_assert(lookup_sees + lookup_reach <= quick_reach, "a quick line's lookups read the masks of the window");
static_assert(mask_word_bits + lookup_reach <= quick_reach, "the look at a quick field reads the masks of the window");
static_assert(mask_word_bits + decode_text_bytes <= quick_reach, "a quick line's decoding reads classified text");
static_assert(2 * decode_bytes + 1 <= lookup_sees, "a quick field and its stop are seen by one look");

/* How far back the pass reads (convert.h): a window starts at most half a
** window before the byte it is classified for, rounded down to its block,
** and a write reaches at most two decodings past the output's end. */
static_assert(window_blocks / 2 * block_size + block_size + 2 * decode_text_bytes <= conversion_lookback,
              "the pass reads no further back than it says");

/* A quick line writes decode_bytes at its output position, which is at
** most half the read position (every output byte comes from two digits
** read before it): from quick_from on, those bytes end before the line. */
constexpr std::size_t quick_from = 2 * decode_bytes;

/* The classification asks for the text a run step ahead of it to be
** brought into the cache, so that memchr, which then extends the run over
** it, does not wait for memory.  A prefetch is only a hint: one past the
** end of the block reads nothing.  The address is formed as a number: a
** pointer past the block's end would be undefined even if nothing is read
** through it. */
constexpr std::size_t prefetch_ahead = run_step;

DRAVIK_INLINE void prefetch(const unsigned char *at)
{
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the address is only a hint, never read through
    __builtin_prefetch(reinterpret_cast<const void *>(reinterpret_cast<std::uintptr_t>(at) + prefetch_ahead));
}

/* The kernel's own routines, defined after this file in its source. */
void classify(const unsigned char *at, std::size_t blocks, window_masks &masks);
DRAVIK_INLINE void decode_pairs16(const unsigned char *at, unsigned char *into);

/* The search bit of byte classes. */
constexpr unsigned char stop_bit(search s) { return static_cast<unsigned char>(1U << s); }

/*
** State of the fast searches over one text.
**
** [run_begin, run_end) holds no zero byte; run_at_zero says that the byte
** at run_end is one (otherwise the run may go on).  masks[s] holds one bit
** per byte of the current window (see view below), set where the byte stops
** search s, for whole blocks that all lie in a zero-free run and start at
** or before the byte for which they were classified.  Only bits at or
** after the read position are used, and output never overwrites those
** bytes.  `line` is the start of the patch line being read, where a new
** window starts if it can.
*/
struct scan {
    unsigned char *text;
    std::size_t run_begin;
    std::size_t run_end;
    bool run_at_zero;
    std::size_t line;
    window_masks masks;
    /* Whether the window's lines are short (see short_lines_in); false
    ** but for a window that a run of quick lines classified. */
    bool short_lines;
    /* Where the output's end is published, the read position from which
    ** it is published next (never, without a progress), and the output's
    ** end as the pass last noted it, which is final. */
    conversion_progress *progress;
    std::size_t publish_at;
    std::size_t output_end;
};

/* Publish the output's end `out` once the read position `p` has come to
** the next mark. */
DRAVIK_INLINE void mark_progress(scan &s, std::size_t p, std::size_t out)
{
    if (__builtin_expect(p >= s.publish_at, 0)) {
        publish_progress(s.progress, out);
        s.publish_at = p + publish_every;
    }
}

/* Note the output's end `out` at read position `p`, for the next window's
** classification to publish (classify_from).  The portable pass, which
** classifies nothing, publishes it there and then.  A call in the loops
** of the vector kernels' pass, however seldom made, would cost them more
** than a store. */
DRAVIK_INLINE void note_output(scan &s, std::size_t p, std::size_t out)
{
    if constexpr (DRAVIK_PASS_VECTORS)
        s.output_end = out;
    else
        mark_progress(s, p, out);
}

/* The classified window as the pass sees it: lookups at q are served when
** q - start < span, quick lines taken when p - start < quick_span.  Kept
** apart from the scan state, in registers, because every output byte the
** pass stores could otherwise alias it. */
struct view {
    std::size_t start;
    std::size_t span;
    std::size_t quick_span;
};

DRAVIK_INLINE std::size_t trailing_zeros(std::uint64_t bits) { return static_cast<unsigned>(__builtin_ctzll(bits)); }

/* Grow the zero-free run to reach `want`, or to its zero byte.  memchr
** reads no further than the first zero byte, and the run is only grown
** from its end, which lies in the block. */
[[maybe_unused]] void extend_run(scan &s, std::size_t want)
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

/*
** Whether the lines of the `blocks` classified blocks are short: three in
** four of the blocks that every sampled_every one takes as a sample hold
** two CRs or more (a count of every block would cost more than the choice
** gains).  Where they are, nearly every line's CR lies within the first
** lookup at its start, and a run of quick lines takes it from there alone
** (line_end_at): the next line's start then waits for one lookup less.
** Where line lengths vary more widely, whether the first lookup sees the
** CR would often be guessed wrong.
*/
constexpr std::size_t sampled_every = 8;

[[maybe_unused]] DRAVIK_INLINE bool short_lines_in(const window_masks &masks, std::size_t blocks)
{
    std::size_t dense = 0;
    std::size_t sampled = 0;
    for (std::size_t b = 0; b < blocks; b += sampled_every, ++sampled) {
        std::uint64_t crs = masks[to_line_end][b];
        dense += (crs & (crs - 1)) != 0 ? 1 : 0;
    }
    return 4 * dense >= 3 * sampled;
}

/*
** Classify a new window from the block of `q`, or from the block of the
** current line's start when that is not far back, so that the searches of
** one line do not each classify a window of their own.  `q` is a byte that
** the steps read, so it lies in the block; a run is only started or grown
** from a byte known to lie in the block.  Returns the new window; its span
** is 0 when a zero byte comes too soon after q, and the caller then reads
** one byte at a time, as the steps do.
*/
[[maybe_unused]] __attribute__((noinline)) view classify_from(scan &s, std::size_t q)
{
    if constexpr (!DRAVIK_PASS_VECTORS) {
        (void)s;
        (void)q;
        return {0, 0, 0}; /* never called: covered() asks for no window */
    } else {
        mark_progress(s, q, s.output_end);
        if (q >= s.run_end && (s.run_at_zero || q > s.run_end)) {
            s.run_begin = s.run_end = q;
            s.run_at_zero = false;
        }
        const std::size_t block = q / block_size;
        if (s.run_at_zero && s.run_end < (block + blocks_for_a_lookup) * block_size)
            return {0, 0, 0};
        std::size_t first = block;
        if (s.line >= s.run_begin && q - s.line < window_blocks / 2 * block_size)
            first = s.line / block_size;
        extend_run(s, (first + window_blocks) * block_size);
        std::size_t end = s.run_end / block_size;
        if (end > first + window_blocks)
            end = first + window_blocks;
        if (end < block + blocks_for_a_lookup)
            return {0, 0, 0};
        classify(s.text + first * block_size, end - first, s.masks);
        s.short_lines = false;
        const std::size_t bytes = (end - first) * block_size;
        return {first * block_size, bytes - lookup_reach, bytes > quick_reach ? bytes - quick_reach : 0};
    }
}

/* True when lookups at `q` are served, classifying a new window if need be. */
DRAVIK_INLINE bool covered(scan &s, view &v, std::size_t q)
{
    if constexpr (!DRAVIK_PASS_VECTORS) {
        /* The portable pass has no windows: every step reads byte by byte. */
        (void)s;
        (void)v;
        (void)q;
        return false;
    } else {
        if (__builtin_expect(q - v.start < v.span, 1))
            return true;
        v = classify_from(s, q);
        return v.span != 0;
    }
}

/* The mask bytes of search `what`, from the window's first block on. */
DRAVIK_INLINE const unsigned char *mask_bytes(const scan &s, search what)
{
    return reinterpret_cast<const unsigned char *>(s.masks[what]);
}

/* The eight mask bytes of search `what` from byte `at` on, as one word. */
DRAVIK_INLINE std::uint64_t mask_word(const scan &s, search what, std::size_t at)
{
    std::uint64_t bits;
    std::memcpy(&bits, mask_bytes(s, what) + at, sizeof bits);
    return bits;
}

/* The bits of search `what` from bit `bit` of the window on. */
DRAVIK_INLINE std::uint64_t mask_bits(const scan &s, search what, std::size_t bit)
{
    return mask_word(s, what, bit / 8) >> (bit % 8);
}

/* The bits of search `what` from `q` on, bit 0 for q itself; q is served. */
DRAVIK_INLINE std::uint64_t lookup(const scan &s, view v, search what, std::size_t q)
{
    return mask_bits(s, what, q - v.start);
}

/* Index of the first byte from `q` on that stops search `what`: the steps'
** "while the byte at p is not ... advance". */
DRAVIK_INLINE std::size_t find(scan &s, view &v, search what, std::size_t q)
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

/* Write the output bytes of `pairs` (1 to pairs_per_look) digit pairs at
** `at`, or 0xFF for each when `all_ff`, at `out`: exactly `pairs` bytes, for
** the fields that the quick form below does not take. */
__attribute__((noinline)) void emit_pairs_exactly(const unsigned char *at, std::size_t pairs, unsigned char *out,
                                                  bool all_ff)
{
    unsigned char bytes[pairs_per_look];
    if (all_ff) {
        std::memset(bytes, 0xFF, sizeof bytes);
    } else {
        decode_pairs16(at, bytes);
        if (pairs > decode_bytes)
            decode_pairs16(at + decode_text_bytes, bytes + decode_bytes);
    }
    std::memcpy(out, bytes, pairs);
}

/* The same, storing a whole decode_bytes when the field has at most that
** many pairs and those bytes end before the text still to be read: always,
** but for the first few fields of a text. */
DRAVIK_INLINE void emit_pairs(const unsigned char *at, std::size_t pairs, unsigned char *out, bool all_ff)
{
    if (__builtin_expect(pairs <= decode_bytes && out + decode_bytes <= at + 2 * pairs, 1)) {
        if (all_ff)
            std::memset(out, 0xFF, decode_bytes);
        else
            decode_pairs16(at, out);
        return;
    }
    emit_pairs_exactly(at, pairs, out, all_ff);
}

/*
** Read the field whose first digit pair starts at `at`: while the byte at
** a pair's start is not a field stop, emit the pair's byte (or 0xFF when
** `all_ff`).  Returns the index of the stop; `out` has moved on by the
** number of pairs.
*/
DRAVIK_INLINE std::size_t read_field(scan &s, view &v, std::size_t at, std::size_t &out, bool all_ff)
{
    constexpr std::uint64_t pair_starts = 0x5555555555555555U;
    unsigned char *text = s.text;
    while (covered(s, v, at)) {
        std::uint64_t stops = lookup(s, v, to_field_stop, at) & pair_starts;
        std::size_t pairs = __builtin_expect(stops != 0, 1) ? trailing_zeros(stops) / 2 : decode_bytes;
        if (pairs != 0)
            emit_pairs(text + at, pairs, text + out, all_ff);
        out += pairs;
        at += 2 * pairs;
        /* A field may be most of the text: its output is published as it
        ** goes, at the next window. */
        note_output(s, at, out);
        if (__builtin_expect(stops != 0, 1))
            return at;
    }
    while ((classes.stops[text[at]] & stop_bit(to_field_stop)) == 0) {
        text[out++] = all_ff ? 0xFF : pair_value(text[at], text[at + 1], classes.nibble);
        at += 2;
    }
    return at;
}

/* `bits` != 0 ? `yes` : `no`, with no branch: the choice varies from line
** to line and would often be guessed wrong, and compilers make a branch of
** it even when it is written without one. */
DRAVIK_INLINE std::size_t choose_if_any(std::uint64_t bits, std::size_t yes, std::size_t no)
{
#if defined(__x86_64__)
    __asm__("test %[bits], %[bits]\n\tcmovne %[yes], %[no]" : [no] "+r"(no) : [bits] "r"(bits), [yes] "r"(yes) : "cc");
    return no;
#else
    std::size_t mask = std::size_t{0} - std::size_t{bits != 0};
    return (yes & mask) | (no & ~mask);
#endif
}

/* The distance from the byte at bit 8 * at + shift of the window to the
** first CR from it on, from two lookups; at least 2 * lookup_sees when they
** see none.  With `short_lines`, the second lookup is made only when the
** first sees no CR. */
template <bool short_lines> DRAVIK_INLINE std::size_t line_end_at(const scan &s, std::size_t at, unsigned shift)
{
    std::uint64_t near_ends = mask_word(s, to_line_end, at) >> shift;
    if (short_lines && __builtin_expect(near_ends != 0, 1))
        return trailing_zeros(near_ends);
    std::uint64_t far_ends = mask_word(s, to_line_end, at + lookup_sees / 8) >> shift;
    return choose_if_any(near_ends, trailing_zeros(near_ends | top_bit), lookup_sees + trailing_zeros(far_ends | top_bit));
}

/* What quick_line made of a line. */
enum class quick { taken, refused, colon_further };

/*
** The patch line from `p` (not a zero byte, nor one of the line starts
** that are not patch lines) in one go, for the common case: the first field
** stop after p stands right after the first colon after p (so that the
** location holds none), both seen by one lookup at p; the field to read
** runs from the stop after the separator, or after the old field when
** `skip_old`, to the next stop, an even number of at most 2 * decode_bytes
** digits; the line's CR lies within the two lookups at p, and the line
** holds no stop before it but those (when `skip_old`; otherwise whatever
** follows the field is passed over).  Writes the field's bytes (0xFF for
** each pair when `all_ff`), moves `out` on, sets *next to the index of the
** next line's start, two bytes after the CR, and returns quick::taken;
** changes nothing and returns quick::colon_further when the first stop is
** not right after the first colon (the location holds stops, or its colon
** lies further on), quick::refused for any other line, which is then taken
** one search at a time.  With `at_colon`, p is the line's colon instead,
** and the byte after it must be a stop; quick::colon_further is not
** returned.
**
** The line's CR comes from the lookups at p alone, and the next line's
** start from the CR alone: the processor goes on to the next line while
** this one's fields are still being found, decoded and checked.
*/
template <bool skip_old, bool all_ff, bool short_lines, bool at_colon = false>
DRAVIK_INLINE quick quick_line(const scan &s, unsigned char *window, std::size_t p, unsigned char *&out,
                               std::size_t *next)
{
    const std::size_t at = p / 8;
    const unsigned shift = p % 8;
    std::size_t line_end = line_end_at<short_lines>(s, at, shift);
    std::uint64_t stops = mask_word(s, to_field_stop, at) >> shift;
    if (line_end >= 2 * lookup_sees)
        return quick::refused;
    /* The first stop's bit is the first colon's, one on; without a colon
    ** or a stop, the line has no second stop. */
    std::uint64_t separator = stops & (0 - stops);
    if (at_colon) {
        /* The colon's own bit is bit 0; the separator's must be the next. */
        if (separator != std::uint64_t{1} << 1)
            return quick::refused;
    } else {
        std::uint64_t colons = mask_word(s, to_colon, at) >> shift & ~std::uint64_t{1};
        if ((colons & (0 - colons)) << 1 != separator)
            return quick::colon_further;
    }
    /* The next line's start, from the CR alone: hidden from the compiler,
    ** which would otherwise take it from the new field's end, equal to the
    ** CR once checked, and so make the next line wait for this one's
    ** fields. */
    std::size_t after = p + line_end + 2;
    __asm__("" : "+r"(after));
    std::uint64_t later_stops = stops ^ separator;
    if (later_stops == 0)
        return quick::refused;
    std::size_t second = trailing_zeros(later_stops);
    std::size_t field;
    std::size_t digits;
    if (skip_old) {
        /* The new field runs from the old field's stop to the next stop,
        ** which must be the CR; a look at the field's start sees them. */
        field = p + second + 1;
        if (short_lines && line_end < lookup_sees) {
            /* In a window of short lines the first lookup nearly always
            ** sees the CR, and so the stop after the old field's. */
            std::uint64_t new_stops = later_stops & (later_stops - 1);
            if (trailing_zeros(new_stops | top_bit) != line_end)
                return quick::refused;
            digits = line_end - second - 1;
        } else {
            digits = trailing_zeros(mask_bits(s, to_field_stop, field) | top_bit);
            if (field + digits != p + line_end)
                return quick::refused;
        }
    } else {
        std::size_t first = trailing_zeros(separator);
        digits = second - first - 1;
        field = p + first + 1;
        if (first >= line_end)
            return quick::refused;
    }
    /* An odd count of digits rotates its low bit to the top. */
    std::size_t pairs = digits >> 1 | digits << (8 * sizeof(std::size_t) - 1);
    if (pairs > decode_bytes)
        return quick::refused;
    if (all_ff)
        std::memset(out, 0xFF, decode_bytes);
    else
        decode_pairs16(window + field, out);
    out += pairs;
    *next = after;
    return quick::taken;
}

/* The first colon after `p`, in *colon, when the window serves quick lines
** from it (p < quick_span): the steps' search for the colon, over whatever
** lies between. */
DRAVIK_INLINE bool colon_after(const scan &s, std::size_t quick_span, std::size_t p, std::size_t *colon)
{
    std::size_t q = p;
    std::uint64_t colons = mask_bits(s, to_colon, q) & ~std::uint64_t{1};
    while (colons == 0) {
        q += lookup_sees;
        if (q >= quick_span)
            return false;
        colons = mask_bits(s, to_colon, q);
    }
    *colon = q + trailing_zeros(colons);
    return *colon < quick_span;
}

/*
** The comment line at `p` (it begins with ';'), passed over to two bytes
** after its CR, as the steps skip it: true, with *next set there, when the
** two lookups at p see its CR; false otherwise.  A comment line is not
** followed by a line start: the steps go on straight to the patch line.
*/
template <bool short_lines> DRAVIK_INLINE bool quick_comment(const scan &s, std::size_t p, std::size_t *next)
{
    std::size_t line_end = line_end_at<short_lines>(s, p / 8, p % 8);
    if (line_end >= 2 * lookup_sees)
        return false;
    *next = p + line_end + 2;
    return true;
}

/* The first byte from bit `at` of the window on that stops search `what`,
** at a bit that `only` keeps (a pair's start when it keeps every other
** bit), in *at: false when the lookups that the window `span` serves do
** not see one. */
DRAVIK_INLINE bool find_seen(const scan &s, std::size_t span, search what, std::uint64_t only, std::size_t *at)
{
    for (std::size_t q = *at; q < span; q += lookup_sees) {
        std::uint64_t bits = mask_bits(s, what, q) & only;
        if (bits != 0) {
            *at = q + trailing_zeros(bits);
            return true;
        }
    }
    return false;
}

/*
** Any patch line from `p`, a patch line's start, by the steps themselves,
** each search made through the window's masks: the colon from p + 1 on,
** the old field's stop when `skip_old`, the field's stop at a pair's
** start, and, when that stop is a blank, the CR after it.  The field may
** run past its line's CR (an odd count of digits takes the CR as a digit
** and goes on into the next line), and the CR may lie anywhere the window
** serves.  Writes the field's bytes (0xFF for each when `all_ff`), moves
** out on and returns them with the index two bytes past the CR; a null
** out, having changed nothing, when a search is not seen within span.  Every search is seen within the
** window's zero-free text, so the stop it finds is never a zero byte; the
** decodings read at most decode_text_bytes - 2 past the field's stop,
** which lies before span, and write decode_bytes at a time from out on:
** from quick_from on, those bytes end before the field's stop.
*/
struct line_read {
    unsigned char *out;
    std::size_t next;
};

template <bool skip_old, bool all_ff>
__attribute__((noinline)) line_read any_line(const scan &s, unsigned char *window, std::size_t span, std::size_t p,
                                             unsigned char *out)
{
    const line_read refused{nullptr, 0};
    constexpr std::uint64_t every_bit = ~std::uint64_t{0};
    constexpr std::uint64_t pair_starts = 0x5555555555555555U;
    std::size_t at = p + 1;
    if (!find_seen(s, span, to_colon, every_bit, &at))
        return refused;
    at += 2;
    if (skip_old) {
        if (!find_seen(s, span, to_field_stop, every_bit, &at))
            return refused;
        ++at;
    }
    const std::size_t field = at;
    /* A lookup before span sees bits past it; the decodings read up to
    ** decode_text_bytes - 2 past the stop, so the stop must lie before span. */
    if (!find_seen(s, span, to_field_stop, pair_starts, &at) || at >= span)
        return refused;
    const std::size_t stop_at = at;
    if (window[stop_at] == ' ') {
        ++at;
        if (!find_seen(s, span, to_line_end, every_bit, &at))
            return refused;
    }
    const std::size_t pairs = (stop_at - field) / 2;
    for (std::size_t done = 0; done < pairs; done += decode_bytes) {
        if (all_ff)
            std::memset(out + done, 0xFF, decode_bytes);
        else
            decode_pairs16(window + field + 2 * done, out + done);
    }
    return {out + pairs, at + 2};
}

/* Where a run of quick lines stopped: the read and write positions, and
** whether p is a line start (else it is a patch line's start, where the
** steps search for its colon). */
struct stop {
    std::size_t p;
    std::size_t out;
    bool line_start;
};

/*
** Quick patch lines from `p`, a patch line's start, and the comment lines
** after them, for as long as window v serves them, up to a line that is
** not one or a line start that is not a patch line or a comment line.  A
** function of its own, with no call inside, so that the positions stay in
** registers.
*/
template <bool skip_old, bool all_ff, bool short_lines>
__attribute__((noinline)) stop quick_run(const scan &s, view v, std::size_t p, std::size_t out)
{
    /* Positions from the window's start, and the output as a pointer: the
    ** fewer values the loop keeps, the fewer it keeps in memory. */
    unsigned char *window = s.text + v.start;
    unsigned char *out_at = s.text + out;
    const std::size_t quick_span = v.quick_span;
    std::size_t q = p - v.start;
    bool line_start = false;
    while (q < quick_span) {
        quick line = quick_line<skip_old, all_ff, short_lines>(s, window, q, out_at, &q);
        if (line != quick::taken) {
            /* A location that holds stops, or comment lines before the
            ** patch line, which the search for the colon passes over. */
            std::size_t colon = 0;
            if (line == quick::refused || !colon_after(s, quick_span, q, &colon) ||
                quick_line<skip_old, all_ff, short_lines, true>(s, window, colon, out_at, &q) != quick::taken) {
                /* The span, from the quick span that this window has
                ** (not kept in a register of its own). */
                line_read read =
                    any_line<skip_old, all_ff>(s, window, quick_span + (quick_reach - lookup_reach), q, out_at);
                if (read.out == nullptr)
                    break;
                out_at = read.out;
                q = read.next;
            }
        }
        if (classes.line_start[window[q]]) {
            line_start = true;
            if (window[q] != ';' || q >= quick_span || !quick_comment<short_lines>(s, q, &q))
                break;
            line_start = false;
        }
    }
    return {v.start + q, static_cast<std::size_t>(out_at - s.text), line_start};
}

/*
** A run of quick patch lines from `p`, a patch line's start, classifying
** the next window when the current one ends, up to a line that is not one
** (0 is returned, p is that line's start) or a line start that is not a
** patch line (p is there, and its index returned).  Built for each way of
** reading the fields, so that the choice is not made at every line.
*/
template <bool skip_old, bool all_ff>
DRAVIK_INLINE std::size_t quick_lines(scan &s, view &v, std::size_t &p, std::size_t &out)
{
    if constexpr (!DRAVIK_PASS_VECTORS) {
        (void)s;
        (void)v;
        (void)p;
        (void)out;
        return 0;
    } else {
        if (p < quick_from)
            return 0;
        std::size_t classified_at = 0;
        for (;;) {
            stop at = s.short_lines ? quick_run<skip_old, all_ff, true>(s, v, p, out)
                                    : quick_run<skip_old, all_ff, false>(s, v, p, out);
            p = at.p;
            out = at.out;
            note_output(s, p, out);
            if (at.line_start)
                return p;
            if (p - v.start < v.quick_span || classified_at == p)
                return 0;
            s.line = p;
            v = classify_from(s, p);
            classified_at = p;
            if (v.quick_span != 0)
                s.short_lines = short_lines_in(s.masks, (v.span + lookup_reach) / block_size);
        }
    }
}

/* The pass itself, built for each mode. */
template <patch_mode mode> std::size_t convert_text(char *block, conversion_progress *progress)
{
    scan s;
    s.text = reinterpret_cast<unsigned char *>(block);
    s.run_begin = s.run_end = 0;
    s.run_at_zero = false;
    s.line = 0;
    s.short_lines = false;
    s.progress = progress;
    s.publish_at = progress != nullptr ? publish_every : SIZE_MAX;
    s.output_end = 0;
    view v{0, 0, 0};
    unsigned char *text = s.text;
    std::size_t p = 0;
    std::size_t out = 0;
    bool old_column_missing = false;

    for (;;) {
        note_output(s, p, out);
        /* Line start: comments, pragmas and block comments. */
        if (__builtin_expect(!classes.line_start[text[p]], 1)) {
            /* a patch line */
        } else if (text[p] == '#' || text[p] == ';') {
            if (text[p] == '#')
                old_column_missing = pragma_flag(text + p, old_column_missing);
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
        std::size_t next = old_column_missing ? quick_lines<false, mode == patch_mode::restore>(s, v, p, out)
                                              : quick_lines<mode == patch_mode::apply, false>(s, v, p, out);
        if (next == 0) {
            s.line = p;
            p = find(s, v, to_colon, p + 1) + 1;
            if (skip_old)
                p = find(s, v, to_field_stop, p + 1);
            p = read_field(s, v, p + 1, out, all_ff);
            if (text[p] == ' ')
                p = find(s, v, to_line_end, p + 1);
            if (text[p] == '\r')
                p += 2;
        }
        /* A zero byte here ends the text at the next line start. */
    }
}

} // namespace
} // namespace DRAVIK_PASS
// NOLINTEND(misc-definitions-in-headers)
