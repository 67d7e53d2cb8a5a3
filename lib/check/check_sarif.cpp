/*
** The SARIF log of a run of dravik-check (check_sarif.h).
*/
#include "check_sarif.h"

#include <algorithm>
#include <cstddef>

#include "check_rules.h"

namespace {

// Whatever is neither error nor warning comes out as "note", so a severity added later would be
// told as a note with nothing to point it out.
const char *sarif_level(severity level)
{
    return level == severity::error ? "error" : level == severity::warning ? "warning" : "note";
}

// No quotes are added around the text, so json_string has to supply them along with the escapes.
std::string text_message(const std::string &text) { return "{\"text\":" + json_string(text) + "}"; }

/* The position `at` of `offset`, on the line [from, to) (without its
** line end) of `text`, with its column in code points, as the line
** decodes: an offset in the line end or past the text counts one for each
** byte beyond the line's text. */
source_position code_point_position(const char *text, source_position at, std::size_t from, std::size_t to,
                                    text_encoding encoding)
{
    // Columns count from 1, so column 1 is `from` itself. `stop` may lie past `to`, which is why
    // the walk below ends at the nearer of the two.
    const std::size_t stop = from + at.column - 1;
    const char *begin = text + from;
    const char *end = text + std::min(to, stop);
    // In cp1251 a character is one byte, so the byte column already counts code points.
    if (resolved_encoding(begin, to - from, encoding) == text_encoding::cp1251)
        return at;
    std::size_t column = 1;
    // Sequences are decoded up to the line's end, not to `end`, so an offset inside a character
    // counts that character whole. A byte that begins no valid sequence counts as one column,
    // which also keeps the loop moving. With a two-byte letter first on the line, byte column 3
    // becomes column 2.
    for (const char *p = begin; p < end; ++column) {
        char32_t code = 0;
        const std::size_t n = utf8_sequence(p, text + to, &code);
        p += n == 0 ? 1 : n;
    }
    const std::size_t through = static_cast<std::size_t>(end - text);
    // On a five-byte ASCII line, byte column 8 walks to column 6 and gets the 2 bytes beyond the
    // text added: 8 again.
    return {at.line, column + (stop > through ? stop - through : 0)};
}

std::string region(source_position start, source_position end)
{
    return "{\"startLine\":" + std::to_string(start.line) + ",\"startColumn\":" + std::to_string(start.column) +
           ",\"endLine\":" + std::to_string(end.line) + ",\"endColumn\":" + std::to_string(end.column) + "}";
}

std::string artifact(const std::string &file) { return "{\"uri\":" + json_string(sarif_uri(file)) + "}"; }

} // namespace

std::string sarif_uri(const std::string &name)
{
    std::string path = name == "-" ? "<stdin>" : name;
#if defined(_WIN32)
    // Done before the drive test, which looks for a forward slash after the colon.
    std::replace(path.begin(), path.end(), '\\', '/');
    const bool drive = path.size() >= 3 && path[1] == ':' && path[2] == '/';
#else
    const bool drive = false;
#endif
    const char digits[] = "0123456789ABCDEF";
    // An absolute path brings its own third slash; a drive path needs it added. Any other name
    // stays a relative reference without a scheme.
    std::string uri = path[0] == '/' ? "file://" : drive ? "file:///" : "";
    // The byte must be unsigned: a negative char shifted right would index before `digits`.
    for (unsigned char c : path) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (unreserved || (drive && c == ':' && uri.size() == 9)) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += digits[c >> 4];
            uri += digits[c & 15];
        }
    }
    return uri;
}

// Leaves the `results` array open: sarif_result's objects go straight after it, and sarif_end
// closes it.
std::string sarif_begin(const std::string &version)
{
    std::string log = "{\"$schema\":\"https://json.schemastore.org/sarif-2.1.0.json\",\"version\":\"2.1.0\","
                      "\"runs\":[{\"tool\":{\"driver\":{\"name\":\"dravik-check\",\"version\":" +
                      json_string(version) + ",\"rules\":[";
    // The rules must keep the order of check_kinds, as result_of gives a finding's `ruleIndex` as
    // its place in that table.
    for (int i = 0; i < check_kind_count; ++i) {
        const check_kind &k = check_kinds[i];
        log += std::string(i == 0 ? "" : ",") + "{\"id\":" + json_string(k.name) +
               ",\"shortDescription\":" + text_message(k.meaning) +
               (*k.fix != '\0' ? ",\"help\":" + text_message(k.fix) : std::string()) +
               ",\"defaultConfiguration\":{\"level\":\"" + sarif_level(k.level) + "\"}}";
    }
    return log + "]}},\"columnKind\":\"unicodeCodePoints\",\"results\":[";
}

namespace {

/* One result, as sarif_result says, with `at` giving an offset's
** position with its column in code points. */
template <typename placing>
std::string result_of(const std::string &file, const diagnostic &d, const placing &at, bool first)
{
    const source_position start = at(d.offset);
    // An empty finding is widened to one byte, so that its end is looked up past its start.
    const source_position end = at(d.offset + std::max<std::size_t>(d.length, 1));
    std::string r = std::string(first ? "" : ",") + "{\"ruleId\":" + json_string(d.check);
    if (const check_kind *k = find_check(d.check))
        r += ",\"ruleIndex\":" + std::to_string(k - check_kinds);
    // A finding that runs onto another line is cut to one column on its first: 3:5 to 4:2 is given
    // as 3:5 to 3:6.
    r += ",\"level\":\"" + std::string(sarif_level(d.level)) + "\",\"message\":" + text_message(d.message) +
         ",\"locations\":[{\"physicalLocation\":{\"artifactLocation\":" + artifact(file) +
         ",\"region\":" + region(start, {start.line, end.line == start.line ? end.column : start.column + 1}) +
         "}}]";
    if (!d.related.empty()) {
        r += ",\"relatedLocations\":[";
        for (std::size_t i = 0; i < d.related.size(); ++i) {
            const related_place &p = d.related[i];
            /* A place in another file is known by its line alone: its
            ** column counts bytes of a text not at hand. */
            const std::string place =
                p.file.empty() ? "{\"artifactLocation\":" + artifact(file) + ",\"region\":{\"startLine\":" +
                                     std::to_string(at(p.offset).line) + ",\"startColumn\":" +
                                     std::to_string(at(p.offset).column) + "}}"
                               : "{\"artifactLocation\":" + artifact(p.file) +
                                     ",\"region\":{\"startLine\":" + std::to_string(p.at.line) + "}}";
            r += std::string(i == 0 ? "" : ",") + "{\"id\":" + std::to_string(i) + ",\"physicalLocation\":" + place +
                 ",\"message\":" + text_message(p.message) + "}";
        }
        r += "]";
    }
    // The edits form one fix with one file change, so they are offered together. Their regions are
    // not widened or cut as the finding's is: an edit of length 0 keeps equal ends and is a pure
    // insertion.
    if (!d.fix.empty()) {
        r += ",\"fixes\":[{\"description\":" + text_message(d.fix_note) +
             ",\"artifactChanges\":[{\"artifactLocation\":" + artifact(file) + ",\"replacements\":[";
        for (std::size_t i = 0; i < d.fix.size(); ++i) {
            const fix_edit &e = d.fix[i];
            r += std::string(i == 0 ? "" : ",") + "{\"deletedRegion\":" + region(at(e.offset), at(e.offset + e.length)) +
                 ",\"insertedContent\":" + text_message(e.text) + "}";
        }
        r += "]}]}]";
    }
    return r + "}";
}

} // namespace

std::string sarif_result(const std::string &file, const std::string &text, const line_index &lines,
                         const diagnostic &d, text_encoding encoding, bool first)
{
    // Each position is looked up in two steps: the byte line and column first, then that line's
    // span, from which the column is recounted in code points.
    auto at = [&](std::size_t offset) {
        const source_position p = position_of(lines, offset);
        std::size_t from = 0;
        std::size_t to = 0;
        line_span(text, lines, p.line, &from, &to);
        return code_point_position(text.data(), p, from, to, encoding);
    };
    return result_of(file, d, at, first);
}

std::string sarif_result(const std::string &file, const line_marks &lines, const diagnostic &d,
                         text_encoding encoding, bool first)
{
    // As above, but the span is found from the offset, and the bytes are those that `lines` itself
    // points to.
    auto at = [&](std::size_t offset) {
        const source_position p = position_of(lines, offset);
        std::size_t from = 0;
        std::size_t to = 0;
        line_span_at(lines, offset, &from, &to);
        return code_point_position(lines.text, p, from, to, encoding);
    };
    return result_of(file, d, at, first);
}

// Closes, in order, the results, the invocation and its array, the run, the runs and the log.
// run_checks passes false for status 2, which a failed save of a fix gives too; errors found in a
// script (status 1) still count as a successful execution.
std::string sarif_end(bool every_file_read)
{
    return std::string("],\"invocations\":[{\"executionSuccessful\":") + (every_file_read ? "true" : "false") +
           "}]}]}\n";
}
