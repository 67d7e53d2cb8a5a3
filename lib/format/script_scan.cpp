/*
** The reference scanner: the conversion's steps A (line start), P (pragma
** line), S (skip a line), B (slash), D (patch line) and E (end), one after
** the other, every read kept inside the text block and each step
** recorded.  Deliberately plain: it is the yardstick of the fast
** kernels.
*/
#include "script_scan.h"

#include "hex_decode.h"
#include "platform.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

/* The slack of zero bytes that the conversion's text block carries. */
constexpr std::size_t slack = 4;

/* The script as the text block the conversion sees: its bytes, then
** `slack` zeros; a read further than that would be a fault of the steps. */
struct walk {
    const unsigned char *script;
    std::size_t length;
    std::size_t p;
    std::size_t highest;

    unsigned char at(std::size_t i)
    {
        if (i < length)
            return script[i];
        highest = i > highest ? i : highest;
        if (i >= length + slack) {
            std::fprintf(stderr, "scan_script: read at %zu of %zu\n", i, length + slack);
            std::abort();
        }
        return 0;
    }
    unsigned char here() { return at(p); }
    void advance() { ++p; }

    /* While the byte at p does not stop the search, advance.  Every search
    ** stops on a zero byte, so it ends at the latest on the zero right
    ** after the script; the bytes before that need no check of their own. */
    template <typename stop_test> void advance_to(stop_test stops)
    {
        std::size_t i = p;
        while (i < length && !stops(script[i]))
            ++i;
        p = i;
        here();
    }
};

bool field_stop(unsigned char c) { return c == 0 || c == '\r' || c == ' '; }

/* Step P: the index of the first pragma text that the line at w.p begins
** with, or -1.  The text block's zeros match no text, so only the script's
** own bytes are compared. */
int matched_pragma(const walk &w) { return pragma_at(w.script + w.p, w.p < w.length ? w.length - w.p : 0); }

/* Step S: advance once, then to the CR or zero byte; a CR takes the byte
** after it along. */
bool line_stop(unsigned char c) { return c == '\r' || c == 0; }
bool colon_stop(unsigned char c) { return c == ':' || c == 0; }

void skip_line(walk &w)
{
    w.advance();
    w.advance_to(line_stop);
    if (w.here() == '\r') {
        w.advance();
        w.advance();
    }
}

/* Read a field: advance once; while the byte at p is not a stop, the pair
** at p yields a byte (0xFF for each when `all_ff`) and p moves on by one
** more.  Returns with p on the stop, and the number of bytes yielded,
** which are added to *out when `out` is not null.  The pairs are found
** first and decoded after, into room made once. */
std::size_t read_field(walk &w, std::string *out, bool all_ff)
{
    const std::size_t from = w.p + 1;
    for (;;) {
        w.advance();
        if (field_stop(w.here()))
            break;
        w.advance();
    }
    const std::size_t count = (w.p - from) / 2;
    if (out == nullptr)
        return count;
    const std::size_t at = out->size();
    out->resize(at + count, static_cast<char>(0xFF));
    if (all_ff)
        return count;
    for (std::size_t k = 0; k < count; ++k) {
        std::size_t pair = from + 2 * k;
        unsigned char first = w.at(pair);
        unsigned char second = w.at(pair + 1);
        (*out)[at + k] = static_cast<char>(pair_value(first, second));
    }
    return count;
}

/* A step begun in place: built whole in a local and copied, its narrow
** fields would be read back wide before their stores had landed, a stall
** on every line. */
void begin_step(scan_step *s, scan_role role, std::size_t start, bool flag)
{
    *s = scan_step{};
    s->role = role;
    s->pragma = -1;
    s->flag = flag;
    s->start = static_cast<std::uint32_t>(start);
}

} // namespace

bool scan_next(const char *script, std::size_t length, patch_mode mode, scan_cursor *cursor, scan_step *step,
               std::string *bytes)
{
    if (cursor->ended)
        return false;
    if (cursor->ends_after) {
        cursor->ended = true;
        return false;
    }
    walk w{reinterpret_cast<const unsigned char *>(script), length, cursor->p, cursor->highest};
    bool &flag = cursor->flag;
    auto done = [&](bool more) {
        cursor->p = w.p;
        cursor->highest = w.highest;
        cursor->ended = !more;
        return more;
    };

    /* Each turn begins at a line start: Step A, with P, S or B, then D. */
    if (cursor->line_start) {
        cursor->line_start = false;
        unsigned char c = w.here();
        if (c == '#' || c == ';') {
            scan_step &s = *step;
            begin_step(&s, c == '#' ? scan_role::pragma : scan_role::comment, w.p, flag);
            if (c == '#') {
                s.pragma = static_cast<std::int8_t>(matched_pragma(w));
                if (s.pragma >= 0)
                    flag = pragma_texts[s.pragma].old_column_missing;
                s.flag = flag;
            }
            skip_line(w);
            s.end = static_cast<std::uint32_t>(w.p);
            return done(true);
        }
        if (c == '/') {
            scan_step &s = *step;
            begin_step(&s, scan_role::slash, w.p, flag);
            w.advance();
            if (w.here() == '*') {
                s.role = scan_role::block_comment;
                w.advance();
                while (w.here() != 0 && !(w.at(w.p) == '*' && w.at(w.p + 1) == '/'))
                    w.advance();
            }
            s.end = static_cast<std::uint32_t>(w.p);
            return done(true);
        }
    }

    /* Step D. */
    if (w.here() == 0)
        return done(false);
    scan_step &s = *step;
    begin_step(&s, scan_role::patch, w.p, flag);
    w.advance();
    w.advance_to(colon_stop);
    s.colon = static_cast<std::uint32_t>(w.p);
    w.advance();
    s.out_from = static_cast<std::uint32_t>(cursor->out);
    if (mode == patch_mode::apply && !flag) {
        w.advance();
        s.old_from = static_cast<std::uint32_t>(w.p);
        w.advance_to(field_stop);
        s.old_to = static_cast<std::uint32_t>(w.p);
    }
    s.field_from = static_cast<std::uint32_t>(w.p + 1);
    cursor->out += read_field(w, bytes, mode == patch_mode::restore && flag);
    s.field_to = static_cast<std::uint32_t>(w.p);
    w.advance_to(line_stop);
    s.rest_to = static_cast<std::uint32_t>(w.p);
    if (w.here() == '\r') {
        w.advance();
        w.advance();
    }
    s.end = static_cast<std::uint32_t>(w.p);
    cursor->line_start = true;
    cursor->ends_after = w.here() == 0;
    return done(true);
}

namespace {

/* The cursor after step `s` of a walk that stood at *at before it: the
** walk goes on at the step's end, at a line start only after a patch line,
** with the flag the step leaves, and a patch line's field yields a byte a
** pair. */
void step_over(const scan_step &s, scan_cursor *at)
{
    at->p = s.end;
    at->line_start = s.role == scan_role::patch;
    at->flag = s.flag;
    if (s.role == scan_role::patch)
        at->out += (s.field_to - s.field_from) / 2;
}

} // namespace

scan_cursor scan_ahead(const char *script, std::size_t length, std::size_t limit, patch_mode mode, scan_cursor start,
                       std::size_t to, std::vector<scan_step> *steps)
{
    /* The view's end is found by the scanner's own guard: a read past the
    ** bytes it is given raises `highest` above zero.  Each step is made
    ** where it is kept, and a step given back leaves the cursor that the
    ** step before it leads to.  (A step made aside and copied in, or the
    ** cursor copied whole before each step, would be read back wide before
    ** its narrow stores had landed: a read that waits on every store
    ** before it, on every line.) */
    const bool cut = limit < length;
    const std::size_t first = steps->size();
    scan_cursor c = start;
    c.highest = 0;
    for (;;) {
        if (c.p >= to && !c.ended)
            return c;
        const std::uint64_t out = c.out;
        steps->emplace_back();
        const bool more = scan_next(script, limit, mode, &c, &steps->back(), nullptr);
        const bool short_of_end = cut && c.highest != 0;
        if (more && !short_of_end)
            continue;
        steps->pop_back();
        if (!short_of_end)
            return c;
        /* Given back: the walk stood before it at a step's end (or at
        ** `start`), not ended, for a walk that had ended or was to end
        ** would have read nothing. */
        scan_cursor before = start;
        before.highest = 0;
        if (steps->size() > first)
            step_over(steps->back(), &before);
        before.out = out;
        return before;
    }
}

bool scan_meets(const std::vector<scan_step> &steps, const scan_cursor &real, scan_trail *trail)
{
    scan_cursor &at = trail->at;
    while (trail->next < steps.size() && at.p < real.p)
        step_over(steps[trail->next++], &at);
    return trail->next < steps.size() && !real.ended && !real.ends_after && at.p == real.p &&
           at.line_start == real.line_start && at.flag == real.flag;
}

script_scan scan_script(const std::string &script, patch_mode mode)
{
    script_scan result{};
    /* About one step for every 40 bytes of a patch script, and output of a
    ** fifth of its size: room made once rather than grown. */
    result.steps.reserve(script.size() / 40);
    result.bytes.reserve(script.size() / 5);
    advise_huge_pages(reinterpret_cast<char *>(result.steps.data()), result.steps.capacity() * sizeof(scan_step));
    advise_huge_pages(&result.bytes[0], result.bytes.capacity());
    scan_cursor cursor;
    for (;;) {
        result.steps.emplace_back();
        if (!scan_next(script.data(), script.size(), mode, &cursor, &result.steps.back(), &result.bytes))
            break;
    }
    result.steps.pop_back();
    result.stop = cursor.p;
    result.highest_read = cursor.highest;
    return result;
}

std::size_t location_start(const char *text, std::size_t colon)
{
    std::size_t from = colon;
    while (from > 0 && text[from - 1] != '\n' && text[from - 1] != '\r')
        --from;
    return from;
}

bool parse_address(const char *from, const char *to, std::uint64_t *value)
{
    while (from < to && (*from == ' ' || *from == '\t'))
        ++from;
    while (to > from && (to[-1] == ' ' || to[-1] == '\t'))
        --to;
    if (to - from > 2 && from[0] == '0' && (from[1] == 'x' || from[1] == 'X'))
        from += 2;
    if (from == to)
        return false;
    std::uint64_t v = 0;
    for (; from < to; ++from) {
        unsigned nibble = script_digits.any_case[static_cast<unsigned char>(*from)];
        if (nibble == not_digit || v > (UINT64_MAX >> 4))
            return false;
        v = v << 4 | nibble;
    }
    *value = v;
    return true;
}

namespace {

/* Eight hexadecimal digits of either case at `at`, as one number: true,
** with *value set, when all eight are digits.  They are judged and valued
** as one little-endian word, byte i the i-th digit: each byte below 0x80
** is in a range when adding 0x80 less the range's first byte sets its top
** bit, with no carry into the next byte; a digit's value is its low four
** bits, plus 9 for a letter (bit 6); then pairs of values are joined into
** bytes, bytes into 16-bit halves, and those into the number. */
bool eight_digits(const char *at, std::uint64_t *value)
{
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t tops = ones * 0x80;
    std::uint64_t x = 0;
    std::memcpy(&x, at, 8);
    if ((x & tops) != 0)
        return false;
    auto from = [x](unsigned char first) { return (x + ones * (0x80u - first)) & tops; };
    const std::uint64_t digits = (from('0') & ~from('9' + 1)) | (from('A') & ~from('F' + 1)) |
                                 (from('a') & ~from('f' + 1));
    if (digits != tops)
        return false;
    std::uint64_t n = (x & ones * 0x0F) + ((x >> 6) & ones) * 9;
    n = ((n & 0x00FF00FF00FF00FFu) << 4) | ((n >> 8) & 0x00FF00FF00FF00FFu);
    n = ((n & 0x0000FFFF0000FFFFu) << 8) | ((n >> 16) & 0x0000FFFF0000FFFFu);
    *value = ((n & 0xFFFFFFFFu) << 16) | (n >> 32);
    return true;
}

/* Eight digits are read as one word where words are little-endian. */
constexpr bool word_digits = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

} // namespace

bool location_address(const char *text, std::size_t colon, std::size_t *location, std::uint64_t *address)
{
    /* Most locations: eight digits that begin their line. */
    if (word_digits && colon >= 8 && (colon == 8 || text[colon - 9] == '\n' || text[colon - 9] == '\r') &&
        eight_digits(text + colon - 8, address)) {
        *location = colon - 8;
        return true;
    }
    *location = location_start(text, colon);
    return parse_address(text + *location, text + colon, address);
}

std::string address_text(std::uint64_t address)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%08" PRIX64, address);
    return text;
}

std::string range_text(std::uint64_t from, std::uint64_t count)
{
    if (from > UINT64_MAX - (count - 1))
        return std::to_string(count) + " bytes from " + address_text(from);
    return address_text(from) + ".." + address_text(from + count - 1);
}
