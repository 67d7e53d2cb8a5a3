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
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "check_silence.h"
#include "check_spans.h"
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
bool line_range(const std::string &text, const scan_step &s, std::uint32_t name, patched_span *r)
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

std::vector<std::size_t> restore_partners(const script_scan &apply, const script_scan &restore)
{
    std::vector<std::size_t> partner(apply.steps.size(), SIZE_MAX);
    std::size_t j = 0;
    for (std::size_t i = 0; i < apply.steps.size(); ++i) {
        const scan_step &a = apply.steps[i];
        if (a.role != scan_role::patch)
            continue;
        while (j < restore.steps.size() &&
               (restore.steps[j].role != scan_role::patch || restore.steps[j].start < a.start ||
                (restore.steps[j].start == a.start && restore.steps[j].colon < a.colon)))
            ++j;
        if (j < restore.steps.size() && restore.steps[j].start == a.start && restore.steps[j].colon == a.colon)
            partner[i] = j;
    }
    return partner;
}

bool step_bytes(const script_scan &scan, const scan_step &s, std::uint64_t skip, std::uint64_t count,
                std::string *out)
{
    const std::uint64_t yielded = (s.field_to - s.field_from) / 2;
    if (skip > yielded || count > yielded - skip)
        return false;
    *out = scan.bytes.substr(s.out_from + skip, count);
    return true;
}

namespace {

/* What the checks share for one script; `near` is the line found last,
** since most questions are about the line just asked about or one soon
** after it. */
struct context {
    const std::string &text;
    const line_index &lines;
    std::vector<diagnostic> &found;
    std::vector<std::size_t> &kept; /* by check; its findings past `keep` are counted in unkept */
    std::vector<std::size_t> &unkept;
    std::size_t keep;
    std::size_t near = 1;
};

unsigned char byte_at(const std::string &text, std::size_t i)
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

/* The line (from 1) that holds `offset`: the last line asked about, or a
** line or two on, without a search; otherwise by bisection. */
std::size_t line_of(context &c, std::size_t offset)
{
    const std::vector<std::size_t> &starts = c.lines.starts;
    for (std::size_t line = c.near; line < c.near + 3 && line <= starts.size(); ++line) {
        if (offset >= starts[line - 1] && (line == starts.size() || offset < starts[line])) {
            c.near = line;
            return line;
        }
    }
    c.near = position_of(c.lines, offset).line;
    return c.near;
}
std::size_t line_begin(context &c, std::size_t line) { return c.lines.starts[line - 1]; }

/* The offset of the line end of `line` (its LF, its CR LF's CR, its lone
** CR), or the text's length for a last line without one. */
std::size_t line_end(context &c, std::size_t line)
{
    std::size_t from = 0;
    std::size_t to = 0;
    line_span(c.text, c.lines, line, &from, &to);
    return to;
}

std::size_t line_count(context &c) { return c.text.empty() ? 0 : c.lines.starts.size(); }

/* The text of [from, to), cut to `most` characters, for a message. */
std::string quoted(context &c, std::size_t from, std::size_t to, std::size_t most = 24)
{
    /* Every byte shows as one character or more: most + 1 of them tell
    ** whether the text must be cut. */
    to = std::min({to, c.text.size(), from + most + 1});
    std::string shown = printable(c.text.substr(from, to > from ? to - from : 0));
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
    if (c.keep != 0 && c.kept[index] >= c.keep) {
        ++c.unkept[index];
        return;
    }
    ++c.kept[index];
    c.found.push_back({offset, kind->level, check, std::move(message)});
    diagnostic &d = c.found.back();
    d.length = std::max<std::size_t>(how.length, 1);
    if (!how.fix.empty()) {
        d.fix = std::move(how.fix);
        d.fix_note = how.note.empty() ? kind->fix : std::move(how.note);
    }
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
    std::size_t from = at;
    while (from > 0 && blank(byte_at(c.text, from - 1)) && from > line_begin(c, line_of(c, at)))
        --from;
    const std::size_t to = skip_blanks(c, at, end);
    const unsigned char before = from > 0 ? byte_at(c.text, from - 1) : 0;
    if (from == line_begin(c, line_of(c, at)) || !(any_digit(before) || before == ':'))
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

void check_field(context &c, std::size_t from, std::size_t to)
{
    /* Most fields are whole pairs of upper-case digits on their line. */
    if (to <= c.text.size()) {
        bool clean = true;
        for (std::size_t i = from; i < to; ++i)
            clean &= upper_digit(static_cast<unsigned char>(c.text[i]));
        if (clean)
            return;
    }
    const std::size_t line = line_of(c, from);
    const std::size_t end = line_end(c, line);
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

void check_digits(context &c, const script_scan &scan, patch_mode mode)
{
    for (const scan_step &s : scan.steps)
        if (s.role == scan_role::patch && (mode == patch_mode::apply || !s.flag))
            check_field(c, s.field_from, s.field_to);
}

/* The step before `index` in a walk, or null. */
const scan_step *step_before(const script_scan &scan, std::size_t index)
{
    return index == 0 ? nullptr : &scan.steps[index - 1];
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
void check_search(context &c, const script_scan &scan, std::size_t index)
{
    const scan_step &s = scan.steps[index];
    const scan_step *before = step_before(scan, index);
    const std::size_t first_line = line_of(c, s.start);
    /* The search ends on a colon, on a zero byte in the text (which ends
    ** it as a colon would), or past the text's end. */
    const bool found = s.colon < c.text.size() && c.text[s.colon] == ':';
    const std::size_t colon_line = s.colon < c.text.size() ? line_of(c, s.colon) : line_count(c) + 1;

    for (std::size_t line = first_line; line < colon_line && line <= line_count(c); ++line) {
        std::size_t from = line == first_line ? s.start : line_begin(c, line);
        std::size_t to = line_end(c, line);
        std::size_t text_from = skip_blanks(c, from, to);
        if (text_from == to)
            continue;
        int pragma = pragma_at(c, text_from);
        if (pragma >= 0) {
            bool would = pragma_texts[pragma].old_column_missing;
            std::string why = text_from != line_begin(c, line) && (before == nullptr || before->end != from)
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
    const std::size_t line_from = line_begin(c, colon_line);
    const bool after_close = before != nullptr && before->role == scan_role::block_comment && before->end > line_from;
    const bool from_a_skip = before != nullptr && before->role != scan_role::patch && before->end == s.start;
    const bool two_slashes = byte_at(c.text, line_from) == '/' && byte_at(c.text, line_from + 1) == '/';
    const std::size_t lead = skip_blanks(c, line_from, line_end(c, colon_line));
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

void check_searches(context &c, const script_scan &scan)
{
    for (std::size_t i = 0; i < scan.steps.size(); ++i)
        if (scan.steps[i].role == scan_role::patch)
            check_search(c, scan, i);
}

/* Line ends: bare LFs and bare CRs, each reported once, at the first, with
** the number of lines that end so. */
void check_line_ends(context &c)
{
    /* Each line end is the byte or two before the next line's start, and
    ** the text's last bytes.  The cure is a CR before each bare LF and an
    ** LF after each bare CR: the line ends are counted first, so that the
    ** edits take no more room than they need. */
    std::size_t bare_lf = 0;
    std::size_t first_lf = 0;
    std::size_t bare_cr = 0;
    std::size_t first_cr = 0;
    cure lf_cure{1, {}, "end every line with CR LF: a CR before each LF alone"};
    cure cr_cure{1, {}, "end every line with CR LF: an LF after each CR alone"};
    auto line_end_at = [&](std::size_t next_start, bool counted) {
        std::size_t end = next_start - 1;
        if (c.text[end] == '\n' && (end == 0 || c.text[end - 1] != '\r')) {
            if (counted)
                lf_cure.fix.push_back({end, 0, "\r"});
            else if (bare_lf++ == 0)
                first_lf = end;
        } else if (c.text[end] == '\r' && next_start < c.text.size()) {
            if (counted)
                cr_cure.fix.push_back({next_start, 0, "\n"});
            else if (bare_cr++ == 0)
                first_cr = end;
        }
    };
    for (bool counted : {false, true}) {
        if (counted && bare_lf + bare_cr == 0)
            break;
        lf_cure.fix.reserve(bare_lf);
        cr_cure.fix.reserve(bare_cr);
        for (std::size_t i = 1; i < c.lines.starts.size(); ++i)
            line_end_at(c.lines.starts[i], counted);
        if (!c.text.empty())
            line_end_at(c.text.size(), counted);
    }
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
    std::string pairs = c.text.substr(field, 2);
    for (const word &w : more)
        pairs += c.text.substr(w.from, 2);
    std::string what = quoted(c, field, more.back().to, 48) + " looks like space-separated bytes: only " +
                       c.text.substr(field, 2) + " is read as the " + (flag ? "field" : "old field");
    if (!flag)
        what += " and " + c.text.substr(more[0].from, 2) + " as the new one";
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
void check_fields(context &c, const script_scan &apply)
{
    for (const scan_step &s : apply.steps) {
        if (s.role != scan_role::patch || s.colon >= c.text.size() || c.text[s.colon] != ':')
            continue;
        const std::size_t line = line_of(c, s.colon);
        const std::size_t end = line_end(c, line);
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
                                     (s.field_to > end + 2 && line < line_count(c) ? "line " + std::to_string(line + 1)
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
                                    (s.field_to > end + 2 && line < line_count(c) ? "line " + std::to_string(line + 1)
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
void check_old_fields(context &c, const script_scan &apply)
{
    if (c.text.find('\t') == std::string::npos)
        return;
    for (const scan_step &s : apply.steps) {
        if (s.role != scan_role::patch || s.old_to <= s.old_from)
            continue;
        std::size_t end = line_end(c, line_of(c, s.old_from));
        for (std::size_t i = s.old_from; i < s.old_to && i < end; ++i)
            if (c.text[i] == '\t') {
                report(c, i, "tab", tab_message, tab_cure(c, i, end));
                break;
            }
    }
}

/* A block comment that reaches the end of the script. */
void check_block_comments(context &c, const script_scan &scan)
{
    for (const scan_step &s : scan.steps) {
        if (s.role != scan_role::block_comment || s.end < c.text.size())
            continue;
        std::size_t from = line_of(c, s.start);
        std::size_t swallowed = 0;
        std::size_t patch_like = 0;
        for (std::size_t line = from + 1; line <= line_count(c); ++line) {
            ++swallowed;
            std::size_t b = line_begin(c, line);
            std::size_t e = line_end(c, line);
            /* The colon is looked for on the line alone: a search to the end
            ** of the script from every line would be quadratic. */
            const char *colon = e > b ? static_cast<const char *>(std::memchr(c.text.data() + b, ':', e - b)) : nullptr;
            if (colon != nullptr && holds_hex(c, static_cast<std::size_t>(colon - c.text.data()), e))
                ++patch_like;
        }
        std::string what = "this block comment is never closed: it swallows the rest of the script, " +
                           std::to_string(swallowed) + (swallowed == 1 ? " line" : " lines");
        if (patch_like != 0)
            what += ", " + std::to_string(patch_like) + (patch_like == 1 ? " of them a patch line" : " of them patch lines");
        c.found.push_back({s.start, patch_like != 0 ? severity::error : severity::warning, "unclosed-comment", what});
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
void check_pragmas(context &c, const script_scan &scan)
{
    for (const scan_step &s : scan.steps) {
        if (s.role != scan_role::pragma || s.pragma >= 0)
            continue;
        std::size_t line = line_of(c, s.start);
        std::string written = c.text.substr(s.start, line_end(c, line) - s.start);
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
                   quoted(c, s.start, line_end(c, line), 40) + " is none of the four pragmas: it is skipped like a "
                                                               "comment",
                   cure{written.size()});
        }
    }
}

/* Zero bytes: the one that ends the walk in `mode`, when text follows it,
** and the first one before it, which the walk passes over. */
void check_zero_bytes(context &c, const script_scan &scan, patch_mode mode)
{
    const std::size_t zero = c.text.find('\0');
    if (zero == std::string::npos)
        return;
    if (zero < scan.stop)
        c.found.push_back({zero, severity::warning, "zero-byte",
                           "a zero byte here is passed over like any other character (a colon search stops on it "
                           "as on a colon)"});
    const std::size_t stop = scan.stop;
    if (stop >= c.text.size() || c.text.find_first_not_of(std::string("\0 \t\r\n", 5), stop) == std::string::npos)
        return;
    const std::size_t line = line_of(c, stop);
    std::size_t unread = 0;
    for (std::size_t l = line + 1; l <= line_count(c); ++l)
        if (c.text.find_first_not_of(std::string("\0 \t", 3), line_begin(c, l)) < line_end(c, l))
            ++unread;
    std::string lost = stop == line_begin(c, line) ? "line " + std::to_string(line)
                                                   : "the rest of line " + std::to_string(line);
    if (unread != 0)
        lost += " and the " + (unread == 1 ? std::string("line after it") : std::to_string(unread) + " lines after it");
    report(c, stop, "zero-byte",
           std::string(mode == patch_mode::restore ? "in restore mode, " : "") + "a zero byte ends the script here: " +
               lost + (unread == 0 ? " is" : " are") + " not read");
}

/* The byte range of patch step `s`, as line_range gives it. */
bool range_of(context &c, const scan_step &s, std::uint32_t name, patched_span *r)
{
    return line_range(c.text, s, name, r);
}

/* Patch lines whose byte ranges overlap, each reported with the line that
** reaches furthest among those before it by address: an error where
** they patch other bytes there, old or new (dravik-patch cannot apply
** both), a warning where they agree byte for byte.  Should a range come
** out of order, the reports so far are dropped, and the sweep makes them
** again in order. */
void check_overlaps(context &c, const script_scan &apply, const script_scan &restore)
{
    const std::size_t found_before = c.found.size();
    const std::vector<scan_step> &steps = apply.steps;
    std::vector<std::size_t> partner;
    auto range = [&c, &steps](std::size_t n, patched_span *r) {
        return range_of(c, steps[n], static_cast<std::uint32_t>(n), r);
    };
    auto same_bytes = [&](const patched_span &x, const patched_span &y, std::uint64_t first, std::uint64_t count) {
        if (partner.empty())
            partner = restore_partners(apply, restore);
        std::string xb;
        std::string yb;
        if (!step_bytes(apply, steps[x.line], first - x.first, count, &xb) ||
            !step_bytes(apply, steps[y.line], first - y.first, count, &yb) || xb != yb)
            return false;
        std::size_t xr = partner[x.line];
        std::size_t yr = partner[y.line];
        return xr != SIZE_MAX && yr != SIZE_MAX &&
               step_bytes(restore, restore.steps[xr], first - x.first, count, &xb) &&
               step_bytes(restore, restore.steps[yr], first - y.first, count, &yb) && xb == yb;
    };
    auto meet = [&](const patched_span &r, const patched_span &furthest) {
        const std::uint64_t last = std::min(furthest.last, r.last);
        const std::uint64_t count = last - r.first + 1;
        const bool agree = count != 0 && same_bytes(r, furthest, r.first, count);
        const std::uint32_t here = std::max(steps[r.line].colon, steps[furthest.line].colon);
        const std::uint32_t there = std::min(steps[r.line].colon, steps[furthest.line].colon);
        std::string span = count == 0 ? "the bytes from " + address_text(r.first) : "the bytes " + range_text(r.first, count);
        diagnostic d{here, agree ? severity::warning : severity::error, "overlap",
                     span + " are patched by this line and by line " + std::to_string(line_of(c, there)) +
                         (agree ? " with the same bytes" : " with other bytes: dravik-patch cannot apply both")};
        d.related.push_back({there, "the other line that patches " + span});
        c.found.push_back(std::move(d));
        return true;
    };
    const std::vector<std::size_t> kept_before = c.kept;
    const std::vector<std::size_t> unkept_before = c.unkept;
    sweep_overlaps(steps.size(), range, meet, [&c, found_before, &kept_before, &unkept_before] {
        c.found.resize(found_before);
        c.kept = kept_before;
        c.unkept = unkept_before;
    });
}

/* Patch lines whose bytes run past the last 64-bit address: a location
** of n bytes above 2^64 - n has no room for them. */
void check_address_space(context &c, const script_scan &apply)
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

bool has_byte_order_mark(const std::string &text) { return text.compare(0, 3, "\xEF\xBB\xBF") == 0; }

/* Locations that are not hexadecimal addresses, on the patch lines that
** yield bytes in apply mode.  A location that is a hexadecimal number too
** large for 64 bits is left to its own check, and one that is an address
** but for a byte-order mark before it to that mark's. */
void check_locations(context &c, const script_scan &apply)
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
bool utf16_text(const std::string &t)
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

/* A script that yields no bytes in a mode, when no error found before
** says why. */
void check_no_bytes(context &c, const script_scan &apply, const script_scan &restore)
{
    bool explained = std::any_of(c.found.begin(), c.found.end(),
                                 [](const diagnostic &d) { return d.level == severity::error; });
    if (!explained && (apply.bytes.empty() || restore.bytes.empty()))
        report(c, 0, "no-bytes",
               std::string("no line of the script yields bytes in ") +
                   (apply.bytes.empty() ? restore.bytes.empty() ? "either mode" : "apply mode" : "restore mode") +
                   ": it converts to an empty output");
}

/* Run `first` here and `second` beside it when `beside` (before it, in
** turn, when no thread can be had), else after it; return when both are
** done. */
template <typename first_part, typename second_part> void both(bool beside, first_part &&first, second_part &&second)
{
    side_work other;
    if (beside)
        other.start(second);
    first();
    if (beside)
        other.wait();
    else
        second();
}

} // namespace

checked_script check_script(std::string text, std::size_t keep)
{
    checked_script result{std::move(text), {}, {}, {}, {}, std::vector<std::size_t>(check_kind_count)};
    /* Each pass its own counts, as its own findings. */
    std::vector<std::vector<std::size_t>> counts(8, std::vector<std::size_t>(check_kind_count));
    /* The two walks and the line index are independent, and so are the
    ** checks once they are made: on a script large enough to gain by it
    ** each runs on a thread of its own, the walks and the index first,
    ** then the checks in three groups.  Each group keeps its own findings,
    ** joined in one fixed order, so that the threads change nothing that
    ** is printed. */
    constexpr std::size_t worth_threads = std::size_t{1} << 20;
    const bool beside = result.text.size() >= worth_threads;
    const std::string &t = result.text;
    std::vector<diagnostic> line_ends;
    std::vector<diagnostic> digit_found;
    std::vector<diagnostic> field_found;
    std::vector<diagnostic> restore_found;
    both(
        beside, [&] { result.apply = scan_script(t, patch_mode::apply); },
        [&] {
            both(
                beside, [&] { result.restore = scan_script(t, patch_mode::restore); },
                [&] {
                    result.lines = index_lines(t);
                    context c{t, result.lines, line_ends, counts[0], counts[1], keep};
                    check_line_ends(c);
                });
        });
    both(
        beside,
        [&] {
            context c{t, result.lines, digit_found, counts[2], counts[3], keep};
            check_digits(c, result.apply, patch_mode::apply);
            check_old_fields(c, result.apply);
            check_searches(c, result.apply);
        },
        [&] {
            both(
                beside,
                [&] {
                    context c{t, result.lines, field_found, counts[4], counts[5], keep};
                    check_fields(c, result.apply);
                    check_block_comments(c, result.apply);
                    check_pragmas(c, result.apply);
                    check_zero_bytes(c, result.apply, patch_mode::apply);
                    check_overlaps(c, result.apply, result.restore);
                    check_locations(c, result.apply);
                    check_byte_order_mark(c);
                    check_address_space(c, result.apply);
                },
                [&] {
                    context c{t, result.lines, restore_found, counts[6], counts[7], keep};
                    check_digits(c, result.restore, patch_mode::restore);
                    check_searches(c, result.restore);
                    check_zero_bytes(c, result.restore, patch_mode::restore);
                });
        });
    for (const std::vector<diagnostic> *part : {&digit_found, &line_ends, &field_found, &restore_found})
        result.findings.insert(result.findings.end(), part->begin(), part->end());
    for (std::size_t pass = 1; pass < counts.size(); pass += 2)
        for (int i = 0; i < check_kind_count; ++i)
            result.unkept[i] += counts[pass][i];

    /* UTF-16 text is said to be so, alone: each of its zero bytes would
    ** otherwise be a finding of its own. */
    if (utf16_text(t)) {
        const check_kind *kind = find_check("utf-16");
        result.findings = {{0, kind->level, kind->name,
                            "the script is UTF-16 text: dravik reads it byte by byte, every other byte is a zero, "
                            "and nothing of it is read as written"}};
        std::fill(result.unkept.begin(), result.unkept.end(), 0);
        return result;
    }

    /* What follows from an earlier finding on the same line is left out:
    ** a comment decoded as a patch line needs no findings about its
    ** fields; a line whose separator or blanks are wrong, or that has a
    ** tab between its fields, reads its digits out of step, and a missing
    ** second field or a field length behind a tab follows from the tab. */
    std::vector<diagnostic> &found = result.findings;
    std::vector<std::size_t> decoded;
    std::vector<std::size_t> out_of_step;
    std::vector<std::size_t> tabbed;
    for (const diagnostic &d : found) {
        std::size_t line = position_of(result.lines, d.offset).line;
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
        return std::binary_search(lines.begin(), lines.end(), position_of(result.lines, d.offset).line);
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
    {
        /* One finding at most: nothing to bound. */
        std::vector<std::size_t> kept(check_kind_count);
        context c{t, result.lines, found, kept, result.unkept, 0};
        check_no_bytes(c, result.apply, result.restore);
    }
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
    silence_findings(&result, keep);
    return result;
}
