/*
** Compiler-style diagnostics: line index, positions, the echo of a source
** line with its caret, colour, and JSON Lines.
*/
#include "diagnostics.h"

#include "text_decode.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

bool printable_byte(unsigned char c) { return (c >= 0x20 && c < 0x7F) || c == '\t'; }

/* The escape sequences of the colours, as terminals that follow ECMA-48
** take them. */
const char bold[] = "\033[1m";
const char reset[] = "\033[0m";
const char red[] = "\033[1;31m";
const char magenta[] = "\033[1;35m";
const char cyan[] = "\033[1;36m";
const char green[] = "\033[1;32m";

/* The part [*from, *to) of a line of `length` bytes that is echoed for a
** finding at `column` (from 0): all of it, or echo_width bytes around the
** column, its ends moved off the middle of a UTF-8 sequence. */
void echo_window(const char *line, std::size_t length, std::size_t column, std::size_t *from, std::size_t *to)
{
    *from = 0;
    *to = length;
    if (length <= echo_width)
        return;
    *from = std::min(column, length);
    *from = *from > echo_width / 2 ? *from - echo_width / 2 : 0;
    *from = std::min(*from, length - echo_width);
    *to = *from + echo_width;
    auto continuation = [line](std::size_t i) { return (static_cast<unsigned char>(line[i]) & 0xC0) == 0x80; };
    for (int i = 0; i < 3 && *from > 0 && continuation(*from); ++i)
        --*from;
    for (int i = 0; i < 3 && *to < length && continuation(*to); ++i)
        ++*to;
}

/* What stands before a mark under the character that holds byte `column`
** of the echo of [from, to) of `line`: as many columns as a terminal
** shows the characters before it in, a tab for each tab, so that the mark
** lines up however tabs are shown. */
std::string padding_to(const char *line, std::size_t from, std::size_t to, std::size_t column,
                       text_encoding encoding)
{
    std::string pad = from > 0 ? "   " : "";
    for (std::size_t i = from; i < to;) {
        text_unit u = next_unit(line + i, line + to, encoding);
        if (i + u.bytes <= column)
            pad += line[i] == '\t' ? std::string("\t") : std::string(unit_columns(u), ' ');
        else if (u.escaped && i < column)
            pad.append(4 * (column - i), ' ');
        i += u.bytes;
    }
    if (column > to)
        pad.append(column - to, ' ');
    return pad;
}

#if defined(__SSE2__)
/* The line ends among the sixteen bytes at `at`, bit i for at[i]: an LF,
** or a CR that no LF follows.  Reads at[0, 16]. */
unsigned line_ends16(const char *at)
{
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at + 1));
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i ends = _mm_or_si128(_mm_cmpeq_epi8(bytes, lf),
                                      _mm_andnot_si128(_mm_cmpeq_epi8(next, lf), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r'))));
    return static_cast<unsigned>(_mm_movemask_epi8(ends));
}
#endif

} // namespace

void line_starts_in(const char *text, std::size_t size, std::size_t from, std::size_t to,
                    std::vector<std::size_t> *starts)
{
    /* A line end at e starts a line at e + 1 when that is inside the text:
    ** an LF, or a CR that no LF follows.  Where the processor has SSE2
    ** sixteen line ends are judged at once (line_ends16), and the starts
    ** taken from the mask's set bits in order; the rest one by one. */
    to = std::min(to, size);
    const std::size_t end = to > 0 ? to - 1 : 0; /* line ends in [from, end) */
    auto at = [&](std::size_t e) {
        if (text[e] == '\n' || (text[e] == '\r' && text[e + 1] != '\n'))
            starts->push_back(e + 1);
    };
    std::size_t e = from;
#if defined(__SSE2__)
    /* Sixteen at a time.  The starts go to a small block first, two slots
    ** written for every sixteen bytes whatever their count (a third line
    ** end among them is rare), so that no branch waits on the count, and
    ** the block joins *starts when it fills. */
    std::size_t block[64 + 16];
    std::size_t held = 0;
    auto slot = [&](unsigned rest) {
        block[held] = e + static_cast<std::size_t>(__builtin_ctz(rest | 0x10000u)) + 1;
        held += rest != 0;
        return rest & (rest - 1);
    };
    for (; e + 16 <= end; e += 16) {
        unsigned rest = slot(slot(line_ends16(text + e)));
        for (; rest != 0; rest &= rest - 1)
            block[held++] = e + static_cast<std::size_t>(__builtin_ctz(rest)) + 1;
        if (held >= 64) {
            starts->insert(starts->end(), block, block + held);
            held = 0;
        }
    }
    starts->insert(starts->end(), block, block + held);
#endif
    for (; e < end; ++e)
        at(e);
}

void mark_piece(line_marks *marks, std::size_t first_line, const std::vector<std::size_t> &starts, std::size_t to)
{
    /* Each block start in the piece, given the last line start at or
    ** before it. */
    const std::size_t from = starts.front();
    const std::size_t last = std::min(to, marks->size + 1);
    std::size_t i = 0;
    for (std::size_t b = (from + mark_block - 1) / mark_block; b * mark_block < last; ++b) {
        while (i + 1 < starts.size() && starts[i + 1] <= b * mark_block)
            ++i;
        marks->lines_before[b] = first_line + i - 1;
        marks->line_start[b] = starts[i];
    }
}

line_index index_lines(const std::string &text)
{
    line_index lines{{0}, text.size()};
    lines.starts.reserve(text.size() / 32);
    line_starts_in(text.data(), text.size(), 0, text.size(), &lines.starts);
    return lines;
}

source_position position_of(const line_index &lines, std::size_t offset)
{
    if (offset > lines.size)
        offset = lines.size;
    auto after = std::upper_bound(lines.starts.begin(), lines.starts.end(), offset);
    std::size_t line = static_cast<std::size_t>(after - lines.starts.begin());
    return {line, offset - lines.starts[line - 1] + 1};
}

void line_span(const std::string &text, const line_index &lines, std::size_t line, std::size_t *from, std::size_t *to)
{
    *from = lines.starts[line - 1];
    *to = line < lines.starts.size() ? lines.starts[line] : text.size();
    /* A line holds one line end, at its end: LF, CR LF or CR. */
    if (*to > *from && text[*to - 1] == '\n')
        --*to;
    if (*to > *from && text[*to - 1] == '\r')
        --*to;
}

std::string line_bytes(const std::string &text, const line_index &lines, std::size_t line)
{
    std::size_t from = 0;
    std::size_t to = 0;
    line_span(text, lines, line, &from, &to);
    return text.substr(from, to - from);
}

namespace {

/* Whether a line starts at `s` (0 < s < size): after an LF, or after a
** CR that no LF follows. */
bool starts_line(const char *text, std::size_t size, std::size_t s)
{
    return s < size && (text[s - 1] == '\n' || (text[s - 1] == '\r' && text[s] != '\n'));
}

} // namespace

line_marks empty_marks(const char *text, std::size_t size)
{
    line_marks marks;
    marks.text = text;
    marks.size = size;
    marks.lines_before.resize(size / mark_block + 1);
    marks.line_start.resize(size / mark_block + 1);
    return marks;
}

line_marks mark_lines(const char *text, std::size_t size)
{
    line_marks marks = empty_marks(text, size);
    /* The starts a piece at a time, each block start given the starts up
    ** to it. */
    constexpr std::size_t piece = std::size_t{1} << 20;
    const std::size_t blocks = marks.lines_before.size();
    std::vector<std::size_t> starts;
    std::size_t before = 0;
    std::size_t last = 0;
    std::size_t b = 0;
    for (std::size_t from = 0; b < blocks; from += piece) {
        starts.clear();
        /* Starts in (from, from + piece], the piece's end included. */
        line_starts_in(text, size, from, from + piece + 1, &starts);
        std::size_t i = 0;
        for (; b < blocks && b * mark_block <= from + piece; ++b) {
            while (i < starts.size() && starts[i] <= b * mark_block) {
                ++before;
                last = starts[i++];
            }
            marks.lines_before[b] = before;
            marks.line_start[b] = last;
        }
        for (; i < starts.size(); ++i) {
            ++before;
            last = starts[i];
        }
    }
    return marks;
}

source_position position_of(const line_marks &lines, std::size_t offset)
{
    if (offset > lines.size)
        offset = lines.size;
    const std::size_t b = offset / mark_block;
    std::size_t before = lines.lines_before[b];
    std::size_t from = lines.line_start[b];
    const std::size_t block_start = b * mark_block;
    /* Counted from the block start: the starts in (block start, offset]. */
    std::size_t start = from;
    std::size_t n = 0;
    for (std::size_t e = block_start; e < offset; ++e)
        if ((lines.text[e] == '\n' || lines.text[e] == '\r') && starts_line(lines.text, lines.size, e + 1)) {
            ++n;
            start = e + 1;
        }
    before += n;
    return {before + 1, offset - start + 1};
}

void line_span_at(const line_marks &lines, std::size_t offset, std::size_t *from, std::size_t *to)
{
    source_position at = position_of(lines, offset);
    const std::size_t start = std::min(offset, lines.size) - (at.column - 1);
    if (start != lines.last_start || lines.last_end == SIZE_MAX) {
        /* The line runs to its first CR or LF (a CR LF's CR), or to the
        ** text's end. */
        std::size_t e = start;
        while (e < lines.size && lines.text[e] != '\n' && lines.text[e] != '\r')
            ++e;
        lines.last_start = start;
        lines.last_end = e;
    }
    *from = start;
    *to = lines.last_end;
}

const char *severity_name(severity level)
{
    switch (level) {
    case severity::error:
        return "error";
    case severity::warning:
        return "warning";
    case severity::note:
        return "note";
    }
    return "";
}

namespace {
/* The run's --color, set by its driver alone. */
colour_choice run_colour = colour_choice::automatic;
} // namespace

void choose_colour(colour_choice choice) { run_colour = choice; }

bool colour_wanted(std::FILE *stream)
{
    if (run_colour != colour_choice::automatic)
        return run_colour == colour_choice::always;
    return std::getenv("NO_COLOR") == nullptr && shows_colour(fileno(stream));
}

std::string printable(const std::string &bytes)
{
    std::string shown;
    for (unsigned char c : bytes) {
        if (printable_byte(c))
            shown += static_cast<char>(c);
        else
            append_escaped(&shown, c);
    }
    return shown;
}

void print_diagnostic(std::FILE *stream, const std::string &file, const std::string &text, const line_index &lines,
                      const diagnostic &d, bool colour, text_encoding encoding)
{
    source_position at = position_of(lines, d.offset);
    std::size_t from = 0;
    std::size_t to = 0;
    line_span(text, lines, at.line, &from, &to);
    print_diagnostic_at(stream, file, at, text.data() + from, to - from, d, colour, encoding);
}

void print_diagnostic(std::FILE *stream, const std::string &file, const line_marks &lines, const diagnostic &d,
                      bool colour, text_encoding encoding)
{
    source_position at = position_of(lines, d.offset);
    std::size_t from = 0;
    std::size_t to = 0;
    line_span_at(lines, d.offset, &from, &to);
    print_diagnostic_at(stream, file, at, lines.text + from, to - from, d, colour, encoding);
}

void print_diagnostic(std::FILE *stream, const std::string &file, const std::string &, const line_marks &lines,
                      const diagnostic &d, bool colour, text_encoding encoding)
{
    print_diagnostic(stream, file, lines, d, colour, encoding);
}

void print_diagnostic_at(std::FILE *stream, const std::string &file, source_position at, const char *line,
                         std::size_t length, const diagnostic &d, bool colour, text_encoding encoding)
{
    const char *level_colour = d.level == severity::error ? red : d.level == severity::warning ? magenta : cyan;
    std::string head = file + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) + ":";
    if (colour)
        std::fprintf(stream, "%s%s %s%s:%s%s %s", bold, head.c_str(), level_colour, severity_name(d.level), reset,
                     bold, d.message.c_str());
    else
        std::fprintf(stream, "%s %s: %s", head.c_str(), severity_name(d.level), d.message.c_str());
    if (!d.check.empty())
        std::fprintf(stream, " [%s-W%s]", d.promoted ? "-Werror," : "", d.check.c_str());
    std::fprintf(stream, "%s\n", colour ? reset : "");

    /* The source line, or the window of it around the column, decoded as
    ** the window reads; then the caret under the character that holds the
    ** column's byte. */
    const std::size_t column = at.column - 1;
    std::size_t from = 0;
    std::size_t to = 0;
    echo_window(line, length, column, &from, &to);
    encoding = resolved_encoding(line + from, to - from, encoding);
    std::string shown = from > 0 ? "..." : "";
    for (std::size_t i = from; i < to;) {
        text_unit u = next_unit(line + i, line + to, encoding);
        append_unit(&shown, line + i, u);
        i += u.bytes;
    }
    std::fprintf(stream, "%s%s\n%s%s^%s\n", shown.c_str(), to < length ? "..." : "",
                 padding_to(line, from, to, column, encoding).c_str(), colour ? green : "", colour ? reset : "");
}

namespace {

/* print_fix_it for a finding at column `at` of the line of `length` bytes
** at `line`, which begins at offset `begin` of its text. */
void print_fix_it_at(std::FILE *stream, source_position at, const char *line, std::size_t begin, std::size_t length,
                     const diagnostic &d, bool colour, text_encoding encoding)
{
    std::size_t from = 0;
    std::size_t to = 0;
    echo_window(line, length, at.column - 1, &from, &to);
    encoding = resolved_encoding(line + from, to - from, encoding);
    /* Each edit's text at its column, where every edit lies in the window
    ** echoed, keeps the line's end out of it, and some text shows; later
    ** edits after the texts before them. */
    bool placed = true;
    bool visible = false;
    for (const fix_edit &e : d.fix) {
        placed &= e.offset >= begin + from && e.offset + e.length <= begin + to &&
                  e.text.find_first_of("\r\n") == std::string::npos;
        visible |= e.text.find_first_not_of(" \t") != std::string::npos;
    }
    std::string row;
    if (placed && visible) {
        for (const fix_edit &e : d.fix) {
            std::string pad = padding_to(line, from, to, e.offset - begin, encoding);
            row += pad.size() > row.size() ? pad.substr(row.size()) : std::string();
            row += printable(e.text);
        }
    } else {
        row = "fix-it: " + d.fix_note;
    }
    std::fprintf(stream, "%s%s%s\n", colour ? green : "", row.c_str(), colour ? reset : "");
}

} // namespace

void print_fix_it(std::FILE *stream, const std::string &text, const line_index &lines, const diagnostic &d,
                  bool colour, text_encoding encoding)
{
    if (d.fix.empty())
        return;
    std::size_t begin = 0;
    std::size_t end = 0;
    const source_position at = position_of(lines, d.offset);
    line_span(text, lines, at.line, &begin, &end);
    print_fix_it_at(stream, at, text.data() + begin, begin, end - begin, d, colour, encoding);
}

void print_fix_it(std::FILE *stream, const std::string &, const line_marks &lines, const diagnostic &d, bool colour,
                  text_encoding encoding)
{
    if (d.fix.empty())
        return;
    std::size_t begin = 0;
    std::size_t end = 0;
    const source_position at = position_of(lines, d.offset);
    line_span_at(lines, d.offset, &begin, &end);
    print_fix_it_at(stream, at, lines.text + begin, begin, end - begin, d, colour, encoding);
}

std::string json_string(const std::string &bytes)
{
    std::string quoted = "\"";
    const char digits[] = "0123456789abcdef";
    auto escape = [&](char32_t code) {
        quoted += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4)
            quoted += digits[code >> shift & 15];
    };
    const char *end = bytes.data() + bytes.size();
    for (const char *p = bytes.data(); p < end;) {
        char32_t code = 0;
        std::size_t length = utf8_sequence(p, end, &code);
        if (length == 0) {
            /* A byte that is not UTF-8 as the lone surrogate U+DC80 to
            ** U+DCFF, which no UTF-8 text holds: the bytes come back. */
            escape(0xDC00 | static_cast<unsigned char>(*p));
            p += 1;
            continue;
        }
        if (code == '"' || code == '\\') {
            quoted += '\\';
            quoted += static_cast<char>(code);
        } else if (code < 0x20 || (code >= 0x7F && code < 0xA0) || code == 0x2028 || code == 0x2029) {
            escape(code);
        } else {
            quoted.append(p, length);
        }
        p += length;
    }
    return quoted + "\"";
}

namespace {

std::string json_place(source_position at)
{
    return "\"line\":" + std::to_string(at.line) + ",\"column\":" + std::to_string(at.column);
}

/* json_diagnostic over either kind of line positions. */
template <class Lines> std::string json_record(const std::string &file, const Lines &lines, const diagnostic &d)
{
    source_position at = position_of(lines, d.offset);
    std::string json = "{\"file\":" + json_string(file) + "," + json_place(at) +
                       ",\"end_column\":" + std::to_string(at.column + std::max<std::size_t>(d.length, 1)) +
                       ",\"severity\":\"" + severity_name(d.level) + "\",\"name\":" + json_string(d.check) +
                       ",\"message\":" + json_string(d.message);
    if (!d.fix.empty()) {
        json += ",\"fix\":{\"message\":" + json_string(d.fix_note) + ",\"edits\":[";
        for (const fix_edit &e : d.fix) {
            source_position end = position_of(lines, e.offset + e.length);
            json += std::string(&e == &d.fix.front() ? "" : ",") + "{" + json_place(position_of(lines, e.offset)) +
                    ",\"end_line\":" + std::to_string(end.line) + ",\"end_column\":" + std::to_string(end.column) +
                    ",\"text\":" + json_string(e.text) + "}";
        }
        json += "]}";
    }
    if (!d.related.empty()) {
        json += ",\"related\":[";
        for (const related_place &r : d.related)
            json += std::string(&r == &d.related.front() ? "" : ",") + "{" +
                    (r.file.empty() ? "" : "\"file\":" + json_string(r.file) + ",") +
                    json_place(r.file.empty() ? position_of(lines, r.offset) : r.at) +
                    ",\"message\":" + json_string(r.message) + "}";
        json += "]";
    }
    return json + "}\n";
}

} // namespace

std::string json_diagnostic(const std::string &file, const line_index &lines, const diagnostic &d)
{
    return json_record(file, lines, d);
}

std::string json_diagnostic(const std::string &file, const line_marks &lines, const diagnostic &d)
{
    return json_record(file, lines, d);
}
