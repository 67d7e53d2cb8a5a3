/*
** The annotated listing.  Each walk of the script gives every source line
** a use: the line a patch step decodes from its colon yields that step's
** bytes; the lines a colon search passes over are lost; lines that a field
** or the rest of a line runs on into belong to the line that ran on; a
** comment, a pragma or a block comment is skipped; what follows the zero
** byte that ends the text is not read.  Where the two modes use a line
** differently, both uses are shown.
*/
#include "check_listing.h"

#include <algorithm>
#include <cstdint>

namespace {

/* How strongly a use claims a line: a line that a patch step decodes
** yields bytes, whatever else happens on it. */
enum class use : std::uint8_t { none, unread, lost, rest, field, block, comment, pragma, patch };

struct line_use {
    use kind = use::none;
    std::size_t of_line = 0; /* field, rest: the line that ran on; pragma: the pragma's index + 1, or 0 */
    bool flag = false;       /* pragma: the flag afterwards */
    std::string bytes;       /* patch: the bytes it yields */
};

void claim(line_use &u, use kind, std::size_t of_line = 0)
{
    if (kind > u.kind) {
        u.kind = kind;
        u.of_line = of_line;
    }
}

std::vector<line_use> uses_of(const checked_script &script, const line_index &lines, const script_scan &scan)
{
    const std::size_t count = script.text.empty() ? 0 : lines.starts.size();
    std::vector<line_use> uses(count + 1);
    auto line_of = [&](std::size_t offset) { return position_of(lines, offset).line; };
    auto last_line = [&](std::size_t end) { return end == 0 ? 1 : line_of(end - 1); };

    for (const scan_step &s : scan.steps) {
        std::size_t first = line_of(s.start);
        switch (s.role) {
        case scan_role::comment:
        case scan_role::pragma:
            if (s.role == scan_role::pragma) {
                claim(uses[first], use::pragma, static_cast<std::size_t>(s.pragma + 1));
                uses[first].flag = s.flag;
            } else {
                claim(uses[first], use::comment);
            }
            for (std::size_t l = first + 1; l <= std::min(count, last_line(s.end)); ++l)
                claim(uses[l], use::rest, first);
            break;
        case scan_role::block_comment:
            for (std::size_t l = first; l <= std::min(count, line_of(s.end)); ++l)
                claim(uses[l], use::block);
            break;
        case scan_role::slash:
            break;
        case scan_role::patch: {
            /* The search ends on a colon, on a zero byte in the text (which
            ** it steps over as over a colon), or past the text's end. */
            bool found = s.colon < script.text.size();
            std::size_t colon_line = found ? line_of(s.colon) : count + 1;
            for (std::size_t l = first; l < colon_line && l <= count; ++l)
                if (l != first || s.start == lines.starts[l - 1])
                    claim(uses[l], use::lost);
            if (!found)
                break;
            claim(uses[colon_line], use::patch);
            uses[colon_line].bytes += scan.bytes.substr(s.out_from, (s.field_to - s.field_from) / 2);
            std::size_t field_end = s.field_to == 0 ? 0 : line_of(s.field_to - 1);
            for (std::size_t l = colon_line + 1; l <= std::min(count, last_line(s.end)); ++l)
                claim(uses[l], l <= field_end ? use::field : use::rest, colon_line);
            break;
        }
        }
    }
    /* The lines after the zero byte that ended the walk, and its own line
    ** when it begins with it. */
    if (scan.stop < script.text.size()) {
        std::size_t stop_line = line_of(scan.stop);
        for (std::size_t l = scan.stop == lines.starts[stop_line - 1] ? stop_line : stop_line + 1; l <= count; ++l)
            claim(uses[l], use::unread);
    }
    return uses;
}

std::string described(const line_use &u)
{
    switch (u.kind) {
    case use::none:
        return "";
    case use::unread:
        return "not read: after the zero byte that ends the script";
    case use::lost:
        return "lost: passed over by the colon search";
    case use::rest:
        return "passed over as the rest of line " + std::to_string(u.of_line);
    case use::field:
        return "read as field text of line " + std::to_string(u.of_line);
    case use::block:
        return "block comment";
    case use::comment:
        return "comment";
    case use::pragma:
        return u.of_line == 0 ? "'#' line: none of the pragmas, skipped"
                              : std::string("pragma: the no-old-column flag ") + (u.flag ? "on" : "off");
    case use::patch:
        return "patch line";
    }
    return "";
}

/* Bytes in hexadecimal, 16 to a row, the rows after the first indented. */
std::string hex_rows(const std::string &bytes, const char *indent)
{
    if (bytes.empty())
        return "(none)";
    std::string rows;
    const char digits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0)
            rows += i % 16 == 0 ? std::string("\n") + indent : " ";
        auto b = static_cast<unsigned char>(bytes[i]);
        rows += digits[b >> 4];
        rows += digits[b & 15];
    }
    return rows;
}

} // namespace

void print_listing(std::FILE *stream, const std::string &file, const checked_script &script,
                   const std::vector<diagnostic> &shown, bool colour, text_encoding encoding)
{
    /* Every line is shown: the listing takes the whole walks and an index
    ** of every line, as large as the script and more. */
    const line_index lines = index_lines(script.text);
    std::vector<line_use> apply = uses_of(script, lines, scan_script(script.text, patch_mode::apply));
    std::vector<line_use> restore = uses_of(script, lines, scan_script(script.text, patch_mode::restore));
    const char *indent = "                ";
    std::fprintf(stream, "%s:\n", file.c_str());
    std::size_t next = 0;
    for (std::size_t line = 1; line < apply.size(); ++line) {
        std::string a = described(apply[line]);
        std::string r = described(restore[line]);
        std::string role = a;
        if (a != r) {
            role = "apply: ";
            role += a;
            role += "; restore: ";
            role += r;
        }
        const std::string bytes = line_bytes(script.text, lines, line);
        std::fprintf(stream, "%6zu  %s\n", line, shown_text(bytes.data(), bytes.size(), encoding).c_str());
        if (!role.empty())
            std::fprintf(stream, "        %s\n", role.c_str());
        if (apply[line].kind == use::patch || restore[line].kind == use::patch) {
            std::fprintf(stream, "        apply   %s\n", hex_rows(apply[line].bytes, indent).c_str());
            std::fprintf(stream, "        restore %s\n", hex_rows(restore[line].bytes, indent).c_str());
        }
        for (; next < shown.size() && position_of(lines, shown[next].offset).line <= line; ++next) {
            print_diagnostic(stream, file, script.text, lines, shown[next], colour, encoding);
            print_fix_it(stream, script.text, lines, shown[next], colour, encoding);
        }
    }
    for (; next < shown.size(); ++next) {
        print_diagnostic(stream, file, script.text, lines, shown[next], colour, encoding);
        print_fix_it(stream, script.text, lines, shown[next], colour, encoding);
    }
}
