/*
** Compiler-style diagnostics: line index, positions, the echo of a source
** line with its caret, colour, and JSON Lines.
*/
#include "diagnostics.h"

#include "text_decode.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform.h"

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

} // namespace

line_index index_lines(const std::string &text)
{
    /* The LFs, found by memchr, and the CRs that no LF follows, found the
    ** same way, merged in the order of the text. */
    line_index lines{{0}, text.size()};
    lines.starts.reserve(text.size() / 32);
    const char *begin = text.data();
    const char *end = begin + text.size();
    auto next = [end](const char *from, char c) {
        const void *at = from < end ? std::memchr(from, c, static_cast<std::size_t>(end - from)) : nullptr;
        return at != nullptr ? static_cast<const char *>(at) : end;
    };
    auto lone_cr = [&](const char *from) {
        const char *cr = next(from, '\r');
        while (cr < end && cr + 1 < end && cr[1] == '\n')
            cr = next(cr + 1, '\r');
        return cr;
    };
    const char *lf = next(begin, '\n');
    const char *cr = lone_cr(begin);
    while (lf < end || cr < end) {
        const char *line_end = lf < cr ? lf : cr;
        if (line_end + 1 < end)
            lines.starts.push_back(static_cast<std::size_t>(line_end + 1 - begin));
        if (line_end == lf)
            lf = next(lf + 1, '\n');
        else
            cr = lone_cr(cr + 1);
    }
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

void print_fix_it(std::FILE *stream, const std::string &text, const line_index &lines, const diagnostic &d,
                  bool colour, text_encoding encoding)
{
    if (d.fix.empty())
        return;
    const source_position at = position_of(lines, d.offset);
    std::size_t begin = 0;
    std::size_t end = 0;
    line_span(text, lines, at.line, &begin, &end);
    const char *line = text.data() + begin;
    const std::size_t length = end - begin;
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

} // namespace

std::string json_diagnostic(const std::string &file, const line_index &lines, const diagnostic &d)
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
