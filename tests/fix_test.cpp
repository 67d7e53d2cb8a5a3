/*
** The fixer's rounds over scripts with each mechanical mistake: the exact
** text after the fixes, the bytes dravik makes of it (those the writer
** meant), no finding left that has a fix or that was fixed, and a second
** fixing that changes nothing; the checks turned off left alone; the
** fix-it line as it is shown; the unified diff of a fixing, exactly.
*/
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "check_fix.h"
#include "check_rules.h"
#include "convert.h"
#include "diagnostics.h"
#include "support.h"

namespace {

/* What dravik makes of `text` in `mode`, in hexadecimal. */
std::string converted(const std::string &text, patch_mode mode)
{
    std::string block = text + std::string(4, '\0');
    std::size_t count = convert_patch_script(&block[0], mode);
    std::string hex;
    char pair[3];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned char>(block[i]));
        hex += pair;
    }
    return hex;
}

struct fix_case {
    const char *name;
    std::string script;
    std::string fixed;   /* the text after the fixes, exactly */
    const char *apply;   /* what dravik makes of it, the bytes the writer meant */
    const char *restore;
    const char *summary; /* fix_summary */
};

const fix_case fix_cases[] = {
    {"lower-case digits", "00001000: 0a0b 0c0d\r\n", "00001000: 0A0B 0C0D\r\n", "0C0D", "0A0B",
     "fixed 4 findings (lower-case-digit x4)"},
    {"bare LF line ends", "00001000: 0102 0304\n00001002: 0506 0708\n", "00001000: 0102 0304\r\n00001002: 0506 0708\r\n",
     "03040708", "01020506", "fixed 1 finding (bare-lf x1)"},
    {"bare CR line ends", "00001000: 0102 0304\r; a comment\r00001002: 0506 0708\r\n",
     "00001000: 0102 0304\r\n; a comment\r\n00001002: 0506 0708\r\n", "03040708", "01020506",
     "fixed 1 finding (bare-cr x1)"},
    {"bare CR line ends, the last one too", "00001000: 0102 0304\r00001002: 0506 0708\r",
     "00001000: 0102 0304\r\n00001002: 0506 0708\r\n", "03040708", "01020506", "fixed 1 finding (bare-cr x1)"},
    {"bare LF line ends, the last one a CR", "00001000: 0102 0304\n00001002: 0506 0708\r",
     "00001000: 0102 0304\r\n00001002: 0506 0708\r\n", "03040708", "01020506", "fixed 1 finding (bare-lf x1)"},
    {"every kind of line end", "00001000: 0102 0304\r\n00001002: 0506 0708\n00001004: 090A 0B0C\r00001006: 0D0E 0F10",
     "00001000: 0102 0304\r\n00001002: 0506 0708\r\n00001004: 090A 0B0C\r\n00001006: 0D0E 0F10", "030407080B0C0F10",
     "01020506090A0D0E", "fixed 2 findings (bare-lf x1, bare-cr x1)"},
    {"a byte-order mark", "\xEF\xBB\xBF; a comment\r\n00001000: 0102 0304\r\n", "; a comment\r\n00001000: 0102 0304\r\n",
     "0304", "0102", "fixed 1 finding (byte-order-mark x1)"},
    {"0x before the fields", "00001000: 0x0102 0X0304\r\n", "00001000: 0102 0304\r\n", "0304", "0102",
     "fixed 2 findings (non-digit x2)"},
    {"space-separated bytes", "00001000: 01 02 03 04\r\n", "00001000: 0102 0304\r\n", "0304", "0102",
     "fixed 1 finding (spaced-bytes x1)"},
    {"space-separated bytes, flag on", "#pragma enable old_equal_ff\r\n00001000: 01 02 03 ; three\r\n",
     "#pragma enable old_equal_ff\r\n00001000: 010203 ; three\r\n", "010203", "FFFFFF",
     "fixed 1 finding (spaced-bytes x1)"},
    {"a tab between the fields", "00001000: 0102\t0304\r\n", "00001000: 0102 0304\r\n", "0304", "0102",
     "fixed 1 finding (tab x1)"},
    {"tabs and blanks between the fields", "00001000: 0102\t \t0304\r\n", "00001000: 0102 0304\r\n", "0304", "0102",
     "fixed 1 finding (tab x1)"},
    {"a tab that ends the line", "00001000: 0102 0304\t\r\n00001002: 0506 0708\r\n",
     "00001000: 0102 0304\r\n00001002: 0506 0708\r\n", "03040708", "01020506", "fixed 1 finding (tab x1)"},
    {"a tab between blanks", "00001000: 0102 \t 0304\r\n", "00001000: 0102 0304\r\n", "0304", "0102",
     "fixed 1 finding (tab x1)"},
    {"two blanks after the colon", "00001000:  0102 0304\r\n", "00001000: 0102 0304\r\n", "0304", "0102",
     "fixed 1 finding (blanks x1)"},
    {"blanks between the fields", "00001000: 0102   0304\r\n", "00001000: 0102 0304\r\n", "0304", "0102",
     "fixed 1 finding (blanks x1)"},
    {"no separator", "00001000:0102 0304\r\n", "00001000: 0102 0304\r\n", "0304", "0102",
     "fixed 1 finding (separator x1)"},
    {"a numbered listing", "1) 00001000: 0102 0304\r\n2. 00001002: 0506 0708\r\n",
     "00001000: 0102 0304\r\n00001002: 0506 0708\r\n", "03040708", "01020506", "fixed 2 findings (not-address x2)"},
    /* The tab's fix lays bare the digits that it put out of step, and the
    ** bare LF's those of the line that it ran into. */
    {"mistakes hidden by others", "00001000: 0a02\t0304\n00001002: 05 06 07 0f\n",
     "00001000: 0A02 0304\r\n00001002: 0506 070F\r\n", "0304070F", "0A020506", nullptr},
};

TEST(fix_script, each_mechanical_mistake_fixed_to_what_the_writer_meant)
{
    for (const fix_case &c : fix_cases) {
        SCOPED_TRACE(c.name);
        fixed_script f = fix_script(c.script, {});
        EXPECT_EQ(f.text, c.fixed);
        EXPECT_TRUE(f.settled);
        if (c.summary != nullptr) {
            EXPECT_EQ(fix_summary(f), c.summary);
        }
        EXPECT_EQ(converted(f.text, patch_mode::apply), c.apply);
        EXPECT_EQ(converted(f.text, patch_mode::restore), c.restore);

        /* Nothing fixed comes back, and nothing with a fix is left. */
        checked_script after = check_script(f.text);
        for (const diagnostic &d : after.findings) {
            EXPECT_TRUE(d.fix.empty()) << d.check << ": " << d.message;
            EXPECT_EQ(f.fixed[static_cast<std::size_t>(find_check(d.check) - check_kinds)], 0u) << d.check;
        }
        fixed_script again = fix_script(f.text, {});
        EXPECT_EQ(again.text, f.text);
        EXPECT_EQ(again.count, 0u);
    }
}

/* The cure of lines ended by LF alone is an edit at each: a check that
** keeps few findings keeps it only for a bounded number of line ends (the
** finding is told without a fix past that), while the fixer, which keeps
** many, mends them all. */
TEST(fix_script, line_ends_past_what_a_bounded_check_keeps)
{
    std::string script;
    for (int i = 0; i < 200; ++i)
        script += "00001000: 01 02\n";
    const auto bare_lf = [](const checked_script &c) {
        for (const diagnostic &d : c.findings)
            if (d.check == "bare-lf")
                return d;
        return diagnostic{0, severity::note, "", ""};
    };
    EXPECT_EQ(bare_lf(check_script(script)).fix.size(), 200u);
    EXPECT_EQ(bare_lf(check_script(script, 4)).fix.size(), 200u);
    const diagnostic few = bare_lf(check_script(script, 2));
    EXPECT_EQ(few.check, "bare-lf");
    EXPECT_TRUE(few.fix.empty());
    fixed_script f = fix_script(script, {});
    std::string meant;
    for (int i = 0; i < 200; ++i)
        meant += "00001000: 01 02\r\n";
    EXPECT_EQ(f.text, meant);
    EXPECT_TRUE(f.settled);
}

TEST(fix_script, a_judgement_is_not_fixed)
{
    const char *scripts[] = {
        "00001000: 0102 030\r\n",             /* odd digits */
        "00001000: 0102 030405\r\n",          /* a length mismatch */
        "00001000: 0102 0304 0506\r\n",       /* a third field */
        "00001000: 01 02 03\r\n",             /* pairs that do not split evenly */
        "00001000: 0x010 0304\r\n",           /* a 0x before an odd field */
        "00001000: 0G02 0304\r\n",            /* a non-digit */
        "00001000:-0102 0304\r\n",            /* a separator that is no digit */
        "00001000:  \r\n",                    /* blanks and nothing after them */
        "00001000: 0102 0304\r\n00001001: 0506 0708\r\n", /* an overlap */
        "; one\r\n#pragma enable old_equal_ff\r\n00001000: 0304\r\n", /* a lost pragma */
    };
    for (const char *script : scripts) {
        SCOPED_TRACE(script);
        fixed_script f = fix_script(script, {});
        EXPECT_EQ(f.text, script);
        EXPECT_EQ(f.count, 0u);
        EXPECT_EQ(fix_summary(f), "fixed 0 findings");
        EXPECT_TRUE(f.settled);
        EXPECT_EQ(unified_diff("a.vkp", script, f), "");
    }
}

TEST(fix_script, a_check_turned_off_is_not_fixed)
{
    check_options o;
    std::string error;
    ASSERT_TRUE(take_warning_option("no-lower-case-digit", &o, &error));
    ASSERT_TRUE(take_warning_option("error", &o, &error));
    fixed_script f = fix_script("00001000: 0a02 0304\n", o);
    EXPECT_EQ(f.text, "00001000: 0a02 0304\r\n");
    EXPECT_EQ(fix_summary(f), "fixed 1 finding (bare-lf x1)");
}

/* Every finding of thousands is fixed, whatever limit the checks' run
** keeps to: the fixer keeps them all. */
TEST(fix_script, no_fix_is_lost_to_a_limit)
{
    std::string script;
    std::string fixed;
    for (int i = 0; i < 3000; ++i) {
        script += "00001000: 0a0b 0c0d\n";
        fixed += "00001000: 0A0B 0C0D\r\n";
    }
    fixed_script f = fix_script(script, {});
    EXPECT_EQ(f.text, fixed);
    EXPECT_EQ(fix_summary(f), "fixed 12001 findings (lower-case-digit x12000, bare-lf x1)");
}

/* Fixed a few findings of a check at a time, a script comes out as when
** they are all fixed at once, even where the first batch holds none with
** a fix (non-digits that need a judgement before a 0x that does not). */
TEST(fix_script, a_batch_at_a_time_fixes_as_all_at_once)
{
    std::string script = "00001000: 0G02 0H04\n00001002: 0J02 0K04\n00001004: 0x0102 0x0304\n";
    for (int i = 0; i < 20; ++i)
        script += "00001006: 0a0b\t0c0d\n";
    const fixed_script whole = fix_script(script, {}, 0);
    for (std::size_t batch : {1, 2, 3, 7}) {
        SCOPED_TRACE(batch);
        fixed_script f = fix_script(script, {}, batch);
        EXPECT_EQ(f.text, whole.text);
        EXPECT_EQ(f.line_ends, whole.line_ends);
        EXPECT_EQ(f.fixed, whole.fixed);
        EXPECT_EQ(f.count, whole.count);
        EXPECT_TRUE(f.settled);
    }
    EXPECT_EQ(fix_summary(whole), "fixed 103 findings (lower-case-digit x80, non-digit x2, bare-lf x1, tab x20)");
}

TEST(apply_edits, edits_in_order_replace_insert_and_remove)
{
    EXPECT_EQ(apply_edits("abcdef", {{0, 1, "A"}, {2, 0, "-"}, {3, 2, ""}, {6, 0, "!"}}), "Ab-cf!");
    EXPECT_EQ(apply_edits("abc", {}), "abc");
    EXPECT_EQ(apply_edits("", {{0, 0, "x"}}), "x");
}

/* The fix-it line under the caret line: an edit's text at its column
** (after a tab kept as a tab, after a wide character two columns in),
** and the note where the text shows nothing. */
TEST(print_fix_it, the_text_at_its_column_or_the_note)
{
    const struct {
        const char *name;
        std::string text;
        std::size_t at;
        const char *shown; /* the fix-it line */
    } cases[] = {
        {"a lower-case digit", "00001000: 0a02 0304\r\n", 11, "           A\n"},
        {"after a tab", "\t1000: 0a02 0304\r\n", 8, "\t       A\n"},
        {"after a wide character", "\xE4\xB8\x80: 0a02 0304\r\n", 6, "     A\n"},
        {"a bare LF", "00001000: 0102 0304\n00001002: 0506 0708\n", 0, "fix-it: end every line with CR LF: a CR "
                                                                      "before each LF alone\n"},
        {"a byte-order mark", "\xEF\xBB\xBF" "00001000: 0102 0304\r\n", 0, "fix-it: remove the byte-order mark\n"},
        {"a missing separator", "00001000:0102 0304\r\n", 0, "fix-it: put one blank after the colon\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        checked_script s = check_script(c.text);
        const diagnostic *fixable = nullptr;
        for (const diagnostic &d : s.findings)
            if (!d.fix.empty() && (c.at == 0 || d.offset == c.at))
                fixable = &d;
        ASSERT_NE(fixable, nullptr);
        test::capture cap;
        print_fix_it(stdout, s.text, s.lines, *fixable, false);
        EXPECT_EQ(cap.finish().out, c.shown);
    }
    /* A finding without a fix has no fix-it line. */
    checked_script odd = check_script("00001000: 0102 030\r\n");
    ASSERT_FALSE(odd.findings.empty());
    test::capture cap;
    print_fix_it(stdout, odd.text, odd.lines, odd.findings[0], true);
    EXPECT_EQ(cap.finish().out, "");
}

/* The diff of a fixing, as diff -u gives it: hunks three lines around the
** changes, those seven lines apart or more apart kept apart, a line that
** a bare CR's fix cuts in three, and the last line without a line end. */
TEST(unified_diff, hunks_as_diff_gives_them)
{
    std::string script;
    for (int i = 1; i <= 20; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "%08X: 0102 0304\r\n", 0x1000 + 4 * i);
        script += line;
    }
    std::string before = script;
    before.replace(before.find("00001004: 0102"), 14, "00001004: 01a2"); /* line 1 */
    before.replace(before.find("00001020: 0102"), 14, "00001020: 010b"); /* line 8: in line 1's hunk */
    before.replace(before.find("00001040: 0102"), 14, "00001040: 0c02"); /* line 16: in a hunk of its own */
    before.replace(before.find("00001044: 0102 0304\r\n"), 21, "00001044: 0102 0304\r; x\r; y\r\n");
    before.replace(before.find("00001050: 0102 0304\r\n"), 21, "00001050: 0102 03e4");
    fixed_script f = fix_script(before, {});
    ASSERT_EQ(fix_summary(f), "fixed 5 findings (lower-case-digit x4, bare-cr x1)");
    EXPECT_EQ(unified_diff("x.vkp", before, f),
              "--- a/x.vkp\n"
              "+++ b/x.vkp\n"
              "@@ -1,11 +1,11 @@\n"
              "-00001004: 01a2 0304\r\n"
              "+00001004: 01A2 0304\r\n"
              " 00001008: 0102 0304\r\n"
              " 0000100C: 0102 0304\r\n"
              " 00001010: 0102 0304\r\n"
              " 00001014: 0102 0304\r\n"
              " 00001018: 0102 0304\r\n"
              " 0000101C: 0102 0304\r\n"
              "-00001020: 010b 0304\r\n"
              "+00001020: 010B 0304\r\n"
              " 00001024: 0102 0304\r\n"
              " 00001028: 0102 0304\r\n"
              " 0000102C: 0102 0304\r\n"
              "@@ -13,8 +13,10 @@\n"
              " 00001034: 0102 0304\r\n"
              " 00001038: 0102 0304\r\n"
              " 0000103C: 0102 0304\r\n"
              "-00001040: 0c02 0304\r\n"
              "-00001044: 0102 0304\r; x\r; y\r\n"
              "+00001040: 0C02 0304\r\n"
              "+00001044: 0102 0304\r\n"
              "+; x\r\n"
              "+; y\r\n"
              " 00001048: 0102 0304\r\n"
              " 0000104C: 0102 0304\r\n"
              "-00001050: 0102 03e4\n"
              "\\ No newline at end of file\n"
              "+00001050: 0102 03E4\n"
              "\\ No newline at end of file\n");
}

} // namespace
