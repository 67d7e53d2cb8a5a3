/*
** The checks of dravik-check, one routine for each part of a script that
** is checked (a field's digits, the searches, the line ends, a line's
** fields, ...), each over the reference scanner's walks of the script.
**
** Every finding is placed where the reader must look: at the character
** that reads as 0, at the last digit of an odd field, at the start of a
** lost line, at the colon of a comment decoded as a patch line, and so on.
** Findings that follow from an earlier one on the same line (the digits of
** a field that has run on into the next line, say) are not repeated.
*/
#include "check_rules.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check_silence.h"
#include "check_spans.h"
#include "hex_decode.h"
#include "line_overlaps.h"
#include "side_work.h"

const check_kind check_kinds[] = {
    {"lower-case-digit", severity::error, "a lower-case a-f in a field: only 0-9 and A-F are digits, so it reads as 0",
     "write the digit in upper case"},
    {"non-digit", severity::error, "a character in a field that is not a hexadecimal digit reads as 0",
     "write the field as hexadecimal digit pairs"},
    {"odd-digits", severity::error,
     "a field of an odd number of digits: its last digit is paired with the blank or CR after it, and the scan "
     "goes on out of step",
     "give every field whole digit pairs"},
    {"lost-pragma", severity::error,
     "a pragma that the scan passes over while it looks for a colon (after a comment, a pragma or a block "
     "comment, or indented): it is not obeyed",
     "put the pragma at the top of the script or directly after a patch line, in the first column"},
    {"lost-line", severity::error,
     "a line with hexadecimal text that the colon search passes over: it yields no bytes",
     "give the line its colon, or make it a comment"},
    {"not-address", severity::error,
     "a patch line whose location is not a hexadecimal address (a numbered listing's line number before it, "
     "say): dravik-patch cannot place its bytes",
     "write the location as a hexadecimal address alone before the colon"},
    {"no-bytes", severity::error, "no line of the script yields bytes in a mode: it converts to an empty output",
     "give the script its patch lines"},
    {"comment-decoded", severity::error,
     "a comment line that the colon search reaches, or one with blanks before it: it is decoded as a patch line "
     "from its colon",
     "keep colons out of comments, or put the comment directly after a patch line"},
    {"bare-lf", severity::error, "lines ended by LF alone run together: the scan knows only CR LF",
     "end every line with CR LF"},
    {"bare-cr", severity::error, "a line ended by CR alone: the CR takes the first character of the next line with it",
     "end every line with CR LF"},
    {"byte-order-mark", severity::error,
     "a UTF-8 byte-order mark at the start of the script: dravik reads its three bytes as text of the first line",
     "save the script without a byte-order mark"},
    {"utf-16", severity::error,
     "a script in UTF-16 (what editors call \"Unicode\"): every other byte is a zero, and nothing is read as "
     "written",
     "save the script as ANSI or UTF-8 text"},
    {"separator", severity::error,
     "the character after the colon is the separator and is skipped unseen: a digit there is lost",
     "put one blank after the colon"},
    {"no-fields", severity::error,
     "nothing, or only a blank, follows the colon: the fields are empty or read from the next line",
     "give the line its fields, or remove it"},
    {"blanks", severity::error,
     "two blanks where one belongs: the second one ends an empty field", "leave one blank after the colon and "
                                                                         "between the fields"},
    {"tab", severity::error, "a tab between fields is not a field stop: the field runs on through it",
     "separate the fields with one blank"},
    {"one-field", severity::error,
     "a line with one field while the no-old-column flag is off: in apply mode the field is passed over as the "
     "old one and the new one is read from what follows, or is empty after a blank at the line's end",
     "give the line its old field, or turn the flag on with #pragma enable old_equal_ff"},
    {"ignored-field", severity::warning,
     "a second field while the no-old-column flag is on: it is ignored, and restore mode writes FF bytes",
     "remove the second field, or turn the flag off with #pragma disable old_equal_ff"},
    {"spaced-bytes", severity::error,
     "bytes separated by blanks, as hex dumps show them: the first pair is read as the old field, the next as the "
     "new one, and the rest of the line is ignored",
     "write each field as one run of digit pairs"},
    {"third-field", severity::error, "a third field after the new one: it is ignored",
     "remove the third field, or make the line two patch lines"},
    {"length-mismatch", severity::error,
     "old and new fields of different lengths: the patch replaces a different number of bytes than it checks, "
     "and dravik-patch refuses the line",
     "make both fields the same length"},
    {"unclosed-comment", severity::error,
     "a block comment that is never closed swallows the rest of the script (a warning when it swallows no patch line)",
     "close the comment with a star and a slash"},
    {"misspelt-pragma", severity::warning,
     "a '#' line that differs from one of the four pragmas by letter case, blanks or a small edit: it is "
     "skipped like a comment",
     "spell the pragma exactly"},
    {"unknown-pragma", severity::note, "a '#' line that is none of the four pragmas: it is skipped like a comment", ""},
    {"zero-byte", severity::error,
     "a zero byte in the script: where a walk stops on it, the script ends (a warning where it is passed over)",
     "remove the zero byte"},
    {"overlap", severity::error,
     "two patch lines whose byte ranges overlap with other bytes: dravik-patch cannot apply both (a warning where "
     "they agree byte for byte)",
     "check the two locations"},
    {"past-64-bits", severity::error,
     "a patch line whose bytes run past the last 64-bit address, FFFFFFFFFFFFFFFF: no image holds them, and "
     "dravik-patch refuses the line",
     "check the location and the length of the fields"},
    {"conflict", severity::error,
     "patch lines of two scripts checked or applied together that write the same bytes with other bytes: the image "
     "cannot hold both (a warning where they write the same bytes; allowed where the later script's old bytes are "
     "the earlier one's new bytes there, a chain)",
     "apply one of the two scripts only, or make the later one build on the earlier"},
    {"unused-disable", severity::warning,
     "a dravik-check disable comment that silences nothing, names no check, or stands where the scan does not read "
     "it as a comment (a line that a colon search passes over, a block comment, an indented line)",
     "remove the comment or correct its names, and put it on the first line or directly after a patch line"},
};

const int check_kind_count = static_cast<int>(sizeof check_kinds / sizeof check_kinds[0]);

const check_kind *find_check(const std::string &name)
{
    for (const check_kind &k : check_kinds)
        if (name == k.name)
            return &k;
    return nullptr;
}

bool take_warning_option(const std::string &value, check_options *o, std::string *error)
{
    if (value == "error") {
        o->warnings_are_errors = true;
        return true;
    }
    bool turn_off = value.compare(0, 3, "no-") == 0;
    std::string name = value.substr(turn_off ? 3 : 0);
    if (find_check(name) == nullptr) {
        *error = "no check is named '" + name + "' in -W" + value;
        return false;
    }
    o->off.erase(std::remove(o->off.begin(), o->off.end(), name), o->off.end());
    if (turn_off)
        o->off.push_back(name);
    return true;
}

shown_findings filter_findings(std::vector<diagnostic> findings, const check_options &o)
{
    shown_findings shown;
    for (diagnostic &d : findings) {
        if (std::find(o.off.begin(), o.off.end(), d.check) != o.off.end())
            continue;
        if (d.level == severity::warning && o.warnings_are_errors) {
            d.level = severity::error;
            d.promoted = true;
        }
        (d.level == severity::error ? shown.errors : d.level == severity::warning ? shown.warnings : shown.notes) += 1;
        shown.findings.push_back(std::move(d));
    }
    return shown;
}

/* The line ranges and bytes that the overlap and conflict checks compare
** (check_spans.h). */
bool line_range(std::string_view text, const scan_step &s, std::uint32_t name, patched_span *r)
{
    std::uint64_t address = 0;
    std::size_t location = 0;
    std::size_t count = (s.field_to - s.field_from) / 2;
    if (s.role != scan_role::patch || count == 0 || s.colon >= text.size() || text[s.colon] != ':' ||
        !location_address(text.data(), s.colon, &location, &address))
        return false;
    *r = {address, count - 1 > UINT64_MAX - address ? UINT64_MAX : address + (count - 1), name};
    return true;
}

std::vector<std::size_t> restore_partners(const std::vector<scan_step> &apply, const std::vector<scan_step> &restore)
{
    std::vector<std::size_t> partner(apply.size(), SIZE_MAX);
    std::size_t j = 0;
    for (std::size_t i = 0; i < apply.size(); ++i) {
        const scan_step &a = apply[i];
        if (a.role != scan_role::patch)
            continue;
        while (j < restore.size() &&
               (restore[j].role != scan_role::patch || restore[j].start < a.start ||
                (restore[j].start == a.start && restore[j].colon < a.colon)))
            ++j;
        if (j < restore.size() && restore[j].start == a.start && restore[j].colon == a.colon)
            partner[i] = j;
    }
    return partner;
}

bool step_bytes(std::string_view text, const scan_step &s, bool all_ff, std::uint64_t skip, std::uint64_t count,
                std::string *out)
{
    const std::uint64_t yielded = (s.field_to - s.field_from) / 2;
    if (skip > yielded || count > yielded - skip)
        return false;
    out->assign(count, static_cast<char>(0xFF));
    if (all_ff)
        return true;
    auto at = [&text](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0; };
    for (std::uint64_t k = 0; k < count; ++k) {
        const std::size_t pair = s.field_from + 2 * (skip + k);
        (*out)[k] = static_cast<char>(pair_value(at(pair), at(pair + 1)));
    }
    return true;
}

namespace {

/* The findings of one check routine over a whole walk, in the order it
** made them: those it reported (`limited`: at most `keep` of each check
** kept, the rest counted by check in `unkept`) and those it added beside
** the limit. */
struct finding_sink {
    std::vector<diagnostic> found;
    std::vector<bool> limited;
    std::vector<std::size_t> kept = std::vector<std::size_t>(check_kind_count);
    std::vector<std::size_t> unkept = std::vector<std::size_t>(check_kind_count);
};

/* The lines of one piece of the text, [from, to): every line start in it
** (starts[0] is `from`, a line start) and the number of the first line.
** The last piece reaches one past the text's end, so that the end is on
** its last line. */
struct window_lines {
    std::size_t from = 0;
    std::size_t to = 0;
    std::size_t first_line = 1;
    std::vector<std::size_t> starts;
};

/* A line and where it starts. */
struct place {
    std::size_t line;
    std::size_t start;
};

/* What the checks share for one script as they walk one piece of it:
** its text and marks, the piece's lines (null: the marks alone), where
** the findings go; `near` is the index of the line found last in the
** piece, since most questions are about the line just asked about or one
** soon after it, and `ahead` the last place found past the piece. */
struct context {
    std::string_view text;
    const line_marks &marks;
    const window_lines *window;
    finding_sink &sink;
    std::size_t keep;
    std::size_t near = 0;
    std::size_t ahead_offset = SIZE_MAX;
    place ahead{0, 0};
};

unsigned char byte_at(std::string_view text, std::size_t i)
{
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
}

bool upper_digit(unsigned char c) { return script_digits.in_field[c]; }
bool any_digit(unsigned char c) { return script_digits.any_case[c] != not_digit; }
bool field_stop(unsigned char c) { return c == 0 || c == '\r' || c == ' '; }
bool blank(unsigned char c) { return c == ' ' || c == '\t'; }

/* A character as a message names it. */
std::string named(unsigned char c)
{
    switch (c) {
    case ' ':
        return "a blank";
    case '\t':
        return "a tab";
    case '\r':
        return "a CR";
    case '\n':
        return "an LF";
    case 0:
        return "a zero byte";
    default:
        break;
    }
    if (c > 0x20 && c < 0x7F)
        return std::string("'") + static_cast<char>(c) + "'";
    char code[24];
    std::snprintf(code, sizeof code, "the byte 0x%02X", c);
    return code;
}

/* Whether a line starts at `s`: after an LF, or after a CR that no LF
** follows, inside the text. */
bool starts_line(std::string_view t, std::size_t s)
{
    return s > 0 && s < t.size() && (t[s - 1] == '\n' || (t[s - 1] == '\r' && t[s] != '\n'));
}

/* The line that holds `offset` (at or past the text's end: the last line)
** and its start: in the piece, the last line asked about or a line or two
** on without a search, else by bisection; before the piece, counted from
** the marks; after it, counted on from the piece's end or the last place
** found there. */
place locate(context &c, std::size_t offset)
{
    const std::string_view t = c.text;
    offset = std::min(offset, t.size());
    const window_lines *w = c.window;
    if (w != nullptr && offset >= w->from && offset < w->to) {
        const std::vector<std::size_t> &starts = w->starts;
        std::size_t i = c.near;
        for (; i < c.near + 3 && i < starts.size(); ++i)
            if (offset >= starts[i] && (i + 1 == starts.size() || offset < starts[i + 1]))
                break;
        if (i == c.near + 3 || i >= starts.size() || offset < starts[i])
            i = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin()) - 1;
        c.near = i;
        return {w->first_line + i, starts[i]};
    }
    if (w != nullptr && offset >= w->to) {
        if (c.ahead_offset == SIZE_MAX || c.ahead_offset > offset) {
            c.ahead_offset = w->to;
            c.ahead = {w->first_line + w->starts.size(), w->to};
        }
        for (std::size_t e = c.ahead_offset; e < offset; ++e)
            if ((t[e] == '\n' || t[e] == '\r') && starts_line(t, e + 1))
                c.ahead = {c.ahead.line + 1, e + 1};
        c.ahead_offset = offset;
        return c.ahead;
    }
    source_position at = position_of(c.marks, offset);
    return {at.line, offset - (at.column - 1)};
}

std::size_t line_of(context &c, std::size_t offset) { return locate(c, offset).line; }

/* The line end (its LF, its CR LF's CR, its lone CR, or the text's length
** for a last line without one) of the line that starts at `start` and
** holds `at`: the first CR or LF from `at` on, read no further. */
std::size_t line_end(context &c, std::size_t start, std::size_t at)
{
    const std::string_view t = c.text;
    const window_lines *w = c.window;
    if (w != nullptr && start >= w->from && start < w->to) {
        /* In the piece, the line ends before the next line's start. */
        const std::vector<std::size_t> &starts = w->starts;
        std::size_t i = c.near < starts.size() && starts[c.near] == start
                            ? c.near
                            : static_cast<std::size_t>(std::lower_bound(starts.begin(), starts.end(), start) -
                                                       starts.begin());
        if (i < starts.size() && starts[i] == start) {
            std::size_t to = i + 1 < starts.size() ? starts[i + 1] : std::min(w->to, t.size());
            if (to > start && t[to - 1] == '\n')
                --to;
            if (to > start && t[to - 1] == '\r')
                --to;
            return to;
        }
    }
    std::size_t e = at < t.size() ? std::max(at, start) : start;
    while (e < t.size() && t[e] != '\n' && t[e] != '\r')
        ++e;
    if (e < t.size() && t[e] == '\n' && e > start && t[e - 1] == '\r')
        --e;
    return e;
}

/* The start of the line after the one whose line end is at `end`, or
** SIZE_MAX for the last line. */
std::size_t next_line(context &c, std::size_t end)
{
    const std::string_view t = c.text;
    if (end >= t.size())
        return SIZE_MAX;
    std::size_t next = end + (t[end] == '\r' && end + 1 < t.size() && t[end + 1] == '\n' ? 2 : 1);
    return next < t.size() ? next : SIZE_MAX;
}

/* The text of [from, to), cut to `most` characters, for a message. */
std::string quoted(context &c, std::size_t from, std::size_t to, std::size_t most = 24)
{
    /* Every byte shows as one character or more: most + 1 of them tell
    ** whether the text must be cut. */
    to = std::min({to, c.text.size(), from + most + 1});
    std::string shown = printable(std::string(c.text.substr(from, to > from ? to - from : 0)));
    if (shown.size() > most)
        shown = shown.substr(0, most) + "...";
    return "'" + shown + "'";
}

/* True when [from, to) holds two hexadecimal digits in a row (of either
** case): text that looks like a field. */
bool holds_hex(context &c, std::size_t from, std::size_t to)
{
    for (std::size_t i = from; i + 1 < to; ++i)
        if (any_digit(byte_at(c.text, i)) && any_digit(byte_at(c.text, i + 1)))
            return true;
    return false;
}

/* The pragma text that the text at `at` begins with, as the scan compares
** it, or -1. */
int pragma_at(context &c, std::size_t at)
{
    return ::pragma_at(reinterpret_cast<const unsigned char *>(c.text.data()) + at, c.text.size() - at);
}

/* True when a line that begins at `at` reads as a comment: ';', two
** slashes, or a slash and a star. */
bool comment_start(context &c, std::size_t at)
{
    unsigned char first = byte_at(c.text, at);
    unsigned char second = byte_at(c.text, at + 1);
    return first == ';' || (first == '/' && (second == '/' || second == '*'));
}

std::size_t skip_blanks(context &c, std::size_t at, std::size_t to)
{
    while (at < to && blank(byte_at(c.text, at)))
        ++at;
    return at;
}

/* What a finding covers beyond its first byte, and its cure when that is
** mechanical: the edits and a few words on them (the check's own advice
** when none are given). */
struct cure {
    std::size_t length = 1;
    std::vector<fix_edit> fix {};
    std::string note {};
};

void report(context &c, std::size_t offset, const char *check, std::string message, cure how = {})
{
    const check_kind *kind = find_check(check);
    auto index = static_cast<std::size_t>(kind - check_kinds);
    finding_sink &k = c.sink;
    if (c.keep != 0 && k.kept[index] >= c.keep) {
        ++k.unkept[index];
        return;
    }
    ++k.kept[index];
    k.found.push_back({offset, kind->level, check, std::move(message)});
    k.limited.push_back(true);
    diagnostic &d = k.found.back();
    d.length = std::max<std::size_t>(how.length, 1);
    if (!how.fix.empty()) {
        d.fix = std::move(how.fix);
        d.fix_note = how.note.empty() ? kind->fix : std::move(how.note);
    }
}

/* A finding added beside the limit. */
void add(context &c, diagnostic d)
{
    c.sink.found.push_back(std::move(d));
    c.sink.limited.push_back(false);
}

/* A cure of one edit: the `length` bytes at `at` replaced by `text`. */
cure one_edit(std::size_t covers, std::size_t at, std::size_t length, std::string text, std::string note = {})
{
    return {covers, {{at, length, std::move(text)}}, std::move(note)};
}

/* The cure of a tab at `at` on a line that ends at `end`, between a field
** and what follows it: the run of blanks and tabs around it becomes one
** blank, or goes where it ends the line.  None where no field or colon
** stands before the run: what the tab separates is not clear. */
cure tab_cure(context &c, std::size_t at, std::size_t end)
{
    const std::size_t line_from = locate(c, at).start;
    std::size_t from = at;
    while (from > line_from && blank(byte_at(c.text, from - 1)))
        --from;
    const std::size_t to = skip_blanks(c, at, end);
    const unsigned char before = from > 0 ? byte_at(c.text, from - 1) : 0;
    if (from == line_from || !(any_digit(before) || before == ':'))
        return {};
    if (to == end)
        return one_edit(1, from, to - from, "", "remove the blanks and tabs at the line's end");
    return one_edit(1, from, to - from, " ", "write one blank for the tab");
}

const char *flag_state(bool on) { return on ? "on" : "off"; }

const char tab_message[] = "a tab is not a field stop: the field runs on through it, and the tab reads as the digit 0";

/*
** Digits: every pair of a field read in either mode (restore mode under
** the flag reads no digits: it writes FF), up to the first pair whose
** second character is a stop, which makes the count odd.  A field that
** runs past its line is left to the finding that explains why.
*/
/* The cure of the non-digit at `at` of the field that begins at `from`,
** on a line that ends at `end`: the 0x of a field written as a C number
** ("0x0102"), with whole digit pairs after it, is removed; any other
** non-digit has none, since what it stands for is not known. */
cure prefix_cure(context &c, std::size_t from, std::size_t at, std::size_t end)
{
    if (at != from + 1 || byte_at(c.text, from) != '0' || (byte_at(c.text, at) | 0x20) != 'x')
        return {};
    std::size_t digits = from + 2;
    while (digits < end && any_digit(byte_at(c.text, digits)))
        ++digits;
    if (digits == from + 2 || (digits - from) % 2 != 0 || (digits < end && !blank(byte_at(c.text, digits))))
        return {};
    return one_edit(1, from, 2, "", "remove the 0x prefix: a field is its digits alone");
}

/* Whether [from, to), inside the text, is all digits of a field: sixteen
** bytes at a time where the text holds them (those past `to` masked off),
** the rest one by one.  Reads the text only. */
bool all_field_digits(std::string_view t, std::size_t from, std::size_t to)
{
    const auto *at = reinterpret_cast<const unsigned char *>(t.data());
    std::size_t i = from;
#if defined(__SSE2__)
    for (; i < to && i + 16 <= t.size(); i += 16) {
        const unsigned want = to - i >= 16 ? 0xFFFFu : (1u << (to - i)) - 1;
        if ((field_digit_mask16(at + i) & want) != want)
            return false;
    }
#endif
    bool clean = true;
    for (; i < to; ++i)
        clean &= upper_digit(at[i]);
    return clean;
}

void check_field(context &c, std::size_t from, std::size_t to)
{
    /* Most fields are whole pairs of upper-case digits on their line. */
    if (to <= c.text.size() && all_field_digits(c.text, from, to))
        return;
    const place at = locate(c, from);
    const std::size_t line = at.line;
    const std::size_t end = line_end(c, at.start, from);
    for (std::size_t p = from; p < to; p += 2) {
        unsigned char second = byte_at(c.text, p + 1);
        if (p >= end)
            return;
        if (field_stop(second)) {
            std::size_t digits = p + 1 - from;
            const unsigned char last = byte_at(c.text, p);
            bool all_digits = true;
            for (std::size_t i = from; i <= p; ++i)
                all_digits &= any_digit(byte_at(c.text, i));
            const char *unit = all_digits ? "digit" : "character";
            std::string what = named(last) +
                               (digits == 1 ? std::string(" is the field's only ") + unit
                                            : std::string(" is the last of ") + std::to_string(digits) + " " + unit +
                                                  "s, an odd count") +
                               ": it is paired with " + named(second) + " after it, which reads as 0";
            if (second == ' ')
                what += ", and the scan goes on at " + quoted(c, p + 2, std::min(to, end)) +
                        " as more of this field";
            else if (second == '\r')
                what += "; the byte after the CR is then read as a digit, and " +
                        (to > end + 2 ? "line " + std::to_string(line + 1) + " as more of this field, up to " +
                                            "its first blank"
                                      : std::string("the field ends there"));
            else
                what += ", where the script ends";
            /* A tab that makes the count odd stands after whole pairs: it
            ** is the tab's fault, and the tab's cure mends it. */
            if (last == '\t')
                report(c, p, "tab", what, tab_cure(c, p, end));
            else
                report(c, p, "odd-digits", what);
            return;
        }
        for (std::size_t i = p; i < p + 2; ++i) {
            unsigned char d = byte_at(c.text, i);
            if (upper_digit(d) || i >= end)
                continue;
            if (any_digit(d))
                report(c, i, "lower-case-digit",
                       named(d) + " is a lower-case digit: only 0-9 and A-F are digits, so it reads as 0",
                       one_edit(1, i, 1, std::string(1, static_cast<char>(d - 'a' + 'A'))));
            else if (d == '\t')
                report(c, i, "tab", tab_message, tab_cure(c, i, end));
            else
                report(c, i, "non-digit", named(d) + " is not a hexadecimal digit: it reads as 0",
                       prefix_cure(c, from, i, end));
        }
    }
}

/* One piece of a walk: its steps, and the step of the walk before the
** first of them (null at the walk's start).  A step's out_from is not
** kept: those of steps taken ahead count from where the walk ahead began,
** and moving each to the whole walk's count would be one more write of
** every step.  The checks decode a field's bytes again from the text
** (step_bytes), and the walk's cursor keeps the true count. */
struct walk_part {
    std::vector<scan_step> steps;
    const scan_step *before = nullptr;
};

void check_digits(context &c, const walk_part &scan, patch_mode mode)
{
    for (const scan_step &s : scan.steps)
        if (s.role == scan_role::patch && (mode == patch_mode::apply || !s.flag))
            check_field(c, s.field_from, s.field_to);
}

/* The step before `index` in a walk, or null. */
const scan_step *step_before(const walk_part &scan, std::size_t index)
{
    return index == 0 ? scan.before : &scan.steps[index - 1];
}

/* Why a colon search began where it did, for a message about the lines it
** passed over. */
std::string search_cause(context &c, const scan_step *before, std::size_t start)
{
    if (before == nullptr || before->role == scan_role::patch || before->end != start)
        return "line " + std::to_string(line_of(c, start)) + " has no colon, so the search for one goes on";
    const char *what = before->role == scan_role::comment         ? "the comment"
                       : before->role == scan_role::pragma        ? "the pragma line"
                       : before->role == scan_role::block_comment ? "the block comment"
                                                                  : "the slash";
    return std::string("after ") + what + " on line " + std::to_string(line_of(c, before->start)) +
           " the scan looks for the next colon and passes over the lines before it";
}

/*
** The lines that a colon search passed over, and the line where it found
** its colon when that is a comment.  A search that begins at a line start
** seen as such and finds its colon on that line is an ordinary patch line,
** unless the line is a comment with blanks before it, which only the
** first column makes one.
*/
void check_search(context &c, const walk_part &scan, std::size_t index)
{
    const scan_step &s = scan.steps[index];
    /* Most patch lines: the search begins at a line start, on a byte that
    ** begins no comment, pragma or indent, and finds its colon on that
    ** line.  It passes over nothing, and the line is no comment: nothing
    ** to tell, and no line to look up. */
    const std::string_view t = c.text;
    if (s.colon < t.size() && t[s.colon] == ':' && (s.start == 0 || starts_line(t, s.start))) {
        const unsigned char first = static_cast<unsigned char>(t[s.start]);
        std::size_t i = s.start;
        while (i < s.colon && t[i] != '\n' && t[i] != '\r')
            ++i;
        if (i == s.colon && !blank(first) && first != ';' && first != '/' && first != '#')
            return;
    }
    const scan_step *before = step_before(scan, index);
    const place first = locate(c, s.start);
    const std::size_t first_line = first.line;
    /* The search ends on a colon, on a zero byte in the text (which ends
    ** it as a colon would), or past the text's end. */
    const bool found = s.colon < c.text.size() && c.text[s.colon] == ':';
    const std::size_t colon_line = s.colon < c.text.size() ? line_of(c, s.colon) : SIZE_MAX;

    std::size_t begin = c.text.empty() ? SIZE_MAX : first.start;
    for (std::size_t line = first_line; line < colon_line && begin != SIZE_MAX; ++line) {
        std::size_t from = line == first_line ? s.start : begin;
        std::size_t to = line_end(c, begin, from);
        std::size_t text_from = skip_blanks(c, from, to);
        const std::size_t line_start = begin;
        begin = next_line(c, to);
        if (text_from == to)
            continue;
        int pragma = pragma_at(c, text_from);
        if (pragma >= 0) {
            bool would = pragma_texts[pragma].old_column_missing;
            std::string why = text_from != line_start && (before == nullptr || before->end != from)
                                  ? "a pragma must begin in the first column"
                                  : search_cause(c, before, s.start);
            report(c, text_from, "lost-pragma",
                   "this pragma is not obeyed: " + why + "; it would turn the no-old-column flag " +
                       flag_state(would) + ", and the flag stays " + flag_state(s.flag));
        } else if (!comment_start(c, text_from) && byte_at(c.text, text_from) != '#' && holds_hex(c, text_from, to)) {
            report(c, text_from, "lost-line",
                   "this line yields no bytes: " + search_cause(c, before, s.start) +
                       (found ? " to line " + std::to_string(colon_line) : std::string(" to the end of the script")),
                   cure{to - text_from});
        }
    }
    if (!found)
        return;
    /* The colon's line, decoded from the colon, when it reads as a comment
    ** and is indented, or the scan did not see it begin (the search came
    ** from another line, or from a comment's skip), or saw a '/' with no
    ** star. */
    const std::size_t line_from = locate(c, s.colon).start;
    const bool after_close = before != nullptr && before->role == scan_role::block_comment && before->end > line_from;
    const bool from_a_skip = before != nullptr && before->role != scan_role::patch && before->end == s.start;
    const bool two_slashes = byte_at(c.text, line_from) == '/' && byte_at(c.text, line_from + 1) == '/';
    const std::size_t lead = skip_blanks(c, line_from, line_end(c, line_from, s.colon));
    const bool indented = lead > line_from && lead < s.colon;
    if (!after_close && indented && (comment_start(c, lead) || byte_at(c.text, lead) == '#')) {
        report(c, s.colon, "comment-decoded",
               "a comment begins only in a line's first column: after the blanks before it, this line is decoded "
               "as a patch line from its colon");
        return;
    }
    if (after_close || !(comment_start(c, line_from) || byte_at(c.text, line_from) == '#'))
        return;
    if (two_slashes && first_line == colon_line && s.start == line_from + 1)
        report(c, s.colon, "comment-decoded",
               "a line that begins with two slashes is not a comment (only ';' and a slash with a star begin one): "
               "it is decoded as a patch line from its colon");
    else if (colon_line != first_line || s.start != line_from || from_a_skip)
        report(c, s.colon, "comment-decoded",
               "this comment line is decoded as a patch line from its colon: the scan did not see it begin, "
               "because " + search_cause(c, before, s.start));
}

void check_searches(context &c, const walk_part &scan)
{
    for (std::size_t i = 0; i < scan.steps.size(); ++i)
        if (scan.steps[i].role == scan_role::patch)
            check_search(c, scan, i);
}

/* Line ends: bare LFs and bare CRs, each reported once, at the first, with
** the number of lines that end so.  They are counted a piece of the text
** at a time, and told at the end.  The cure is a CR before each bare LF
** and an LF after each bare CR: the edits are made as the line ends are
** counted, and take room for the bare line ends alone; the text's last
** CR gets its LF too where either cure is made (harmless alone, since
** nothing follows it to be lost, but a line end unlike the others).  A
** run that keeps at most `keep` findings of a check keeps the edits of at
** most line_end_fixes_kept times as many line ends: beyond that the
** findings have no fix, so that a script of lines ended by LF alone is
** checked in memory bounded as its findings are (the fixer keeps many
** findings a round, and so has the edits of all but the largest texts). */
struct alignas(64) line_end_counts {
    std::size_t bare_lf = 0;
    std::size_t first_lf = 0;
    std::size_t bare_cr = 0;
    std::size_t first_cr = 0;
    std::vector<fix_edit> lf_fix;
    std::vector<fix_edit> cr_fix;
    bool room = false;        /* the edits' room made */
    bool dropped = false;     /* more edits than the limit: none kept */
    bool trailing_cr = false; /* the text ends with a CR */
    std::size_t limit = 0;    /* the edits kept at most; 0: all */
};

constexpr std::size_t line_end_fixes_kept = 64;

/* Room in *n for the edits of the bare line ends from `at` (the first) to
** the text's end, counted first so that the edits take no more room than
** they need: a script of lines ended by LF alone has an edit for each. */
void make_room(std::string_view text, std::size_t at, line_end_counts *n)
{
    std::size_t lf = 0;
    std::size_t cr = 0;
    for (std::size_t i = at; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            ++lf;
        else if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] != '\n')
            ++cr;
    }
    n->room = true;
    n->dropped = n->limit != 0 && lf + cr > n->limit;
    if (n->dropped)
        return;
    n->lf_fix.reserve(lf);
    n->cr_fix.reserve(cr);
}

/* Count the line ends before the line starts of a piece (`starts`), or
** of the whole text (at the text's end, `last`): an LF with no CR before
** it, a CR that starts a line (no LF follows it); each one's edit is
** added to its cure. */
void count_line_ends(std::string_view text, const std::vector<std::size_t> &starts, bool last, line_end_counts *n)
{
    auto end_at = [&](std::size_t e) {
        const bool bare_lf = text[e] == '\n' && (e == 0 || text[e - 1] != '\r');
        if (!n->room && (bare_lf || (text[e] == '\r' && e + 1 < text.size())))
            make_room(text, e, n);
        if (bare_lf) {
            if (n->bare_lf++ == 0)
                n->first_lf = e;
            if (!n->dropped)
                n->lf_fix.push_back({e, 0, "\r"});
        } else if (text[e] == '\r' && e + 1 < text.size()) {
            if (n->bare_cr++ == 0)
                n->first_cr = e;
            if (!n->dropped)
                n->cr_fix.push_back({e + 1, 0, "\n"});
        } else if (text[e] == '\r') {
            n->trailing_cr = true;
        }
    };
    for (std::size_t s : starts)
        if (s > 0)
            end_at(s - 1);
    if (last && !text.empty())
        end_at(text.size() - 1);
}

void check_line_ends(context &c, line_end_counts *n)
{
    const std::size_t bare_lf = n->bare_lf;
    const std::size_t first_lf = n->first_lf;
    const std::size_t bare_cr = n->bare_cr;
    const std::size_t first_cr = n->first_cr;
    if (!n->dropped && n->trailing_cr && bare_lf + bare_cr != 0)
        (bare_cr != 0 ? n->cr_fix : n->lf_fix).push_back({c.text.size(), 0, "\n"});
    cure lf_cure{1, std::move(n->lf_fix), "end every line with CR LF: a CR before each LF alone"};
    cure cr_cure{1, std::move(n->cr_fix), "end every line with CR LF: an LF after each CR alone"};
    if (bare_lf != 0) {
        std::size_t line = line_of(c, first_lf);
        report(c, first_lf, "bare-lf",
               "line " + std::to_string(line) + " ends with an LF alone (" + std::to_string(bare_lf) +
                   (bare_lf == 1 ? " line does" : " lines do") + "): the scan knows only CR LF line ends, so line " +
                   std::to_string(line) + " runs on into line " + std::to_string(line + 1),
               std::move(lf_cure));
    }
    if (bare_cr != 0) {
        std::size_t line = line_of(c, first_cr);
        report(c, first_cr, "bare-cr",
               "line " + std::to_string(line) + " ends with a CR alone (" + std::to_string(bare_cr) +
                   (bare_cr == 1 ? " line does" : " lines do") + "): a CR takes the byte after it along, so " +
                   named(byte_at(c.text, first_cr + 1)) + ", the first character of line " +
                   std::to_string(line + 1) + ", is lost",
               std::move(cr_cure));
    }
}

/* The blank-separated words from `from` on in [from, end) that are runs
** of hexadecimal digits of either case, up to the first that is not. */
struct word {
    std::size_t from;
    std::size_t to;
};
std::vector<word> digit_words(context &c, std::size_t from, std::size_t end)
{
    std::vector<word> words;
    for (std::size_t at = skip_blanks(c, from, end); at < end; at = skip_blanks(c, at, end)) {
        std::size_t to = at;
        while (to < end && !blank(byte_at(c.text, to)))
            ++to;
        for (std::size_t i = at; i < to; ++i)
            if (!any_digit(byte_at(c.text, i)))
                return words;
        words.push_back({at, to});
        at = to;
    }
    return words;
}

/* Whether every word of `words` is one digit pair. */
bool all_pairs(const std::vector<word> &words)
{
    return std::all_of(words.begin(), words.end(), [](const word &w) { return w.to - w.from == 2; });
}

/* The line at `field`, one pair whose line goes on with the pairs of
** `more` (at least one), is hex dump bytes: reported as such, with the
** line as two fields when the pairs split evenly (`fields` of them so far:
** 2 with the flag off, 1 with it on). */
void report_spaced(context &c, std::size_t field, const std::vector<word> &more, bool flag)
{
    std::string pairs(c.text.substr(field, 2));
    for (const word &w : more)
        pairs += c.text.substr(w.from, 2);
    std::string what = quoted(c, field, more.back().to, 48) + " looks like space-separated bytes: only " +
                       std::string(c.text.substr(field, 2)) + " is read as the " + (flag ? "field" : "old field");
    if (!flag)
        what += " and " + std::string(c.text.substr(more[0].from, 2)) + " as the new one";
    what += ", and the rest of the line is ignored; write each field as one run of digit pairs";
    /* The pairs joined, each half a field with the flag off (one field
    ** with it on), is the cure where they split evenly: the blanks
    ** between the pairs of a field go, and one stands between the two. */
    const bool even = flag || pairs.size() % 4 == 0;
    if (!flag && even)
        what += ", as in '" + pairs.substr(0, pairs.size() / 2) + " " + pairs.substr(pairs.size() / 2) + "'";
    cure how{more.back().to - field};
    if (even) {
        const std::size_t middle = flag ? SIZE_MAX : (more.size() + 1) / 2 - 1;
        for (std::size_t k = 0; k < more.size(); ++k) {
            const std::size_t gap = k == 0 ? field + 2 : more[k - 1].to;
            const bool kept = k == middle;
            if (!kept || more[k].from - gap != 1 || c.text[gap] != ' ')
                how.fix.push_back({gap, more[k].from - gap, kept ? " " : ""});
        }
        how.note = flag ? "join the pairs: '" + pairs + "'"
                        : "join the pairs of each field: '" + pairs.substr(0, pairs.size() / 2) + " " +
                              pairs.substr(pairs.size() / 2) + "'";
    }
    report(c, field, "spaced-bytes", what, std::move(how));
}

/* The words after a line's last field (the new one, at [field_to - its
** digits, field_to)): space-separated bytes, or a third field. */
void check_trailing_words(context &c, const scan_step &s, std::size_t end)
{
    if (byte_at(c.text, s.field_to) != ' ' || s.field_to + 1 >= end)
        return;
    std::vector<word> words = digit_words(c, s.field_to + 1, end);
    if (words.empty())
        return;
    const bool pairs = s.field_to - s.field_from == 2 && all_pairs(words);
    if (!s.flag && pairs && s.old_to - s.old_from == 2 && words.size() >= 2) {
        std::vector<word> more{{s.field_from, s.field_to}};
        more.insert(more.end(), words.begin(), words.end());
        report_spaced(c, s.old_from, more, false);
    } else if (s.flag && pairs && words.size() >= 2) {
        report_spaced(c, s.field_from, words, true);
    } else if (!s.flag) {
        report(c, words[0].from, "third-field",
               "a third field " + quoted(c, words[0].from, words[0].to) +
                   " after the new one is ignored: the line patches with its first two fields alone",
               cure{words[0].to - words[0].from});
    }
}

/* The cure of the blanks and tabs from `at`, after the one blank that
** belongs there, on a line that ends at `end`: they go, where a field
** follows them; none where they end the line, which then has a field
** too few. */
cure extra_blanks(context &c, std::size_t at, std::size_t end)
{
    const std::size_t to = skip_blanks(c, at, end);
    return to < end ? one_edit(to - at, at, to - at, "", "leave one blank") : cure{to - at};
}

/* The separator, the blanks and tabs between fields, and the number and
** lengths of fields of each patch line of the apply walk, which reads
** every field there is. */
void check_fields(context &c, const walk_part &apply)
{
    for (const scan_step &s : apply.steps) {
        if (s.role != scan_role::patch || s.colon >= c.text.size() || c.text[s.colon] != ':')
            continue;
        const place at = locate(c, s.colon);
        const std::size_t line = at.line;
        const std::size_t end = line_end(c, at.start, s.colon);
        const bool line_after = next_line(c, end) != SIZE_MAX;
        const std::size_t separator = s.colon + 1;
        const unsigned char sep = byte_at(c.text, separator);
        if (separator >= end) {
            report(c, s.colon, "no-fields",
                   "nothing follows the colon: the line end is taken as the separator, and the fields are read "
                   "from line " + std::to_string(line + 1));
            continue;
        }
        if (sep != ' ' && sep != '\t') {
            /* A digit there begins the field that the writer meant. */
            report(c, separator, "separator",
                   named(sep) + " after the colon is taken as the separator and skipped unseen; the field begins at " +
                       named(byte_at(c.text, separator + 1)),
                   any_digit(sep) ? one_edit(1, separator, 0, " ") : cure{});
            continue;
        }
        if (separator + 1 >= end) {
            report(c, separator, "no-fields",
                   named(sep) + " and nothing else follows the colon: " +
                       (s.flag ? std::string("the field is empty, and this line yields no bytes")
                               : "the old field is empty, and the new one is read from " +
                                     (s.field_to > end + 2 && line_after ? "line " + std::to_string(line + 1)
                                                                                   : std::string("what follows"))));
            continue;
        }
        if (byte_at(c.text, separator + 1) == ' ') {
            report(c, separator + 1, "blanks",
                   std::string("two blanks after the colon: the second one ends an empty field, so ") +
                       (s.flag ? "this line yields no bytes" : "the old field is empty and the field after it is read "
                                                               "as the new one, and restore mode reads no bytes"),
                   extra_blanks(c, separator + 1, end));
            continue;
        }
        if (s.flag) {
            std::size_t after = s.field_to + 1;
            if (byte_at(c.text, s.field_to) == ' ' && after < end) {
                std::size_t second = skip_blanks(c, after, end);
                std::size_t second_end = second;
                while (second_end < end && any_digit(byte_at(c.text, second_end)))
                    ++second_end;
                std::vector<word> words = digit_words(c, after, end);
                if (s.field_to - s.field_from == 2 && words.size() >= 2 && all_pairs(words))
                    check_trailing_words(c, s, end);
                else if (second_end - second >= 2 && (second_end == end || blank(byte_at(c.text, second_end))))
                    report(c, second, "ignored-field",
                           "the no-old-column flag is on: the first field is the new one, this second field " +
                               quoted(c, second, second_end) + " is ignored, and restore mode writes FF bytes",
                           cure{second_end - second});
            }
            continue;
        }
        /* Flag off: the old field, then one blank, then the new one. */
        const unsigned char stop = byte_at(c.text, s.old_to);
        if (stop == '\r' || stop == 0 || s.old_to >= end) {
            report(c, s.old_from,
                   "one-field", "this line has one field while the no-old-column flag is off: in apply mode it is "
                                "passed over as the old field, and the new one is read from " +
                                    (s.field_to > end + 2 && line_after ? "line " + std::to_string(line + 1)
                                                                                  : std::string("what follows")));
            continue;
        }
        if (s.old_to + 1 >= end) {
            report(c, s.old_from, "one-field",
                   "this line has one field while the no-old-column flag is off: " + named(stop) +
                       " after it ends an empty new field, so apply mode reads no bytes from this line");
            continue;
        }
        if (byte_at(c.text, s.old_to + 1) == ' ') {
            report(c, s.old_to + 1, "blanks",
                   "two blanks between the fields: the second one ends an empty new field, so apply mode reads no "
                   "bytes from this line",
                   extra_blanks(c, s.old_to + 1, end));
            continue;
        }
        std::size_t old_digits = s.old_to - s.old_from;
        std::size_t new_digits = s.field_to - s.field_from;
        if (old_digits % 2 == 0 && new_digits % 2 == 0 && old_digits != new_digits && s.field_to <= end)
            report(c, s.field_from, "length-mismatch",
                   "the old field has " + std::to_string(old_digits / 2) + (old_digits == 2 ? " byte" : " bytes") +
                       " and the new one " + std::to_string(new_digits / 2) +
                       ": the patch replaces a different number of bytes than it checks",
                   cure{new_digits});
        if (s.field_to <= end)
            check_trailing_words(c, s, end);
    }
}

/* The digits of the old field that apply mode passes over: a tab there
** changes what apply mode reads next, so it is found here too (restore
** mode reads that field and finds the rest). */
void check_old_fields(context &c, const walk_part &apply)
{
    /* Most pieces have no tab where their old fields lie: one search
    ** over the span of them says so. */
    std::size_t from = SIZE_MAX;
    std::size_t to = 0;
    for (const scan_step &s : apply.steps)
        if (s.role == scan_role::patch && s.old_to > s.old_from) {
            from = std::min<std::size_t>(from, s.old_from);
            to = std::max<std::size_t>(to, std::min<std::size_t>(s.old_to, c.text.size()));
        }
    if (from >= to || std::memchr(c.text.data() + from, '\t', to - from) == nullptr)
        return;
    for (const scan_step &s : apply.steps) {
        if (s.role != scan_role::patch || s.old_to <= s.old_from)
            continue;
        std::size_t end = line_end(c, locate(c, s.old_from).start, s.old_from);
        for (std::size_t i = s.old_from; i < s.old_to && i < end; ++i)
            if (c.text[i] == '\t') {
                report(c, i, "tab", tab_message, tab_cure(c, i, end));
                break;
            }
    }
}

/* A block comment that reaches the end of the script. */
void check_block_comments(context &c, const walk_part &scan)
{
    for (const scan_step &s : scan.steps) {
        if (s.role != scan_role::block_comment || s.end < c.text.size())
            continue;
        std::size_t swallowed = 0;
        std::size_t patch_like = 0;
        const place from = locate(c, s.start);
        for (std::size_t b = next_line(c, line_end(c, from.start, s.start)); b != SIZE_MAX;) {
            ++swallowed;
            std::size_t e = line_end(c, b, b);
            /* The colon is looked for on the line alone: a search to the end
            ** of the script from every line would be quadratic. */
            const char *colon = e > b ? static_cast<const char *>(std::memchr(c.text.data() + b, ':', e - b)) : nullptr;
            if (colon != nullptr && holds_hex(c, static_cast<std::size_t>(colon - c.text.data()), e))
                ++patch_like;
            b = next_line(c, e);
        }
        std::string what = "this block comment is never closed: it swallows the rest of the script, " +
                           std::to_string(swallowed) + (swallowed == 1 ? " line" : " lines");
        if (patch_like != 0)
            what += ", " + std::to_string(patch_like) + (patch_like == 1 ? " of them a patch line" : " of them patch lines");
        add(c, {s.start, patch_like != 0 ? severity::error : severity::warning, "unclosed-comment", what});
    }
}

/* The letters of `text`, lower case, with blanks left out. */
std::string squeezed(const std::string &text)
{
    std::string out;
    for (unsigned char ch : text)
        if (!blank(ch))
            out += static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
    return out;
}

std::size_t edit_distance(const std::string &a, const std::string &b)
{
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

/* '#' lines that the scan sees and that match none of the pragmas. */
void check_pragmas(context &c, const walk_part &scan)
{
    for (const scan_step &s : scan.steps) {
        if (s.role != scan_role::pragma || s.pragma >= 0)
            continue;
        const std::size_t end = line_end(c, locate(c, s.start).start, s.start);
        std::string written(c.text.substr(s.start, end - s.start));
        /* The pragma that the line spells with other letter case or blanks,
        ** else the one its start is fewest edits (at most three) from. */
        int nearest = -1;
        std::size_t fewest = 4;
        for (int i = 0; i < pragma_count && fewest != 0; ++i) {
            const std::string pragma = pragma_texts[i].text;
            std::size_t edits = squeezed(written).compare(0, squeezed(pragma).size(), squeezed(pragma)) == 0
                                    ? 0
                                    : edit_distance(written.substr(0, std::min(written.size(), pragma.size())), pragma);
            if (edits < fewest) {
                fewest = edits;
                nearest = i;
            }
        }
        if (nearest >= 0) {
            bool would = pragma_texts[nearest].old_column_missing;
            report(c, s.start, "misspelt-pragma",
                   "this is none of the four pragmas, and is skipped like a comment; did you mean '" +
                       std::string(pragma_texts[nearest].text) + "'? It would turn the no-old-column flag " +
                       flag_state(would) + ", and the flag stays " + flag_state(s.flag),
                   cure{written.size()});
        } else {
            report(c, s.start, "unknown-pragma",
                   quoted(c, s.start, end, 40) + " is none of the four pragmas: it is skipped like a "
                                                 "comment",
                   cure{written.size()});
        }
    }
}

/* Zero bytes: the one that ends the walk in `mode`, when text follows it,
** and the first one before it, which the walk passes over. */
void check_zero_bytes(context &c, std::size_t zero, std::size_t stop, patch_mode mode)
{
    if (zero == std::string::npos)
        return;
    if (zero < stop)
        add(c, {zero, severity::warning, "zero-byte",
                "a zero byte here is passed over like any other character (a colon search stops on it "
                "as on a colon)"});
    if (stop >= c.text.size() || c.text.find_first_not_of(std::string("\0 \t\r\n", 5), stop) == std::string::npos)
        return;
    const place at = locate(c, stop);
    const std::size_t line = at.line;
    std::size_t unread = 0;
    for (std::size_t b = next_line(c, line_end(c, at.start, stop)); b != SIZE_MAX;) {
        const std::size_t e = line_end(c, b, b);
        std::size_t i = b;
        while (i < e && (c.text[i] == 0 || c.text[i] == ' ' || c.text[i] == '\t'))
            ++i;
        unread += i < e ? 1 : 0;
        b = next_line(c, e);
    }
    std::string lost = stop == at.start ? "line " + std::to_string(line)
                                                   : "the rest of line " + std::to_string(line);
    if (unread != 0)
        lost += " and the " + (unread == 1 ? std::string("line after it") : std::to_string(unread) + " lines after it");
    report(c, stop, "zero-byte",
           std::string(mode == patch_mode::restore ? "in restore mode, " : "") + "a zero byte ends the script here: " +
               lost + (unread == 0 ? " is" : " are") + " not read");
}

/* One patch line as the overlap check compares it: its bytes, its step in
** the apply walk and the restore walk's step that is the same line, when
** there is one (`paired`). */
struct overlap_line {
    patched_span span;
    scan_step apply;
    scan_step restore;
    bool paired;
};

/*
** Patch lines whose byte ranges overlap, each reported with the line that
** reaches furthest among those before it by address: an error where
** they patch other bytes there, old or new (dravik-patch cannot apply
** both), a warning where they agree byte for byte.  The lines are swept
** as the walks give them, a piece at a time, keeping the furthest; should
** a range come out of order, the reports so far are dropped, and the
** sweep makes them again over all the lines, sorted (overlap_lines).
*/
struct alignas(64) overlap_sweep {
    bool any = false;
    overlap_line furthest{};
    std::size_t furthest_line = 0; /* the line of its colon, once asked; 0 before */
    std::uint64_t last_first = 0;
    bool out_of_order = false;

    /* Whether lines `x` and `y` agree on the `count` bytes from `first`,
    ** in both modes. */
    static bool same_bytes(context &c, const overlap_line &x, const overlap_line &y, std::uint64_t first,
                           std::uint64_t count)
    {
        std::string xb;
        std::string yb;
        if (!step_bytes(c.text, x.apply, false, first - x.span.first, count, &xb) ||
            !step_bytes(c.text, y.apply, false, first - y.span.first, count, &yb) || xb != yb)
            return false;
        return x.paired && y.paired &&
               step_bytes(c.text, x.restore, x.restore.flag, first - x.span.first, count, &xb) &&
               step_bytes(c.text, y.restore, y.restore.flag, first - y.span.first, count, &yb) && xb == yb;
    }

    void meet(context &c, const overlap_line &r)
    {
        const overlap_line &f = furthest;
        const std::uint64_t last = std::min(f.span.last, r.span.last);
        const std::uint64_t count = last - r.span.first + 1;
        const bool agree = count != 0 && same_bytes(c, r, f, r.span.first, count);
        const std::uint32_t here = std::max(r.apply.colon, f.apply.colon);
        const std::uint32_t there = std::min(r.apply.colon, f.apply.colon);
        std::size_t there_line = 0;
        if (there == f.apply.colon) {
            if (furthest_line == 0)
                furthest_line = line_of(c, there);
            there_line = furthest_line;
        } else {
            there_line = line_of(c, there);
        }
        std::string span = count == 0 ? "the bytes from " + address_text(r.span.first)
                                      : "the bytes " + range_text(r.span.first, count);
        diagnostic d{here, agree ? severity::warning : severity::error, "overlap",
                     span + " are patched by this line and by line " + std::to_string(there_line) +
                         (agree ? " with the same bytes" : " with other bytes: dravik-patch cannot apply both")};
        d.related.push_back({there, "the other line that patches " + span});
        add(c, std::move(d));
    }

    void sweep(context &c, const overlap_line &line)
    {
        if (any && line.span.first <= furthest.span.last)
            meet(c, line);
        if (!any || line.span.last > furthest.span.last) {
            furthest = line;
            furthest_line = 0;
        }
        any = true;
    }
};

/* The lines of one piece of the walks that the overlap check compares,
** added to *lines (or given to `each`). */
template <typename taking>
void overlap_lines(context &c, const walk_part &apply, const walk_part &restore, const taking &each)
{
    const std::vector<std::size_t> partner = restore_partners(apply.steps, restore.steps);
    for (std::size_t n = 0; n < apply.steps.size(); ++n) {
        overlap_line line{};
        if (!line_range(c.text, apply.steps[n], 0, &line.span))
            continue;
        line.apply = apply.steps[n];
        line.paired = partner[n] != SIZE_MAX;
        if (line.paired)
            line.restore = restore.steps[partner[n]];
        each(line);
    }
}

/* The overlap check over one piece of the walks, in order. */
void check_overlaps(context &c, const walk_part &apply, const walk_part &restore, overlap_sweep *o)
{
    if (o->out_of_order)
        return;
    overlap_lines(c, apply, restore, [&](const overlap_line &line) {
        if (o->out_of_order)
            return;
        if (line.span.first < o->last_first) {
            o->out_of_order = true;
            c.sink.found.clear();
            c.sink.limited.clear();
            return;
        }
        o->last_first = line.span.first;
        o->sweep(c, line);
    });
}

/* Patch lines whose bytes run past the last 64-bit address: a location
** of n bytes above 2^64 - n has no room for them. */
void check_address_space(context &c, const walk_part &apply)
{
    for (const scan_step &s : apply.steps) {
        std::uint64_t address = 0;
        std::size_t location = 0;
        std::uint64_t count = (s.field_to - s.field_from) / 2;
        if (s.role != scan_role::patch || count == 0 || s.colon >= c.text.size() || c.text[s.colon] != ':' ||
            !location_address(c.text.data(), s.colon, &location, &address) || count - 1 <= UINT64_MAX - address)
            continue;
        std::size_t at = skip_blanks(c, location, s.colon);
        char from[32];
        std::snprintf(from, sizeof from, "0x%llX", static_cast<unsigned long long>(address));
        report(c, at, "past-64-bits",
               std::to_string(count) + " bytes from " + from +
                   " run past the last 64-bit address, 0xFFFFFFFFFFFFFFFF");
    }
}

/* Whether [from, to) is a line of a numbered listing: a decimal number,
** a ')' or '.' or blanks after it, then a hexadecimal address, which
** begins at *address_from. */
bool numbered(context &c, std::size_t from, std::size_t to, std::size_t *address_from)
{
    std::size_t at = from;
    while (at < to && byte_at(c.text, at) >= '0' && byte_at(c.text, at) <= '9')
        ++at;
    if (at == from || at == to)
        return false;
    bool marked = byte_at(c.text, at) == ')' || byte_at(c.text, at) == '.';
    std::size_t after = skip_blanks(c, at + (marked ? 1 : 0), to);
    std::uint64_t address = 0;
    *address_from = after;
    return (marked || after > at) && after < to && parse_address(c.text.data() + after, c.text.data() + to, &address);
}

bool has_byte_order_mark(std::string_view text) { return text.compare(0, 3, "\xEF\xBB\xBF") == 0; }

/* Locations that are not hexadecimal addresses, on the patch lines that
** yield bytes in apply mode.  A location that is a hexadecimal number too
** large for 64 bits is left to its own check, and one that is an address
** but for a byte-order mark before it to that mark's. */
void check_locations(context &c, const walk_part &apply)
{
    const bool mark = has_byte_order_mark(c.text);
    for (const scan_step &s : apply.steps) {
        if (s.role != scan_role::patch || s.colon >= c.text.size() || c.text[s.colon] != ':' ||
            (s.field_to - s.field_from < 2 && s.old_to - s.old_from < 2))
            continue;
        std::size_t location = 0;
        std::uint64_t address = 0;
        if (location_address(c.text.data(), s.colon, &location, &address) ||
            (mark && location == 0 && parse_address(c.text.data() + 3, c.text.data() + s.colon, &address)))
            continue;
        std::size_t from = skip_blanks(c, location, s.colon);
        std::size_t to = s.colon;
        while (to > from && blank(byte_at(c.text, to - 1)))
            --to;
        std::size_t digits = from + (to - from > 2 && c.text[from] == '0' && (c.text[from + 1] | 0x20) == 'x' ? 2 : 0);
        bool number = digits < to;
        for (std::size_t i = digits; i < to; ++i)
            number &= any_digit(byte_at(c.text, i));
        if (number)
            continue;
        std::size_t address_from = 0;
        if (from == to)
            report(c, s.colon, "not-address",
                   "the line has no location before its colon: dravik-patch cannot place its bytes");
        else if (numbered(c, from, to, &address_from))
            report(c, from, "not-address",
                   quoted(c, from, to, 40) + " is a line of a numbered listing: a line number stands before the "
                                             "address, so the location is not a hexadecimal address; remove the "
                                             "numbers",
                   one_edit(to - from, from, address_from - from, "", "remove the line number"));
        else
            report(c, from, "not-address",
                   "the location " + quoted(c, from, to, 40) +
                       " is not a hexadecimal address: dravik-patch cannot place this line's bytes",
                   cure{to - from});
    }
}

/* Whether the script is UTF-16 text: it begins with a UTF-16 byte-order
** mark, or its first two characters are ASCII, each with a zero byte. */
bool utf16_text(std::string_view t)
{
    auto b = [&t](std::size_t i) { return byte_at(t, i); };
    if (t.size() >= 2 && ((b(0) == 0xFF && b(1) == 0xFE) || (b(0) == 0xFE && b(1) == 0xFF)))
        return true;
    return t.size() >= 4 && ((b(0) != 0 && b(1) == 0 && b(2) != 0 && b(3) == 0) ||
                             (b(0) == 0 && b(1) != 0 && b(2) == 0 && b(3) != 0));
}

/* The byte-order mark at the script's start, said once, and what it does
** to the first line. */
void check_byte_order_mark(context &c)
{
    if (!has_byte_order_mark(c.text))
        return;
    const unsigned char first = byte_at(c.text, 3);
    report(c, 0, "byte-order-mark",
           std::string("the script begins with a UTF-8 byte-order mark: dravik reads its three bytes as text of "
                       "line 1, ") +
               (first == ';' || first == '#' || first == '/'
                    ? "so the comment or pragma there does not begin the line, and the line is read as a patch line"
                    : "so the line's location is not a hexadecimal address to dravik-patch"),
           one_edit(3, 0, 3, "", "remove the byte-order mark"));
}

/* A script that yields no bytes in a mode: added to `found` (check_script
** leaves it out where another error, not silenced, says why). */
void check_no_bytes(std::vector<diagnostic> *found, std::uint64_t apply_bytes, std::uint64_t restore_bytes)
{
    if (apply_bytes == 0 || restore_bytes == 0)
        found->push_back({0, find_check("no-bytes")->level, "no-bytes",
                          std::string("no line of the script yields bytes in ") +
                              (apply_bytes == 0 ? restore_bytes == 0 ? "either mode" : "apply mode" : "restore mode") +
                              ": it converts to an empty output"});
}

/* The first line start at or after `at`, or SIZE_MAX when there is none. */
std::size_t line_start_from(std::string_view t, std::size_t at)
{
    for (std::size_t e = at > 0 ? at - 1 : 0; e + 1 < t.size(); ++e)
        if ((t[e] == '\n' || t[e] == '\r') && e + 1 >= at && starts_line(t, e + 1))
            return e + 1;
    return SIZE_MAX;
}

/* A piece's walk taken ahead, from the piece's first line start with
** the flag as the true walk last had it, on a thread of its own beside
** the other pieces' (scan_ahead): its steps are in the piece's walk_part
** until the true walk is joined to them; `from` is where it began, `end`
** where it stopped. */
struct walk_ahead {
    scan_cursor from;
    scan_cursor end;
};

/* One walk taken a piece at a time: its cursor (the next step begins at
** its offset), and the last step of the piece before.  Each walk is
** joined on the calling thread, between rounds. */
struct piecewise_walk {
    explicit piecewise_walk(patch_mode m) : mode(m) {}
    patch_mode mode;
    scan_cursor cursor;
    scan_step last{};
    bool has_last = false;
    std::vector<scan_step> taken; /* room for join's own steps */

    /* Begin the walk of the piece [from, to) ahead of the true walk, its
    ** steps in *part, with the flag the true walk has now.  A step that
    ** would read more than `reach` bytes past the piece is left to the
    ** true walk, so that no walk ahead reads much more than its piece,
    ** whatever the text. */
    void walk_ahead_of(std::string_view t, std::size_t from, std::size_t to, std::size_t reach, walk_part *part,
                       walk_ahead *ahead) const
    {
        part->steps.clear();
        ahead->from = scan_cursor{};
        ahead->from.p = from;
        ahead->from.flag = cursor.flag;
        const std::size_t limit = to >= t.size() || t.size() - to <= reach ? t.size() : to + reach;
        ahead->end = scan_ahead(t.data(), t.size(), limit, mode, ahead->from, to, &part->steps);
    }

    /* The steps that begin before `to`, in *part, with the walk's step
    ** before them copied into *before: the walk's own steps until it meets
    ** those that *part holds, taken ahead (scan_meets), then those, then
    ** its own again where the walk ahead stopped short of `to`. */
    void join(std::string_view t, std::size_t to, walk_part *part, scan_step *before, const walk_ahead &ahead)
    {
        *before = last;
        part->before = has_last ? before : nullptr;
        std::vector<scan_step> &steps = part->steps;
        scan_trail trail{ahead.from, 0};
        taken.clear();
        bool met = false;
        while (!met && step_to(t, to, &taken, &trail, steps, &met)) {
        }
        if (!met) {
            steps.swap(taken);
        } else {
            const std::uint64_t shift = cursor.out - trail.at.out;
            if (trail.next != 0 || !taken.empty()) {
                taken.insert(taken.end(), steps.begin() + static_cast<std::ptrdiff_t>(trail.next), steps.end());
                steps.swap(taken);
            }
            const std::size_t highest = std::max(cursor.highest, ahead.end.highest);
            cursor = ahead.end;
            cursor.out += shift;
            cursor.highest = highest;
            while (step_to(t, to, &steps, nullptr, steps, nullptr)) {
            }
        }
        if (!steps.empty()) {
            last = steps.back();
            has_last = true;
        }
    }

  private:
    /* One step of the walk's own into *into: false when the walk has
    ** ended or its next step begins at or past `to`.  With a trail, first
    ** sets *met, taking nothing, where the walk meets `ahead`.  The step
    ** is made in place: one made aside and copied in would be read back
    ** wide before the scanner's narrow stores had landed. */
    bool step_to(std::string_view t, std::size_t to, std::vector<scan_step> *into, scan_trail *trail,
                 const std::vector<scan_step> &ahead, bool *met)
    {
        if (trail != nullptr && scan_meets(ahead, cursor, trail)) {
            *met = true;
            return true;
        }
        if (cursor.p >= to && !cursor.ended)
            return false;
        into->emplace_back();
        if (scan_next(t.data(), t.size(), mode, &cursor, &into->back(), nullptr))
            return true;
        into->pop_back();
        return false;
    }
};

/* The text a piece holds: about this many bytes, to a line start (and
** at most lines_in_piece lines, below). */
constexpr std::size_t piece_bytes = std::size_t{1} << 20;

/* One piece of the text and the steps of each walk that begin in it.
** The two walks and the lines are made on threads of their own, each
** writing its vector at every step: each has a cache line of its own. */
// NOLINTNEXTLINE(clang-analyzer-optin.performance.Padding): the padding keeps the writers apart
struct piece {
    alignas(64) window_lines lines;
    std::size_t walk_to = 0; /* SIZE_MAX for the last piece */
    alignas(64) walk_part apply;
    scan_step apply_before{};
    walk_ahead apply_ahead;
    alignas(64) walk_part restore;
    scan_step restore_before{};
    walk_ahead restore_ahead;
};

/*
** A crew of threads that run tasks 0 to count - 1 in rounds: each round
** every task runs once, task 0 on the calling thread and each other on a
** thread of its own that waits for the next round (or on the calling
** thread, in turn, when `beside` is false or no thread can be had).  What
** a task throws comes out of the round, once every task of it has ended.
*/
class crew {
  public:
    crew(int count, bool beside, std::function<void(int)> each)
        : task(std::move(each)), helpers(static_cast<std::size_t>(count)), helped(static_cast<std::size_t>(count))
    {
        for (int i = 1; beside && i < count; ++i)
            helped[static_cast<std::size_t>(i)] = helpers[static_cast<std::size_t>(i)].start_beside([this, i] { help(i); });
    }
    crew(const crew &) = delete;
    crew &operator=(const crew &) = delete;
    ~crew()
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            stop = true;
        }
        go.notify_all();
        for (side_work &h : helpers)
            h.wait();
    }

    void round()
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            ++rounds;
            pending = static_cast<int>(std::count(helped.begin(), helped.end(), true));
        }
        go.notify_all();
        for (std::size_t i = 0; i < helped.size(); ++i)
            if (!helped[i])
                run(static_cast<int>(i));
        std::unique_lock<std::mutex> hold(lock);
        done.wait(hold, [this] { return pending == 0; });
        if (thrown)
            std::rethrow_exception(std::exchange(thrown, nullptr));
    }

  private:
    void run(int i)
    {
        try {
            task(i);
        } catch (...) {
            std::lock_guard<std::mutex> hold(lock);
            if (!thrown)
                thrown = std::current_exception();
        }
    }

    void help(int i)
    {
        std::size_t seen = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> hold(lock);
                go.wait(hold, [&] { return stop || rounds != seen; });
                if (stop)
                    return;
                seen = rounds;
            }
            run(i);
            std::lock_guard<std::mutex> hold(lock);
            if (--pending == 0)
                done.notify_one();
        }
    }

    std::function<void(int)> task;
    std::vector<side_work> helpers;
    std::vector<bool> helped;
    std::mutex lock;
    std::condition_variable go;
    std::condition_variable done;
    std::size_t rounds = 0;
    int pending = 0;
    bool stop = false;
    std::exception_ptr thrown;
};

/* Lay out the piece that begins at `from`, a line start, in *p: its line
** starts, up to the first one `bytes` on or, sooner, `lines` of them;
** the last piece reaches past the text's end. */
void lay_out(std::string_view t, std::size_t from, std::size_t bytes, std::size_t lines, piece *p)
{
    window_lines &w = p->lines;
    w.from = from;
    w.starts.assign(1, from);
    line_starts_in(t.data(), t.size(), from, from + bytes, &w.starts);
    std::size_t next = SIZE_MAX;
    if (w.starts.size() > lines) {
        next = w.starts[lines];
        w.starts.resize(lines);
    } else if (from + bytes < t.size()) {
        next = line_start_from(t, from + bytes);
    }
    w.to = next == SIZE_MAX ? t.size() + 1 : next;
    p->walk_to = next;
}

/*
** Walk `t` in both modes a piece at a time, `piece_size` bytes or so each
** (and at most lines_in_piece lines, so that no piece holds more than
** twice as many steps of a walk, each step ending on a line's CR): each
** piece's lines and the steps of each walk that begin in it are made, its
** blocks marked in *marks (when not null), then check(p, job) is called
** for job 0 to jobs - 1 (each job's pieces in order; the jobs are begun
** in that order, so the longest should come first), and the piece is
** dropped.  With `beside`, the pieces go in rounds of a few, whose three
** stages run beside each other, each of its tasks on a thread of its own:
** the lines of one round's pieces, the walks of the round's before (each
** piece's walks taken ahead on threads of their own, then joined in order
** to the true walks), the checks of the round's before that.  Sets the two
** cursors where the walks ended.
*/
constexpr std::size_t lines_in_piece = std::size_t{1} << 15;

/* How many pieces go in a round, with `processors` to run on: as many as
** the processors beside the calling thread can walk, two walks each, up
** to four (a piece's checks take about as long as its two walks, and
** every thread takes them up when its own work is done); two when the
** stages run in turn (small scripts), so that a walk taken ahead with the
** flag as it was a piece before is joined on every script that the tests
** and the fuzz target check. */
std::size_t pieces_in_round(bool beside, int processors)
{
    if (!beside)
        return 2;
    return static_cast<std::size_t>(std::min(4, std::max(1, (processors - 1) / 2)));
}

template <typename checking>
void walk_pieces(std::string_view t, std::size_t piece_size, bool beside, line_marks *marks,
                 scan_cursor *apply_end, scan_cursor *restore_end, int jobs, const checking &check)
{
    const int processors = processor_count();
    const std::size_t wide = pieces_in_round(beside, processors);
    piecewise_walk apply(patch_mode::apply);
    piecewise_walk restore(patch_mode::restore);
    std::vector<piece> pieces(3 * wide);
    /* Room for as many steps as a piece can hold, made once: a vector that
    ** grew to it would copy its steps at every doubling, and the first
    ** round would pay for them.  Room that no step reaches is never
    ** touched, so it costs no memory. */
    for (piece &p : pieces)
        if (beside) {
            p.apply.steps.reserve(2 * lines_in_piece);
            p.restore.steps.reserve(2 * lines_in_piece);
        }
    /* The pieces of a round: the first of them and how many. */
    struct round_pieces {
        piece *first = nullptr;
        std::size_t count = 0;
    };
    round_pieces laid;
    round_pieces walked;
    round_pieces checked;
    auto lay_round = [&](round_pieces r, std::size_t from, std::size_t first_line) {
        std::size_t n = 0;
        for (;;) {
            piece &p = r.first[n++];
            lay_out(t, from, piece_size, lines_in_piece, &p);
            p.lines.first_line = first_line;
            if (p.walk_to == SIZE_MAX || n == wide)
                return n;
            from = p.lines.to;
            first_line += p.lines.starts.size();
        }
    };
    walked.first = &pieces[0];
    walked.count = lay_round(walked, 0, 1);
    const int walkers = static_cast<int>(2 * wide);
    /* The jobs go to as many tasks of their own as processors are left
    ** for them (none where none are: a thread more than there are
    ** processors waits its turn for a time slice, and the round with it),
    ** and to every other task once its own work is done.  Each claims the
    ** round's jobs one at a time, in their order, which is from the
    ** longest down, so that what is left last is short; a job takes the
    ** round's pieces in order. */
    const int checkers = beside ? std::min(jobs, std::max(0, processors - 1 - walkers)) : 0;
    std::atomic<int> next_job{0};
    auto check_jobs = [&] {
        for (int job = next_job++; job < jobs; job = next_job++)
            for (std::size_t i = 0; i < checked.count; ++i)
                check(checked.first[i], job);
    };
    crew hands(1 + walkers + checkers, beside, [&](int task) {
        if (task == 0) {
            if (laid.first != nullptr) {
                const piece &end = walked.first[walked.count - 1];
                laid.count = lay_round(laid, end.lines.to, end.lines.first_line + end.lines.starts.size());
            }
        } else if (task <= walkers) {
            const auto i = static_cast<std::size_t>(task - 1) / 2;
            if (i < walked.count) {
                piece &p = walked.first[i];
                const std::size_t to = p.walk_to;
                if (task % 2 == 1)
                    apply.walk_ahead_of(t, p.lines.from, to, piece_size, &p.apply, &p.apply_ahead);
                else
                    restore.walk_ahead_of(t, p.lines.from, to, piece_size, &p.restore, &p.restore_ahead);
            }
        }
        check_jobs();
    });
    for (std::size_t round = 0; walked.count != 0 || checked.count != 0; ++round) {
        const bool more = walked.count != 0 && walked.first[walked.count - 1].walk_to != SIZE_MAX;
        laid = more ? round_pieces{&pieces[(round + 1) % 3 * wide], 0} : round_pieces{};
        next_job = 0;
        hands.round();
        for (std::size_t i = 0; i < walked.count; ++i) {
            piece &p = walked.first[i];
            apply.join(t, p.walk_to, &p.apply, &p.apply_before, p.apply_ahead);
            restore.join(t, p.walk_to, &p.restore, &p.restore_before, p.restore_ahead);
            if (marks != nullptr)
                mark_piece(marks, p.lines.first_line, p.lines.starts, p.lines.to);
        }
        checked = walked;
        walked = laid;
    }
    *apply_end = apply.cursor;
    *restore_end = restore.cursor;
}

/* The lines of `offsets` (in order) in the text of `marks`, each counted
** on from the one before where that is nearer than its block's mark. */
std::vector<std::size_t> lines_at(const line_marks &marks, const std::vector<std::size_t> &offsets)
{
    std::vector<std::size_t> lines;
    lines.reserve(offsets.size());
    std::size_t at = SIZE_MAX;
    std::size_t line = 0;
    for (std::size_t o : offsets) {
        o = std::min(o, marks.size);
        if (at == SIZE_MAX || o / mark_block != at / mark_block) {
            line = position_of(marks, o).line;
        } else {
            for (std::size_t e = at; e < o; ++e)
                if ((marks.text[e] == '\n' || marks.text[e] == '\r') && e + 1 < marks.size &&
                    (marks.text[e] == '\n' || marks.text[e + 1] != '\n'))
                    ++line;
        }
        at = o;
        lines.push_back(line);
    }
    return lines;
}

} // namespace

void walk_lines(std::string_view text, scan_cursor *apply_end, scan_cursor *restore_end,
                const std::function<void(const scan_step &, const scan_step *)> &each)
{
    walk_pieces(text, piece_bytes, false, nullptr, apply_end, restore_end, 1, [&](const piece &p, int) {
        const std::vector<std::size_t> partner = restore_partners(p.apply.steps, p.restore.steps);
        for (std::size_t n = 0; n < p.apply.steps.size(); ++n)
            each(p.apply.steps[n], partner[n] == SIZE_MAX ? nullptr : &p.restore.steps[partner[n]]);
    });
}

checked_script::checked_script(const checked_script &other)
    : text(other.text), lines(other.lines), patch_lines(other.patch_lines), apply_bytes(other.apply_bytes),
      restore_bytes(other.restore_bytes), findings(other.findings), unkept(other.unkept), silences(other.silences),
      borrowed(other.borrowed)
{
    rebind();
}

checked_script::checked_script(checked_script &&other) noexcept
    : text(std::move(other.text)), lines(std::move(other.lines)), patch_lines(other.patch_lines),
      apply_bytes(other.apply_bytes), restore_bytes(other.restore_bytes), findings(std::move(other.findings)),
      unkept(std::move(other.unkept)), silences(std::move(other.silences)), borrowed(other.borrowed)
{
    rebind();
}

checked_script &checked_script::operator=(const checked_script &other)
{
    if (this != &other) {
        checked_script copy(other);
        *this = std::move(copy);
    }
    return *this;
}

checked_script &checked_script::operator=(checked_script &&other) noexcept
{
    text = std::move(other.text);
    lines = std::move(other.lines);
    patch_lines = other.patch_lines;
    apply_bytes = other.apply_bytes;
    restore_bytes = other.restore_bytes;
    findings = std::move(other.findings);
    unkept = std::move(other.unkept);
    silences = std::move(other.silences);
    borrowed = other.borrowed;
    rebind();
    return *this;
}

void checked_script::rebind()
{
    if (borrowed)
        return;
    lines.text = text.data();
    lines.size = text.size();
}

void checked_script::keep_text()
{
    if (!borrowed)
        return;
    text.assign(lines.text, lines.size);
    borrowed = false;
    rebind();
}

namespace {

/* The checks of the text that result->lines refers to, into *result. */
void check_into(checked_script *out, std::size_t keep, std::size_t piece);

} // namespace

checked_script check_script(std::string text, std::size_t keep, std::size_t piece)
{
    checked_script result;
    result.text = std::move(text);
    result.lines = empty_marks(result.text.data(), result.text.size());
    check_into(&result, keep, piece);
    return result;
}

checked_script check_text(const char *text, std::size_t size, std::size_t keep)
{
    checked_script result;
    result.borrowed = true;
    result.lines = empty_marks(text, size);
    check_into(&result, keep, 0);
    return result;
}

namespace {

void check_into(checked_script *out, std::size_t keep, std::size_t piece)
{
    checked_script &result = *out;
    result.unkept.assign(check_kind_count, 0);
    const std::string_view t = result.view();
    const line_marks &marks = result.lines;

    /* The findings of each check routine, kept apart as they are made
    ** piece by piece, and joined at the end pass by pass, in the order in
    ** which the routines would run over whole walks: each pass bounds its
    ** findings as the routines make them (check_script's contract). */
    enum routine {
        digits_apply, old_fields, searches_apply,                                           /* pass 1 */
        line_ends,                                                                         /* pass 2 */
        fields, block_comments, pragmas, zero_apply, overlaps, locations, bom, past_64_bits, /* pass 3 */
        digits_restore, searches_restore, zero_restore,                                    /* pass 4 */
        routines
    };
    static const std::vector<std::vector<routine>> passes = {
        {digits_apply, old_fields, searches_apply},
        {line_ends},
        {fields, block_comments, pragmas, zero_apply, overlaps, locations, bom, past_64_bits},
        {digits_restore, searches_restore, zero_restore}};
    std::vector<finding_sink> sinks(routines);

    /* The walks and the checks of each piece are independent: on a script
    ** large enough to gain by it they run on threads of their own, the
    ** walks of one piece beside the checks of the one before, in seven
    ** jobs, numbered from the longest (on the typical script).  Each routine
    ** keeps its own findings, joined in one fixed order, so that the
    ** threads change nothing that is printed. */
    constexpr std::size_t worth_threads = std::size_t{1} << 20;
    const bool beside = t.size() >= worth_threads;
    std::size_t zero = std::string::npos;
    line_end_counts ends;
    ends.limit = keep != 0 ? keep * line_end_fixes_kept : 0;
    overlap_sweep sweep;
    directive_walk directives;
    scan_cursor apply_end;
    scan_cursor restore_end;
    piece = piece == 0 ? piece_bytes : piece;
    walk_pieces(t, piece, beside, &result.lines, &apply_end, &restore_end, 7, [&](const struct piece &p, int job) {
        const walk_part &apply = p.apply;
        const walk_part &restore = p.restore;
        auto in = [&](routine r) { return context{t, marks, &p.lines, sinks[r], keep}; };
        switch (job) {
        case 0: {
            context o = in(overlaps);
            check_overlaps(o, apply, restore, &sweep);
            break;
        }
        case 1: {
            std::size_t lines = 0;
            for (const scan_step &s : apply.steps)
                if (s.role == scan_role::patch && s.colon < t.size() && t[s.colon] == ':')
                    ++lines;
            result.patch_lines += lines;
            context d = in(digits_apply);
            check_digits(d, apply, patch_mode::apply);
            context o = in(old_fields);
            check_old_fields(o, apply);
            context b = in(block_comments);
            check_block_comments(b, apply);
            context g = in(pragmas);
            check_pragmas(g, apply);
            break;
        }
        case 2: {
            /* The first zero byte, found a piece at a time (the pieces
            ** come in order, and together are the text). */
            const std::size_t to = std::min(p.lines.to, t.size());
            const void *z = zero != std::string::npos || to <= p.lines.from
                                ? nullptr
                                : std::memchr(t.data() + p.lines.from, 0, to - p.lines.from);
            if (z != nullptr)
                zero = static_cast<std::size_t>(static_cast<const char *>(z) - t.data());
            context s = in(searches_apply);
            check_searches(s, apply);
            gather_directives(t, p.lines.starts, p.lines.to, apply.steps, apply.before, restore.steps, &directives);
            count_line_ends(t, p.lines.starts, p.lines.to > t.size(), &ends);
            break;
        }
        case 3: {
            context l = in(locations);
            check_locations(l, apply);
            context a = in(past_64_bits);
            check_address_space(a, apply);
            break;
        }
        case 4: {
            context f = in(fields);
            check_fields(f, apply);
            break;
        }
        case 5: {
            context d = in(digits_restore);
            check_digits(d, restore, patch_mode::restore);
            break;
        }
        default: {
            context s = in(searches_restore);
            check_searches(s, restore);
            break;
        }
        }
    });
    result.apply_bytes = apply_end.out;
    result.restore_bytes = restore_end.out;
    {
        auto at_end = [&](routine r) { return context{t, marks, nullptr, sinks[r], keep}; };
        context l = at_end(line_ends);
        check_line_ends(l, &ends);
        context za = at_end(zero_apply);
        check_zero_bytes(za, zero, apply_end.p, patch_mode::apply);
        context zr = at_end(zero_restore);
        check_zero_bytes(zr, zero, restore_end.p, patch_mode::restore);
        context b = at_end(bom);
        check_byte_order_mark(b);
    }
    if (sweep.out_of_order) {
        /* The lines again, all of them, sorted by their first bytes. */
        std::vector<overlap_line> all;
        scan_cursor unused;
        walk_pieces(t, piece, false, nullptr, &unused, &unused, 1, [&](const struct piece &p, int) {
            context c{t, marks, &p.lines, sinks[overlaps], keep};
            overlap_lines(c, p.apply, p.restore, [&all](const overlap_line &line) { all.push_back(line); });
        });
        std::stable_sort(all.begin(), all.end(),
                         [](const overlap_line &x, const overlap_line &y) { return x.span.first < y.span.first; });
        overlap_sweep sorted;
        context c{t, marks, nullptr, sinks[overlaps], keep};
        for (const overlap_line &line : all)
            sorted.sweep(c, line);
    }

    for (const std::vector<routine> &pass : passes) {
        std::vector<std::size_t> kept(check_kind_count);
        for (routine r : pass) {
            finding_sink &k = sinks[r];
            for (std::size_t i = 0; i < k.found.size(); ++i) {
                if (k.limited[i]) {
                    const auto index = static_cast<std::size_t>(find_check(k.found[i].check) - check_kinds);
                    if (keep != 0 && kept[index] >= keep) {
                        ++result.unkept[index];
                        continue;
                    }
                    ++kept[index];
                }
                result.findings.push_back(std::move(k.found[i]));
            }
            for (int i = 0; i < check_kind_count; ++i)
                result.unkept[i] += k.unkept[i];
            k = finding_sink();
        }
    }

    /* UTF-16 text is said to be so, alone: each of its zero bytes would
    ** otherwise be a finding of its own. */
    if (utf16_text(t)) {
        const check_kind *kind = find_check("utf-16");
        result.findings = {{0, kind->level, kind->name,
                            "the script is UTF-16 text: dravik reads it byte by byte, every other byte is a zero, "
                            "and nothing of it is read as written"}};
        std::fill(result.unkept.begin(), result.unkept.end(), 0);
        return;
    }

    /* What follows from an earlier finding on the same line is left out:
    ** a comment decoded as a patch line needs no findings about its
    ** fields; a line whose separator or blanks are wrong, or that has a
    ** tab between its fields, reads its digits out of step, and a missing
    ** second field or a field length behind a tab follows from the tab. */
    std::vector<diagnostic> &found = result.findings;
    std::vector<std::size_t> offsets;
    offsets.reserve(found.size());
    for (const diagnostic &d : found)
        offsets.push_back(d.offset);
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    const std::vector<std::size_t> offset_lines = lines_at(marks, offsets);
    auto line_of_finding = [&](const diagnostic &d) {
        return offset_lines[static_cast<std::size_t>(std::lower_bound(offsets.begin(), offsets.end(), d.offset) -
                                                     offsets.begin())];
    };
    std::vector<std::size_t> decoded;
    std::vector<std::size_t> out_of_step;
    std::vector<std::size_t> tabbed;
    for (const diagnostic &d : found) {
        std::size_t line = line_of_finding(d);
        if (d.check == "comment-decoded")
            decoded.push_back(line);
        if (d.check == "separator" || d.check == "no-fields" || d.check == "blanks" || d.check == "tab")
            out_of_step.push_back(line);
        if (d.check == "tab")
            tabbed.push_back(line);
    }
    for (std::vector<std::size_t> *lines : {&decoded, &out_of_step, &tabbed})
        std::sort(lines->begin(), lines->end());
    auto on = [&](const std::vector<std::size_t> &lines, const diagnostic &d) {
        return std::binary_search(lines.begin(), lines.end(), line_of_finding(d));
    };
    auto follows = [&](const diagnostic &d) {
        const std::string &k = d.check;
        bool digits = k == "odd-digits" || k == "non-digit" || k == "lower-case-digit";
        bool fields = digits || k == "separator" || k == "no-fields" || k == "blanks" || k == "tab" ||
                      k == "one-field" || k == "ignored-field" || k == "length-mismatch" || k == "spaced-bytes" ||
                      k == "third-field" || k == "not-address";
        return (fields && on(decoded, d)) || (digits && on(out_of_step, d)) ||
               ((k == "one-field" || k == "length-mismatch") && on(tabbed, d));
    };
    found.erase(std::remove_if(found.begin(), found.end(), follows), found.end());
    /* One finding at most: nothing to bound. */
    check_no_bytes(&found, result.apply_bytes, result.restore_bytes);
    /* Of the same finding in both walks, the apply walk's is kept; of two
    ** findings of one check at one place, the graver one (a zero byte that
    ** one walk passes over and the other stops on). */
    std::stable_sort(found.begin(), found.end(), [](const diagnostic &a, const diagnostic &b) {
        if (a.offset != b.offset)
            return a.offset < b.offset;
        return a.check != b.check ? a.check < b.check : a.level < b.level;
    });
    found.erase(std::unique(found.begin(), found.end(),
                            [](const diagnostic &a, const diagnostic &b) {
                                return a.offset == b.offset && a.check == b.check;
                            }),
                found.end());
    silence_findings(&result, directives, apply_end.p, keep);
    /* No bytes is told only where no error tells why: one that a disable
    ** comment silences tells nothing, so it is judged after them. */
    auto other_error = [](const diagnostic &d) { return d.level == severity::error && d.check != "no-bytes"; };
    if (std::any_of(found.begin(), found.end(), other_error))
        found.erase(std::remove_if(found.begin(), found.end(),
                                   [](const diagnostic &d) { return d.check == "no-bytes"; }),
                    found.end());
}

} // namespace

