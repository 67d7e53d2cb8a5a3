/*
** The checks of dravik-check, each on a small script that shows it, and
** the interactions that matter: every finding as "line:column severity
** name", in the order of the text.  The wording is checked once, by the
** example's golden output (check_tool_test.cpp).
*/
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "check_listing.h"
#include "check_rules.h"
#include "side_work.h"
#include "support.h"

using namespace std::string_literals;

namespace {

// Runs the checks with check_script's default limit and piece size, then shortens each finding to
// its position, severity and check name. The message, extent, fix and related places are dropped
// here, so rewording a message does not disturb the table; in_full below is the form that compares
// them.
std::vector<std::string> findings(const std::string &script)
{
    // The result is kept in a local because the loop needs two parts of it: the findings, and the
    // line table that turns their offsets into lines and columns.
    checked_script checked = check_script(script);
    std::vector<std::string> found;
    // The order of the findings is passed on unchanged and nothing is sorted here, so a table row
    // also fixes the order in which they are reported.
    for (const diagnostic &d : checked.findings) {
        // Findings carry byte offsets; the table speaks of lines and columns that both count from
        // 1. In "00001000: 0102 aBAb" the address, colon and blank fill columns 1 to 10 and the
        // old field with its blank 11 to 15, so the 'a' is at 1:16 and the 'b' at 1:19.
        source_position at = position_of(checked.lines, d.offset);
        found.push_back(std::to_string(at.line) + ":" + std::to_string(at.column) + " " + severity_name(d.level) + " " +
                        d.check);
    }
    // A script with no findings gives an empty vector, which equals the {} of a table row.
    return found;
}

// One row of the table below. Several tests read the rows: for the expected findings, as raw
// material for longer scripts, and as the proof that each kind of check can be shown.
struct check_case {
    // Used only in the failure trace, so it may be reworded freely.
    const char *name;
    // A std::string and not a plain pointer, because some scripts hold zero bytes. Those rows need
    // the s suffix on their literal; without it the conversion would stop at the first zero and
    // the rest of the script would be lost.
    std::string script;
    // The complete list in order, each entry as findings() writes it. An empty list demands
    // silence: a note or a warning fails the row just as an error does.
    std::vector<std::string> found;
};

// Scripts end their lines in CR LF unless the line end is the point, since a bare LF or CR is
// itself a finding. A literal is split after an escape such as "\0" or "\xBF" when a digit
// follows, as the escape would otherwise take that digit in. The two overlap rows show how
// severity is chosen: bytes 1000 and 1001 become 03 04, and a second line at 1001 that writes 07
// there is an error, while one that writes 04 again is only a warning.
const check_case check_cases[] = {
    {"a script as it should be",
     "#pragma enable warn_no_old\r\n; XR-200, firmware 3.10\r\n/* a word */\r\n0012A4F0: 0A000000 3C000000\r\n"
     "0012A4F8: 06 0F ; text after the new field\r\n; a comment after a patch line: 01 02\r\n",
     {}},
    {"comment lines without a colon in a row", "; one\r\n; two\r\n; three\r\n00001000: 0102 0304\r\n", {}},
    {"lower-case digits", "00001000: 0102 aBAb\r\n", {"1:16 error lower-case-digit", "1:19 error lower-case-digit"}},
    {"a character that is no digit", "00001000: 0102 0G04\r\n", {"1:17 error non-digit"}},
    {"an odd digit count before a blank", "00001000: 010 0304\r\n", {"1:13 error odd-digits"}},
    {"an odd digit count at a CR", "00001000: 0102 030\r\n00001002: 0506 0708\r\n", {"1:18 error odd-digits"}},
    {"a pragma lost after a comment",
     "; header\r\n#pragma enable old_equal_ff\r\n00001000: 0304\r\n00001002: 0708\r\n",
     {"2:1 error lost-pragma", "3:11 error one-field"}},
    {"the second of two pragmas is lost", "#pragma disable warn_no_old\r\n#pragma enable warn_no_old\r\n00001000: 0304\r\n",
     {"2:1 error lost-pragma"}},
    {"an indented pragma is a patch line", " #pragma enable old_equal_ff\r\n00001000: 0102 0304\r\n",
     {"1:2 error lost-pragma"}},
    {"a comment decoded from its colon", "; first\r\n; see: 0A0B 0C0D\r\n00001000: 0102 0304\r\n",
     {"2:6 error comment-decoded"}},
    {"a line of two slashes is decoded from its colon", "// see: 0A0B 0C0D\r\n00001000: 0102 0304\r\n",
     {"1:7 error comment-decoded"}},
    {"a comment decoded after a block comment", "/* c */\r\n; x: 01 02\r\n", {"2:4 error comment-decoded"}},
    {"an indented comment is decoded from its colon", "  ; note: 0A0B 0C0D\r\n", {"1:9 error comment-decoded"}},
    {"a '#' line after a comment is decoded from its colon", "; first\r\n#see: 0A0B 0C0D\r\n00001000: 0102 0304\r\n",
     {"2:5 error comment-decoded"}},
    {"a comment whose ';' a lone CR takes is decoded from its colon", "00001000: 0102 0304\r;x: 0A0B 0C0D\r\n",
     {"1:20 error bare-cr", "2:3 error comment-decoded"}},
    {"text after a block comment's close is a patch line", "/* c */ x: 0A0B 0C0D\r\n00001000: 0102 0304\r\n",
     {"1:1 error not-address"}},
    {"a line with no colon is lost", "00001000 0102 0304\r\n00001004: 0506 0708\r\n", {"1:1 error lost-line"}},
    {"bare LF line ends, once with their count", "x: 0102 0304\ny: 0506 0708\nz: 0A0B 0C0D\n",
     {"1:1 error not-address", "1:13 error bare-lf"}},
    {"bare CR line ends, once with their count", "00001000: 0102 0304\r00001002: 0506 0708\r00001004: 01 02\r\n",
     {"1:20 error bare-cr"}},
    {"a digit as the separator", "00001000:0102 0304\r\n", {"1:10 error separator"}},
    {"a tab as the separator converts as meant", "00001000:\t0102 0304\r\n", {}},
    {"nothing after the colon", "00001000:\r\n00001002: 0506 0708\r\n", {"1:9 error no-fields"}},
    {"only a blank after the colon, the flag on", "#pragma enable old_equal_ff\r\n0001: \r\n",
     {"2:6 error no-fields"}},
    {"only a blank after the colon, the flag off", "0001: \r\n", {"1:6 error no-fields"}},
    {"a blank after the one field ends an empty new field", "00001000: 0304 \r\n", {"1:11 error one-field"}},
    {"two blanks after the colon", "00001000:  0102 0304\r\n", {"1:11 error blanks"}},
    {"two blanks between the fields", "00001000: 0102  0304\r\n00001002: 0506 0708\r\n", {"1:16 error blanks"}},
    {"a tab between the fields", "00001000: 0102\t0304\r\n", {"1:15 error tab"}},
    {"a tab before a comment after the new field", "0001: 03 04\t; note\r\n", {"1:12 error tab"}},
    {"one field with the flag off", "00001000: 0304\r\n00001002: 0506 0708\r\n", {"1:11 error one-field"}},
    {"two fields with the flag on", "#pragma enable old_equal_ff\r\n0001: 0102 0304\r\n", {"2:12 warning ignored-field"}},
    {"one field with the flag on", "#pragma enable old_equal_ff\r\n00001000: 0304\r\n00001002: 0708\r\n", {}},
    {"fields of different lengths", "0001: 01 0203\r\n", {"1:10 error length-mismatch"}},
    {"a block comment swallowing patch lines", "/* open\r\n00001000: 0102 0304\r\n", {"1:1 error unclosed-comment"}},
    {"a block comment swallowing comments", "/* open\r\n; nothing\r\n",
     {"1:1 error no-bytes", "1:1 warning unclosed-comment"}},
    {"a '#' line of no pragma", "#include x\r\n0001: 01 02\r\n", {"1:1 note unknown-pragma"}},
    {"a pragma in other letter case", "#Pragma enable old_equal_ff\r\n00001000: 0102 0304\r\n",
     {"1:1 warning misspelt-pragma"}},
    {"a pragma one letter short", "#pragma enable old_equal_f\r\n0001: 01 02\r\n", {"1:1 warning misspelt-pragma"}},
    {"a longer pragma text is obeyed", "#pragma disable warn_no_old_on_apply\r\n00001000: 0304\r\n", {}},
    {"a zero byte that ends the script", "0001: 01 02\r\n\0" "0002: 03 04\r\n"s, {"2:1 error zero-byte"}},
    {"a zero byte that the colon search stops on", "0000\0 0102 0304\r\n"s, {"1:5 warning zero-byte"}},
    {"zero bytes after the last line", "0001: 01 02\r\n\0\0"s, {}},
    {"a zero byte passed over, then one that ends the script",
     "0000\0 0102 0304\r\n0001: 01 02\r\n\0" "0002: 03 04\r\n"s, {"1:5 warning zero-byte", "3:1 error zero-byte"}},
    {"a zero byte that only the restore walk stops on", "x: 01\0 02\r\ny: 0506 0708\r\n"s,
     {"1:1 error not-address", "1:4 error one-field", "1:6 error zero-byte", "2:1 error not-address"}},
    {"overlapping lines, named both", "00001000: 0102 0304\r\n00001001: 0506 0708\r\n", {"2:9 error overlap"}},
    {"overlapping lines that agree byte for byte", "00001000: 0102 0304\r\n00001001: 02 04\r\n",
     {"2:9 warning overlap"}},
    {"overlap found by sorting, not by order", "0x20: 01 02\r\n0010: 0102 0304\r\n001F: 0102 0304\r\n",
     {"3:5 error overlap"}},
    {"an overlap at the last address of 64 bits", "FFFFFFFFFFFFFFFF: 01 02\r\nFFFFFFFFFFFFFFFF: 03 04\r\n",
     {"2:17 error overlap"}},
    {"bytes past the last address of 64 bits", "FFFFFFFFFFFFFFF8: 0102030405060708 0102030405060708\r\n"
     "FFFFFFFFFFFFFFF9: 0102030405060708 0102030405060708\r\n",
     {"2:1 error past-64-bits", "2:17 error overlap"}},
    {"bytes that end at the last address of 64 bits", " FFFFFFFFFFFFFFF8: 0102030405060708 0102030405060708\r\n", {}},
    {"a location is the text before the colon on its line, as the patcher reads it",
     "0: 01 02\r10: 03 04\r\n", {"1:9 error bare-cr"}},
    {"an empty script", "", {"1:1 error no-bytes"}},
    {"a script of comments alone", "; one\r\n; two\r\n", {"1:1 error no-bytes"}},
    {"bytes written as a hex dump shows them", "0000A4F0: 0A 00 00 00 3C 00 00 00\r\n",
     {"1:11 error spaced-bytes"}},
    {"hex dump bytes under the no-old-column flag",
     "#pragma enable old_equal_ff\r\n0000A4F0: 0A 00 00 00\r\n0000A4F8: 0B 0C\r\n",
     {"2:11 error spaced-bytes", "3:14 warning ignored-field"}},
    {"a third field after the new one", "0000A4F0: 0A 3C 1E\r\n0000A4F4: 0A 3C ; was 0A\r\n",
     {"1:17 error third-field"}},
    {"numbered listings and other locations that are no address",
     "1) 0000A4F0: 00 01\r\n     4  0000A4F2: 00 01\r\nA4F4h: 00 01\r\n  : 00 01\r\n",
     {"1:1 error not-address", "2:6 error not-address", "3:1 error not-address", "4:3 error not-address"}},
    {"a UTF-8 byte-order mark, said once", "\xEF\xBB\xBF" "0000A4F0: 00 01\r\n",
     {"1:1 error byte-order-mark"}},
    {"a UTF-8 byte-order mark before a comment", "\xEF\xBB\xBF; note\r\n0000A4F0: 00 01\r\n",
     {"1:1 error byte-order-mark"}},
    {"UTF-16 text with its byte-order mark, said once", "\xFF\xFE" "0\0" "0\0:\0 \0" "0\0" "1\0\r\0\n\0"s,
     {"1:1 error utf-16"}},
    {"UTF-16 text without a byte-order mark", "0\0" "0\0:\0 \0"s, {"1:1 error utf-16"}},
    {"a disable comment silences the next patch line alone",
     "00001000: 0102 0304\r\n; dravik-check disable=lower-case-digit\r\n00001002: 0a0b 0C0D\r\n"
     "00001004: 0a0b 0C0D\r\n",
     {"4:12 error lower-case-digit", "4:14 error lower-case-digit"}},
    {"two names, with a reason after them",
     "00001000: 0102 0304\r\n; dravik-check disable=lower-case-digit,non-digit old ROM\r\n00001002: 0a0G 0C0D\r\n",
     {}},
    {"a disable comment for the whole file",
     "; dravik-check disable-file=lower-case-digit,non-digit\r\n00001000: 0a0b 0C0D\r\n00001002: 0G04 0C0D\r\n", {}},
    {"a name that is no check", "; dravik-check disable-file=frobnicate\r\n00001000: 0102 0304\r\n",
     {"1:29 warning unused-disable"}},
    {"no name at all", "; dravik-check disable=\r\n00001000: 0102 0304\r\n", {"1:1 warning unused-disable"}},
    {"a name that silences nothing",
     "00001000: 0102 0304\r\n; dravik-check disable=tab,lower-case-digit\r\n00001002: 0506 0a08\r\n",
     {"2:24 warning unused-disable"}},
    {"nothing to silence for the whole file", "; dravik-check disable-file=bare-lf\r\n00001000: 0102 0304\r\n",
     {"1:29 warning unused-disable"}},
    {"no patch line after it", "00001000: 0102 0304\r\n; dravik-check disable=tab\r\n", {"2:24 warning unused-disable"}},
    {"a disable comment that the colon search passes over",
     "; header\r\n; dravik-check disable=lower-case-digit\r\n00001000: 0a02 0304\r\n",
     {"2:1 warning unused-disable", "3:12 error lower-case-digit"}},
    {"a disable comment inside a block comment",
     "/*\r\n; dravik-check disable-file=tab\r\n*/\r\n00001000: 0102\t0304\r\n",
     {"2:1 warning unused-disable", "4:15 error tab"}},
    {"an indented disable comment", "00001000: 0102 0304\r\n  ; dravik-check disable=tab\r\n00001002: 0506 0708\r\n",
     {"2:3 warning unused-disable"}},
    {"a disable comment decoded from a colon in its reason",
     "; one\r\n; dravik-check disable=tab see: 01 02\r\n00001000: 0102 0304\r\n",
     {"2:1 warning unused-disable", "2:31 error comment-decoded"}},
    {"unused-disable silenced for the file",
     "; dravik-check disable-file=unused-disable\r\n00001000: 0102 0304\r\n; dravik-check disable=tab\r\n"
     "00001002: 0506 0708\r\n",
     {}},
    {"an overlap silenced on the later line",
     "00001000: 0102 0304\r\n; dravik-check disable=overlap\r\n00001001: 0203 0405\r\n", {}},
    {"a silenced error that leaves the script without bytes",
     "; dravik-check disable-file=bare-lf\n00001000: 0102 0304\n", {"1:1 error no-bytes"}},
    {"no bytes, silenced", "; dravik-check disable-file=no-bytes\r\n; nothing here\r\n", {}},
    {"a disable comment after a patch line's fields",
     "00001000: 0a02 0304 ; dravik-check disable=lower-case-digit\r\n",
     {"1:12 error lower-case-digit", "1:21 warning unused-disable"}},
    {"a disable comment in a block comment that opens the line",
     "/* ; dravik-check disable=tab */\r\n00001000: 0102\t0304\r\n",
     {"1:4 warning unused-disable", "2:15 error tab"}},
    {"other words after dravik-check are no directive", "; dravik-check enable=tab\r\n00001000: 0102 0304\r\n", {}},
};

// Compares whole lists, so a missing, surplus or misplaced finding fails the row. The later tests
// that compare one run of check_script with another rely on this one to show that the findings
// themselves are right.
TEST(check_script, each_check_on_a_script_that_shows_it)
{
    // A failed expectation does not end the loop, so one run reports every row that is wrong.
    for (const check_case &c : check_cases) {
        // All rows share the one assertion below; the trace is what tells which script failed.
        SCOPED_TRACE(std::string(c.name) + ": \"" + c.script + "\"");
        EXPECT_EQ(findings(c.script), c.found);
    }
}

/* Every finding in full: its place, extent, severity, check and message,
** its fix and related places; and the disable comments' names. */
std::vector<std::string> in_full(const checked_script &checked)
{
    // Everything is flattened to text so that two results can be compared with one vector
    // comparison, and a difference is readable in the test's output.
    std::vector<std::string> found;
    for (const diagnostic &d : checked.findings) {
        source_position at = position_of(checked.lines, d.offset);
        // The raw offset stands beside the line and column on purpose: if two runs agree on the
        // offsets but build different line tables, the strings still differ.
        found.push_back(std::to_string(d.offset) + "+" + std::to_string(d.length) + " " + std::to_string(at.line) +
                        ":" + std::to_string(at.column) + " " + severity_name(d.level) + " " + d.check + ": " +
                        d.message);
        // A fix can be several edits. Each gets a line of its own in stored order, so a changed
        // order counts as a difference too.
        for (const fix_edit &e : d.fix)
            found.push_back("  fix " + std::to_string(e.offset) + "+" + std::to_string(e.length) + " '" +
                            printable(e.text) + "'");
        // The note is written only together with edits; a note on a finding that has no edits is
        // not compared.
        if (!d.fix.empty())
            found.push_back("  fix note " + d.fix_note);
        for (const related_place &r : d.related)
            found.push_back("  related " + std::to_string(r.offset) + " " + r.message);
    }
    // The used mark matters most when a script is cut into pieces: the disable comment and the
    // patch line it speaks for may lie in different pieces, and the mark must come out the same.
    for (const silence &s : checked.silences)
        found.push_back("silence " + std::to_string(s.from) + "-" + std::to_string(s.to) + " " +
                        std::to_string(s.name.from) + " " + std::to_string(s.check) + (s.file ? " file" : "") +
                        (s.used ? " used" : ""));
    // How many findings were left out because of the limit. Without these numbers two runs could
    // agree on the kept findings and still have counted the others differently.
    for (std::size_t n : checked.unkept)
        found.push_back(std::to_string(n));
    // The totals close the list, so they are compared even when there is no finding at all.
    found.push_back(std::to_string(checked.patch_lines) + " " + std::to_string(checked.apply_bytes) + " " +
                    std::to_string(checked.restore_bytes));
    return found;
}

/* A field's digits are taken sixteen at a time where the text holds them:
** a wrong byte at each place of fields of every length, with more text
** after it or none, is found where it stands. */
TEST(check_script, a_wrong_digit_at_any_place_of_a_field)
{
    // Ordinary patch lines put after the line under test, so that reading sixteen characters at
    // once from the field stays within the text.
    const std::string more = "00002000: 0A0B 0C0D\r\n";
    // Only even lengths, as an odd count would be a fault of its own. Going up to 40 covers fields
    // shorter than sixteen digits, exact multiples (16 and 32) and those with a remainder. The
    // lengths have 420 places in all, each tried with three tails.
    for (std::size_t length = 2; length <= 40; length += 2)
        for (std::size_t place = 0; place < length; ++place)
            for (const char *tail : {"", "\r\n", "x"}) {
                // 'A' is a valid digit, so the field is faultless until one place is overwritten.
                std::string field(length, 'A');
                // 'g' lies just past the last hex letter and is no digit in either case, so it
                // cannot be taken for a lower-case digit.
                field[place] = 'g';
                // The old field is all zeros and of equal length, which leaves the 'g' as the
                // first wrong byte of the line. With the empty tail the script ends right at the
                // field.
                std::string script = "00001000: " + std::string(length, '0') + " " + field + tail;
                // For the other tails, the line end and two copies of the extra line put more than
                // 40 bytes behind the field. The tail "x" touches the field, so a wrong character
                // also stands directly after its last digit.
                if (*tail != 0)
                    script.append("\r\n").append(more).append(more);
                SCOPED_TRACE(script);
                const std::vector<std::string> found = findings(script);
                // "00001000: " takes ten columns, then come the old field and one blank, so the
                // new field starts at column 12 + length. With length 2 and place 0 the line is
                // "00001000: 00 gA" and the 'g' is at column 14.
                const std::string want = "1:" + std::to_string(12 + length + place) + " error non-digit";
                // Looks for the one finding instead of comparing the list, because the
                // surroundings add their own: the tail "x" is no digit, and the two extra lines
                // have the same address and overlap.
                EXPECT_NE(std::find(found.begin(), found.end(), want), found.end());
            }
}

/* The walks are checked a piece of the text at a time, each piece to a
** line start: pieces of any size find the same, in the same order, with
** the same counts past the limit, on each script of the table, on all of
** them one after another (the pragmas of one change what the next
** means), and on lines out of the order of their addresses. */
TEST(check_script, pieces_of_any_size_find_the_same)
{
    std::string all;
    // The test for an empty list must come first, as found[0] does not exist for a row without
    // findings. Looking at the first entry is enough because the UTF-16 rows expect just that one
    // finding.
    for (const check_case &c : check_cases)
        if (c.found.empty() || c.found[0].find("utf-16") == std::string::npos)
            all += c.script;
    // The UTF-16 rows are left out of the joined text only; on their own they are tried like the
    // others.
    std::vector<std::string> scripts;
    for (const check_case &c : check_cases)
        scripts.push_back(c.script);
    scripts.push_back(all);
    scripts.push_back(all + all + all);
    // The third line covers 0F and 10 and so meets the first line, the fourth covers 01 and meets
    // the second. Both overlaps are between lines that are not neighbours, so small pieces put the
    // partners apart.
    scripts.push_back("00000010: 0102 0304\r\n00000000: 0506 0708\r\n0000000F: 0F0F 0F0F\r\n00000001: 05 06\r\n");
    // Mixes CR LF, a bare LF, a bare CR, an empty line and lines without a colon, so that pieces
    // meet line starts of different kinds.
    scripts.push_back("; a comment\r\nline 1\r\nline 2 AB\r\n\r\n0001: 01 02 03\n0002: 03\r0003: 0405 06\r\n");
    /* Disable comments: obeyed, unused, unknown names, and out of place
    ** (after a comment, indented, in a block comment, past a zero byte),
    ** with the line each speaks for in another piece. */
    scripts.push_back("; dravik-check disable=lower-case-digit,tab,nosuch\r\n0001: 0a 0b\r\n"
                      "; dravik-check disable=overlap\r\n; dravik-check disable=blanks\r\n0001: 01 02\r\n"
                      "  ; dravik-check disable=tab\r\n0002: 01\t02\r\n/* ; dravik-check disable=tab\r\n*/\r\n"
                      "; dravik-check disable-file=bare-lf why\r\n0003: 01 02\n0004: 01 02\r\n"
                      "; dravik-check disable=\r\n; dravik-check disable=third-field\r\n"s);
    // The zero byte stands directly before the last disable comment, so that comment lies past the
    // point where the script ends.
    scripts.push_back("; dravik-check disable-file=unused-disable,odd-digits\r\n0001: 012 02\r\n"
                      "0002: 03 04 05\r\n; dravik-check disable=third-field\r\n0003: 03 04 05\r\n\0"
                      "; dravik-check disable=tab\r\n"s);
    for (const std::string &script : scripts) {
        // Small limits, so that scripts with several findings exceed them and the counts of
        // findings left out are compared as well as the findings.
        for (std::size_t keep : {0, 1, 2, 5}) {
            // The reference uses the default piece size and the same limit as the runs compared
            // with it; it must be made anew for each limit, because the limit changes what is
            // kept.
            const std::vector<std::string> whole = in_full(check_script(script, keep));
            // Since a piece runs to a line start, the smallest sizes cut at nearly every line,
            // while 200 is longer than many of the table's scripts. The sizes between move the
            // cuts to other lines.
            for (std::size_t piece : {1, 2, 3, 5, 8, 13, 40, 200}) {
                SCOPED_TRACE("\"" + script + "\", keep " + std::to_string(keep) + ", pieces of " +
                             std::to_string(piece));
                EXPECT_EQ(in_full(check_script(script, keep, piece)), whole);
            }
        }
    }
}

/* A script large enough for its pieces to be walked and checked on
** threads of their own finds what it finds on one thread, in pieces of
** any size; its limit reached by some checks and not by others. */
TEST(check_script, threads_find_what_one_thread_finds)
{
    /* No zero byte, which would end the walks early. */
    std::string all;
    // This also drops the UTF-16 rows, which all contain zero bytes, so they need no test of their
    // own here.
    for (const check_case &c : check_cases)
        if (c.script.find('\0') == std::string::npos)
            all += c.script;
    // Grown in whole rounds until it reaches 3 MiB (3,145,728 bytes). Each round ends with address
    // 10 followed by address 0, so the addresses are out of order throughout the text.
    std::string big;
    while (big.size() < (std::size_t{3} << 20))
        big += all + "00000010: 0102 0304\r\n00000000: 0506 0708\r\n";
    // The switch outlives the call, so the order matters: off before the reference is made and on
    // again before the runs compared with it. Otherwise one thread would be compared with itself.
    // The test leaves threads allowed.
    allow_threads(false);
    // The limit of 300 must be the same in all three calls, as it decides which findings are kept
    // and which are merely counted.
    const std::vector<std::string> alone = in_full(check_script(big, 300));
    allow_threads(true);
    EXPECT_EQ(in_full(check_script(big, 300)), alone);
    // Pieces of 5000 bytes cut the 3 MiB into some 600 parts, so results from many pieces have to
    // be put together in the order of the text.
    EXPECT_EQ(in_full(check_script(big, 300, 5000)), alone);
}

/* An empty name between commas, or after a comma that a blank follows,
** is told as such: "disable=tab, bare-lf" names tab and an empty name,
** and its "bare-lf" is free text. */
TEST(check_script, an_empty_name_in_a_disable_comment_says_how_names_are_written)
{
    // The three places for an empty name: after a comma before a blank, between two commas, and
    // before the first name. The patch lines hold a lower-case digit, and in the second script a
    // 'G', so that the real names silence something; an unused one would add a second message and
    // spoil the comparison.
    const char *scripts[] = {
        "; dravik-check disable=lower-case-digit, tab\r\n00001000: 0a02 0304\r\n",
        "; dravik-check disable=lower-case-digit,,non-digit\r\n00001000: 0a02 0G04\r\n",
        "; dravik-check disable=,lower-case-digit\r\n00001000: 0a02 0304\r\n",
    };
    for (const char *script : scripts) {
        SCOPED_TRACE(script);
        std::vector<std::string> said;
        // Only this check's messages are gathered, so findings of other checks would not affect
        // the result.
        for (const diagnostic &d : check_script(script).findings)
            if (d.check == "unused-disable")
                said.push_back(d.message);
        // Exactly one message is expected for each script. In the first, the "tab" after the blank
        // must not be reported as an unused name, since it is free text.
        EXPECT_EQ(said, std::vector<std::string>{"an empty name: the names are separated by commas alone, with no "
                                                 "blank after a comma, and what follows a blank is free text"});
    }
}

/* The listing of a line whose colon search stops on a zero byte: the
** search steps over it as over a colon, and the line yields bytes. */
TEST(print_listing, a_colon_search_that_stops_on_a_zero_byte)
{
    const std::string script = "0000\0 0102 0304\r\n0001: 01 02\r\n\0" "0002: 03 04\r\n"s;
    test::temp_dir dir;
    // Binary mode keeps the line ends as print_listing writes them, so the comparison holds on
    // systems that translate text files.
    std::FILE *out = std::fopen(dir.path("listing").c_str(), "w+b");
    // An ASSERT, because going on with a null stream would crash the test program instead of
    // failing this test.
    ASSERT_NE(out, nullptr);
    print_listing(out, "z.vkp", check_script(script), {}, false);
    // Must come before the file is read back: until the stream is closed, the listing may still
    // sit in its buffer and the file look empty or cut short.
    std::fclose(out);
    EXPECT_EQ(test::read_file(dir.path("listing")),
              "z.vkp:\n"
              "     1  0000<00> 0102 0304\n        patch line\n        apply   03 04\n        restore 01 02\n"
              "     2  0001: 01 02\n        patch line\n        apply   02\n        restore 01\n"
              "     3  <00>0002: 03 04\n        not read: after the zero byte that ends the script\n");
}

/* Every check named in the table of checks is one that -Wno-NAME may name,
** and the other way round. */
TEST(check_kinds, every_finding_has_a_known_name)
{
    // The first direction runs the checks and looks up what they really report, not what the table
    // expects.
    for (const check_case &c : check_cases) {
        for (const diagnostic &d : check_script(c.script).findings) {
            SCOPED_TRACE(d.check);
            // ASSERT ends the test at the first unknown name, before the second direction is
            // tried.
            ASSERT_NE(find_check(d.check), nullptr);
        }
    }
    // The second direction: a new entry in check_kinds fails here until some row of the table
    // expects it.
    for (int i = 0; i < check_kind_count; ++i) {
        const std::string name = check_kinds[i].name;
        SCOPED_TRACE(name);
        if (name == "conflict")
            continue; /* a check of several scripts: check_together_test shows it */
        bool shown = false;
        // Searches the expected findings, which the first test holds equal to the real ones, so
        // the scripts need not be checked again.
        for (const check_case &c : check_cases)
            for (const std::string &f : c.found)
                shown = shown || f.substr(f.rfind(' ') + 1) == name;
        EXPECT_TRUE(shown) << "no script in the table shows the check";
    }
}

} // namespace
