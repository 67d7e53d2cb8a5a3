/*
** Reading a script's patch lines with their locations: the reference
** scanner's two walks paired step by step, and the quick pass over plain
** scripts that gives the same lines without walking the steps one byte
** at a time.
*/
#include "patch_read.h"

#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "hex_decode.h"
#include "platform.h"
#include "script_format.h"
#include "script_scan.h"

namespace {

/* The bytes that a patch step yielded in its walk. */
std::uint32_t step_bytes(const scan_step &s) { return (s.field_to - s.field_from) / 2; }

/* The patch steps of a walk, in the order of the text. */
std::vector<const scan_step *> patch_steps(const script_scan &scan)
{
    std::vector<const scan_step *> steps;
    for (const scan_step &s : scan.steps)
        if (s.role == scan_role::patch)
            steps.push_back(&s);
    return steps;
}

/* The bytes that end a location's text on its line. */
bool ends_location(unsigned char c) { return c == ':' || c == '\r' || c == '\n'; }

#if defined(__SSE2__)
/* Of the 16 bytes at `at`, a mask of the colons, CRs and LFs. */
unsigned location_end_mask(const char *at)
{
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
    __m128i ends = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(':')),
                                _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')),
                                             _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))));
    return static_cast<unsigned>(_mm_movemask_epi8(ends));
}
#endif

/* The first colon, CR or LF from `from` on, in a text of `size` bytes
** that ends with an LF.  Sixteen bytes at a time where they are there. */
std::size_t location_end(const char *text, std::size_t size, std::size_t from)
{
#if defined(__SSE2__)
    while (from + 16 <= size) {
        unsigned ends = location_end_mask(text + from);
        if (ends != 0)
            return from + static_cast<std::size_t>(__builtin_ctz(ends));
        from += 16;
    }
#else
    (void)size;
#endif
    while (!ends_location(static_cast<unsigned char>(text[from])))
        ++from;
    return from;
}

/* The end of the run of upper-case digits at `from`, in a text of `size`
** bytes that ends with an LF, which stops it.  Sixteen bytes at a time
** where they are there. */
std::size_t digits_end(const char *text, std::size_t size, std::size_t from)
{
#if defined(__SSE2__)
    while (from + 16 <= size) {
        unsigned others = ~field_digit_mask16(reinterpret_cast<const unsigned char *>(text) + from) & 0xFFFFU;
        if (others != 0)
            return from + static_cast<std::size_t>(__builtin_ctz(others));
        from += 16;
    }
#else
    (void)size;
#endif
    while (script_digits.in_field[static_cast<unsigned char>(text[from])])
        ++from;
    return from;
}

/* The CR of the line that `from` is in, when the line ends there with a
** CR LF and holds no LF before it; `npos` otherwise.  The text, of `size`
** bytes, ends with CR LF, so there is a CR. */
std::size_t line_end(const char *text, std::size_t size, std::size_t from)
{
    const char *cr = static_cast<const char *>(std::memchr(text + from, '\r', size - from));
    std::size_t e = static_cast<std::size_t>(cr - text);
    if (cr[1] != '\n' || std::memchr(text + from, '\n', e - from) != nullptr)
        return std::string::npos;
    return e;
}

/* The first star and slash in [from, end), or `end`. */
std::size_t closing_of(const char *text, std::size_t from, std::size_t end)
{
    for (std::size_t i = from; i + 1 < end; ++i)
        if (text[i] == '*' && text[i + 1] == '/')
            return i;
    return end;
}

} // namespace

script_lines read_lines_by_steps(const std::string &script)
{
    script_scan apply = scan_script(script, patch_mode::apply);
    script_scan restore = scan_script(script, patch_mode::restore);
    std::vector<const scan_step *> a = patch_steps(apply);
    std::vector<const scan_step *> r = patch_steps(restore);

    script_lines read;
    read.in_text = false;
    read.text_size = 0;
    read.new_bytes = apply.bytes;
    read.old_bytes = restore.bytes;
    /* Both walks only move forward, so their steps pair up in one merge;
    ** a step of one walk that starts before the other's next step has no
    ** partner.  A step's offsets into the output run on in its walk alone
    ** (out_from), so a line found by one walk only takes the other walk's
    ** running count with no bytes. */
    std::size_t i = 0;
    std::size_t j = 0;
    std::uint32_t new_at = 0;
    std::uint32_t old_at = 0;
    /* Line ends are counted up to `counted`, where line `number` starts.
    ** Each walk's colons only move forward, so the lines' starts nearly
    ** always do; where the walks part, a line may start before the one
    ** paired before it, and the count starts again. */
    std::size_t counted = 0;
    std::uint32_t number = 1;
    while (i < a.size() || j < r.size()) {
        bool take_a = j == r.size() || (i < a.size() && (a[i]->start < r[j]->start ||
                                                         (a[i]->start == r[j]->start && a[i]->colon <= r[j]->colon)));
        bool take_r = i == a.size() || (j < r.size() && (r[j]->start < a[i]->start ||
                                                         (r[j]->start == a[i]->start && r[j]->colon <= a[i]->colon)));
        const scan_step *s = take_a ? a[i] : r[j];
        patch_line line{};
        line.colon = s->colon;
        line.walks = take_a && take_r ? line_walks::both : take_a ? line_walks::apply_only : line_walks::restore_only;
        line.new_from = take_a ? a[i]->out_from : new_at;
        line.new_size = take_a ? step_bytes(*a[i]) : 0;
        line.old_from = take_r ? r[j]->out_from : old_at;
        line.old_size = take_r ? step_bytes(*r[j]) : 0;
        line.old_ff = take_r ? r[j]->flag : s->flag;
        new_at = line.new_from + line.new_size;
        old_at = line.old_from + line.old_size;
        if (take_a)
            ++i;
        if (take_r)
            ++j;
        if (line.new_size == 0 && line.old_size == 0)
            continue;
        std::size_t location = 0;
        line.located = location_address(script.data(), line.colon, &location, &line.address);
        line.location = static_cast<std::uint32_t>(location);
        if (line.location < counted) {
            counted = 0;
            number = 1;
        }
        for (; counted < line.location; ++counted)
            number += static_cast<unsigned>(script[counted] == '\n') +
                      static_cast<unsigned>(script[counted] == '\r' && script[counted + 1] != '\n');
        line.number = number;
        read.lines.push_back(line);
    }
    return read;
}

/*
** The quick pass reads line by line, in one of two states, as the steps
** do: at a line start (the text's first line, and the line after a patch
** line), where a hash, a semicolon and a slash are looked at; or
** searching for a colon after a comment, a pragma or a block comment,
** across whole lines, each of which is passed over unless it holds a
** colon, whatever it is.
**
** It takes only what both walks read exactly as a line-by-line reading
** does, and declines (returns false) anything else:
**  - the text must end with CR LF and hold no zero byte; every line must
**    end with CR LF and hold no other CR or LF (a CR takes the byte after
**    it along, and an LF alone ends nothing);
**  - a block comment must be closed by the last two characters of its own
**    line, and a '/' at a line start must open one;
**  - the colon of a patch line must be followed by a blank, then its
**    fields: with the flag off, an old field, a blank and a new field;
**    with it on, one field; each an even number of upper-case digits (so
**    no pair straddles a stop), the last ending at a blank (what follows
**    is passed over) or at the line's CR.
** So both walks end each patch line at its CR, the byte after it is the
** LF, and the next line starts after that, as the steps go on.
*/
namespace {

/* Let the consumer of a reading that runs beside it see the lines read so
** far; once `finished`, also whether the quick pass took the script
** (`taken`). */
void publish(reading_progress *progress, const patch_line *lines, std::size_t count, bool finished = false,
             bool taken = false)
{
    std::lock_guard<std::mutex> hold(progress->lock);
    progress->lines = lines;
    progress->ready = count;
    progress->finished = finished;
    progress->taken = taken;
    progress->moved.notify_all();
}

/* A line is published every so many, not one by one. */
constexpr std::size_t published_every = 4096;
static_assert(reading_ring % published_every == 0 && reading_ring >= 2 * published_every,
              "a ring holds whole publications, and room for one while the consumer takes another");

/* Wait until the consumer is done with the line that line `count` (at
** least `ring`) of a ring is to replace. */
void wait_for_room(reading_progress *progress, std::size_t count)
{
    std::unique_lock<std::mutex> hold(progress->lock);
    progress->moved.wait(hold, [progress, count] { return progress->done > count - progress->ring; });
}

/* Whether the quick pass may read a text of `size` bytes at all: it ends
** with CR LF and holds no zero byte. */
bool plain_ends(const char *text, std::size_t size)
{
    return size >= 2 && text[size - 2] == '\r' && text[size - 1] == '\n' && std::memchr(text, 0, size) == nullptr;
}

/* Room for the lines of a text of `size` bytes, made once: a ring of
** `ring` lines, or, with none, room for as many lines as the text can
** hold.  A line with bytes takes at least six: a colon, a blank, a digit
** pair, CR LF.  Room for that many, backed by huge pages, costs a fraction
** of the page faults and none of the copies of a vector that grows; a ring
** costs none. */
void make_room(script_lines *lines, std::size_t size, std::size_t ring)
{
    if (ring != 0) {
        lines->lines.resize(ring);
    } else {
        lines->lines.reserve(size / 6 + 1);
        advise_huge_pages(reinterpret_cast<char *>(lines->lines.data()), lines->lines.capacity() * sizeof(patch_line));
    }
}

/* Where the quick pass stands in `text`, of `size` bytes: at the line
** that starts at `b`, whose number is `number`; at a line start, or
** searching for a colon; with the no-old-column flag. */
struct quick_state {
    const char *text;
    std::size_t size;
    std::size_t b;
    /* While searching, the first byte that the search may take: a step
    ** never takes the byte it starts on, which after a comment or pragma
    ** is the next line's first byte. */
    std::size_t search_from;
    std::uint32_t number;
    bool flag;
    bool line_start;
};

/* Pass over the line at q.b, a line start that begins with '#', ';' or
** '/', as the steps do, setting the flag for a pragma; the search for a
** colon goes on after it.  False when the line is not plain. */
bool pass_marked_line(quick_state &q)
{
    const char *text = q.text;
    const char c = text[q.b];
    std::size_t e = line_end(text, q.size, q.b);
    if (e == std::string::npos)
        return false;
    if (c == '/') {
        if (e - q.b < 4 || text[q.b + 1] != '*' || closing_of(text, q.b + 2, e) != e - 2)
            return false;
        /* The search starts on the star and goes on from the slash. */
        q.search_from = e - 1;
    } else {
        int pragma = c == '#' ? pragma_at(reinterpret_cast<const unsigned char *>(text) + q.b, e - q.b) : -1;
        if (pragma >= 0)
            q.flag = pragma_texts[pragma].old_column_missing;
        q.search_from = e + 3;
    }
    q.line_start = false;
    q.b = e + 2;
    return true;
}

/* The end of the field that starts at `f` and its count of bytes, in
** *stop and *bytes; false when its digits are not whole pairs. */
bool read_field(const quick_state &q, std::size_t f, std::size_t *stop, std::uint32_t *bytes)
{
    *stop = digits_end(q.text, q.size, f);
    *bytes = static_cast<std::uint32_t>((*stop - f) / 2);
    return (*stop - f) % 2 == 0;
}

/* The patch line at q.b whose colon is at `k`, in *line, and the CR of
** its line in *end; false when its fields or its end are not plain. */
bool read_patch_line(const quick_state &q, std::size_t k, patch_line *line, std::size_t *end)
{
    const char *text = q.text;
    if (text[k + 1] != ' ')
        return false;
    line->location = static_cast<std::uint32_t>(q.b);
    line->colon = static_cast<std::uint32_t>(k);
    line->number = q.number;
    line->located = parse_address(text + q.b, text + k, &line->address);
    line->old_ff = q.flag;
    line->walks = line_walks::both;
    std::size_t f = k + 2;
    std::size_t stop = 0;
    if (q.flag) {
        if (!read_field(q, f, &stop, &line->new_size))
            return false;
        line->new_from = static_cast<std::uint32_t>(f);
        line->old_size = line->new_size;
    } else {
        if (!read_field(q, f, &stop, &line->old_size) || text[stop] != ' ')
            return false;
        line->old_from = static_cast<std::uint32_t>(f);
        f = stop + 1;
        if (!read_field(q, f, &stop, &line->new_size))
            return false;
        line->new_from = static_cast<std::uint32_t>(f);
    }
    std::size_t e = stop;
    if (text[stop] == ' ')
        e = line_end(text, q.size, stop);
    else if (text[stop] != '\r' || text[stop + 1] != '\n')
        e = std::string::npos;
    *end = e;
    return e != std::string::npos;
}

/* Keep `line`, the `count`th line read: in the vector, or in its ring
** slot once the consumer is done with the line there; the lines so far
** are published every so many.  Moves `count` on. */
void keep_line(script_lines *lines, reading_progress *progress, std::size_t ring, std::size_t &count,
               const patch_line &line)
{
    if (ring == 0) {
        lines->lines.push_back(line);
    } else {
        if (count % published_every == 0 && count >= ring)
            wait_for_room(progress, count + published_every - 1);
        lines->lines[count & (ring - 1)] = line;
    }
    ++count;
    if (progress != nullptr && count % published_every == 0)
        publish(progress, lines->lines.data(), count);
}

bool read_quickly(const char *text, std::size_t size, script_lines *lines, reading_progress *progress,
                  std::size_t *lines_read)
{
    *lines_read = 0;
    lines->lines.clear();
    lines->in_text = true;
    lines->text_size = size;
    lines->new_bytes.clear();
    lines->old_bytes.clear();
    if (size == 0)
        return true;
    if (!plain_ends(text, size))
        return false;
    std::size_t ring = progress != nullptr ? progress->ring : 0;
    make_room(lines, size, ring);
    quick_state q{text, size, 0, 0, 1, false, true};
    /* Every turn of the loop takes one line, CR LF and all. */
    for (; q.b < size; ++q.number) {
        /* A search may start past a line's first byte, which must still be
        ** no LF alone. */
        if (text[q.b] == '\n')
            return false;
        std::size_t from = q.search_from > q.b ? q.search_from : q.b;
        if (q.line_start) {
            char c = text[q.b];
            if (c == '#' || c == ';' || c == '/') {
                if (!pass_marked_line(q))
                    return false;
                continue;
            }
            from = q.b + 1;
        }

        /* The colon search, on this line; on an empty line that it enters
        ** at the LF, it goes straight on into the next one. */
        if (from > q.b && text[q.b] == '\r') {
            if (text[q.b + 1] != '\n')
                return false;
            q.line_start = false;
            q.b += 2;
            continue;
        }
        std::size_t k = location_end(text, size, from);
        if (text[k] != ':') {
            if (text[k] != '\r' || text[k + 1] != '\n')
                return false;
            /* No colon here: the search goes on into the next line. */
            q.line_start = false;
            q.b = k + 2;
            continue;
        }
        patch_line line{};
        std::size_t e = 0;
        if (!read_patch_line(q, k, &line, &e))
            return false;
        if (line.new_size != 0 || line.old_size != 0)
            keep_line(lines, progress, ring, *lines_read, line);
        q.line_start = true;
        q.b = e + 2;
    }
    return true;
}

} // namespace

bool read_lines_quickly(const char *text, std::size_t size, script_lines *lines, reading_progress *progress)
{
    /* Room for the lines is made once, up front; a script too large for
    ** it is left to the reference walks, whose failure the caller reports. */
    bool taken = false;
    std::size_t count = 0;
    try {
        taken = read_quickly(text, size, lines, progress, &count);
    } catch (const std::bad_alloc &) {
        taken = false;
    }
    if (progress != nullptr)
        publish(progress, lines->lines.data(), count, true, taken);
    return taken;
}

std::size_t lines_ready(reading_progress *progress, std::size_t done, std::size_t want, const patch_line **lines)
{
    std::unique_lock<std::mutex> hold(progress->lock);
    if (done > progress->done) {
        progress->done = done;
        progress->moved.notify_all();
    }
    progress->moved.wait(hold, [progress, want] { return progress->ready >= want || progress->finished; });
    if (lines != nullptr)
        *lines = progress->lines;
    return progress->ready;
}

script_lines read_patch_lines(const char *text, std::size_t size)
{
    script_lines lines;
    if (read_lines_quickly(text, size, &lines))
        return lines;
    return read_lines_by_steps(std::string(text, size));
}
