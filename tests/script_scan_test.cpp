/*
** The reference scanner's record of its steps: for scripts that show each
** role and the interactions that matter (a pragma lost after a comment or
** another pragma, a block comment, a lone slash, an odd digit count, a
** text that ends inside a location, bare LF line ends), the steps of both
** modes written out as text.  Its bytes are checked against the format's
** cases, with the kernels', in convert_test.cpp.
*/
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "script_scan.h"

namespace {

/* "comment 0-5; patch 5 colon 35 old 37-41 field 42-44 out 0 rest 44 end 44" */
std::string describe(const script_scan &scan)
{
    std::string text;
    char step[160];
    for (const scan_step &s : scan.steps) {
        switch (s.role) {
        case scan_role::comment:
            std::snprintf(step, sizeof step, "comment %u-%u", s.start, s.end);
            break;
        case scan_role::pragma:
            std::snprintf(step, sizeof step, "pragma %d %u-%u flag %d", s.pragma, s.start, s.end, s.flag ? 1 : 0);
            break;
        case scan_role::block_comment:
            std::snprintf(step, sizeof step, "block %u-%u", s.start, s.end);
            break;
        case scan_role::slash:
            std::snprintf(step, sizeof step, "slash %u-%u", s.start, s.end);
            break;
        case scan_role::patch:
            if (s.old_to != 0)
                std::snprintf(step, sizeof step, "patch %u colon %u old %u-%u field %u-%u out %u rest %u end %u",
                              s.start, s.colon, s.old_from, s.old_to, s.field_from, s.field_to, s.out_from, s.rest_to,
                              s.end);
            else
                std::snprintf(step, sizeof step, "patch %u colon %u field %u-%u out %u rest %u end %u", s.start,
                              s.colon, s.field_from, s.field_to, s.out_from, s.rest_to, s.end);
            break;
        }
        if (!text.empty())
            text += "; ";
        text += step;
    }
    return text;
}

struct scan_case {
    const char *name;
    std::string script;
    const char *apply;
    const char *restore;
};

const scan_case scan_cases[] = {
    {"a plain patch line", "00001000: 0102 0304\r\n", "patch 0 colon 8 old 10-14 field 15-19 out 0 rest 19 end 21",
     "patch 0 colon 8 field 10-14 out 0 rest 19 end 21"},
    {"a pragma after a comment is lost to the colon search", "; c\r\n#pragma enable old_equal_ff\r\nx: 0102\r\n",
     "comment 0-5; patch 5 colon 35 old 37-41 field 42-44 out 0 rest 44 end 44",
     "comment 0-5; patch 5 colon 35 field 37-41 out 0 rest 41 end 43"},
    {"an obeyed pragma", "#pragma enable old_equal_ff\r\nx: 0102\r\n",
     "pragma 1 0-29 flag 1; patch 29 colon 30 field 32-36 out 0 rest 36 end 38",
     "pragma 1 0-29 flag 1; patch 29 colon 30 field 32-36 out 0 rest 36 end 38"},
    {"a pragma after an unknown one is lost", "#Pragma x\r\n#pragma disable warn_no_old\r\nx: 01 02\r\n",
     "pragma -1 0-11 flag 0; patch 11 colon 41 old 43-45 field 46-48 out 0 rest 48 end 50",
     "pragma -1 0-11 flag 0; patch 11 colon 41 field 43-45 out 0 rest 48 end 50"},
    {"text after a block comment's close", "/* c */ x: 0A0B 0C0D\r\n",
     "block 0-5; patch 5 colon 9 old 11-15 field 16-20 out 0 rest 20 end 22",
     "block 0-5; patch 5 colon 9 field 11-15 out 0 rest 20 end 22"},
    {"a block comment never closed", "/* open\r\nx: 01 02\r\n", "block 0-19", "block 0-19"},
    {"a slash with no star", "/x: 01 02\r\n", "slash 0-1; patch 1 colon 2 old 4-6 field 7-9 out 0 rest 9 end 11",
     "slash 0-1; patch 1 colon 2 field 4-6 out 0 rest 9 end 11"},
    {"an odd digit count in the old field", "x: 010 0304\r\ny: 0506 0708\r\n",
     "patch 0 colon 1 old 3-6 field 7-11 out 0 rest 11 end 13; "
     "patch 13 colon 14 old 16-20 field 21-25 out 2 rest 25 end 27",
     "patch 0 colon 1 field 3-11 out 0 rest 11 end 13; patch 13 colon 14 field 16-20 out 4 rest 25 end 27"},
    {"a text that ends inside its location", "0000", "patch 0 colon 4 old 6-6 field 7-7 out 0 rest 7 end 7",
     "patch 0 colon 4 field 6-6 out 0 rest 6 end 6"},
    {"bare LF line ends run the lines together", "x: 0102 0304\ny: 0506 0708\n",
     "patch 0 colon 1 old 3-7 field 8-20 out 0 rest 26 end 26", "patch 0 colon 1 field 3-7 out 0 rest 26 end 26"},
    {"an empty script", "", "", ""},
};

TEST(scan_script, records_each_step)
{
    for (const scan_case &c : scan_cases) {
        SCOPED_TRACE(std::string(c.name) + ": \"" + c.script + "\"");
        EXPECT_EQ(describe(scan_script(c.script, patch_mode::apply)), c.apply);
        EXPECT_EQ(describe(scan_script(c.script, patch_mode::restore)), c.restore);
    }
}

/* Each patch step's bytes are the output between its out_from and the
** next one's, and together they are the output. */
TEST(scan_script, the_steps_bytes_make_the_output)
{
    const std::string script = "#pragma disable warn_no_old\r\nx: 0102\r\n#pragma enable warn_no_old\r\ny: 01 0A0B\r\n";
    for (patch_mode mode : {patch_mode::apply, patch_mode::restore}) {
        script_scan scan = scan_script(script, mode);
        std::size_t counted = 0;
        for (const scan_step &s : scan.steps) {
            if (s.role != scan_role::patch)
                continue;
            EXPECT_EQ(s.out_from, counted);
            counted += (s.field_to - s.field_from) / 2;
        }
        EXPECT_EQ(counted, scan.bytes.size());
    }
    EXPECT_EQ(scan_script(script, patch_mode::apply).bytes, "\x01\x02\x0A\x0B");
    EXPECT_EQ(scan_script(script, patch_mode::restore).bytes, "\xFF\xFF\x01");
}

/* The whole walk a step at a time: each step and the cursor before it. */
struct walked {
    std::vector<scan_step> steps;
    std::vector<scan_cursor> before;
    scan_cursor end;
};

walked walk_whole(const std::string &t, patch_mode mode)
{
    walked w;
    scan_cursor c;
    scan_step s{};
    for (;;) {
        const scan_cursor pre = c;
        if (!scan_next(t.data(), t.size(), mode, &c, &s, nullptr))
            break;
        w.steps.push_back(s);
        w.before.push_back(pre);
    }
    w.end = c;
    return w;
}

bool same_step(scan_step a, const scan_step &b, std::uint64_t shift)
{
    if (a.role == scan_role::patch)
        a.out_from = static_cast<std::uint32_t>(a.out_from + shift);
    return a.role == b.role && a.pragma == b.pragma && a.flag == b.flag && a.start == b.start && a.end == b.end &&
           a.colon == b.colon && a.old_from == b.old_from && a.old_to == b.old_to && a.field_from == b.field_from &&
           a.field_to == b.field_to && a.out_from == b.out_from && a.rest_to == b.rest_to;
}

bool same_place(const scan_cursor &a, const scan_cursor &b)
{
    return a.p == b.p && a.line_start == b.line_start && a.flag == b.flag && a.ended == b.ended &&
           a.ends_after == b.ends_after;
}

const std::string ahead_scripts[] = {
    "x: 01\r\n#pragma enable old_equal_ff\r\ny: 0102\r\n/* a\r\n*/ z: 03 04\r\n; c\r\nw: 0A0B0 0C\r\nv: 01 02\r\n",
    "00001000: 0102 0304\r\n00001002: 0A0 0B\r\n00001004: 01 020\r\n00001006: 03 04\r\n#pragma disable old_equal_ff\r\n",
    std::string("a: 01 02\r\nb: 03\0 04\r\nc: 05 06\r\n", 29),
    "x: 01 02\ry: 03 04\r\r\nz: 0102 0304\n; w\r\n/x: 01 02\r\n",
};

/*
** A walk taken ahead from any offset, with either flag, meets the whole
** walk where both stand alike, and from there its steps are the whole
** walk's (their bytes shifted) and it ends where the whole walk does; cut
** short by a view, it takes a prefix of those steps and stops where the
** whole walk stood before the next (or before it found its end).
*/
TEST(scan_ahead, joins_the_whole_walk_where_they_meet)
{
    std::vector<std::string> scripts(std::begin(ahead_scripts), std::end(ahead_scripts));
    for (const scan_case &c : scan_cases)
        scripts.push_back(c.script);
    for (const std::string &t : scripts) {
        for (patch_mode mode : {patch_mode::apply, patch_mode::restore}) {
            const walked whole = walk_whole(t, mode);
            for (std::size_t from = 0; from <= t.size(); ++from) {
                for (bool flag : {false, true}) {
                    SCOPED_TRACE("\"" + t + "\" from " + std::to_string(from) + (flag ? " flag" : "") +
                                 (mode == patch_mode::apply ? " apply" : " restore"));
                    scan_cursor start;
                    start.p = from;
                    start.flag = flag;
                    std::vector<scan_step> ahead;
                    const scan_cursor end = scan_ahead(t.data(), t.size(), t.size(), mode, start, SIZE_MAX, &ahead);
                    scan_trail trail{start, 0};
                    std::size_t k = 0;
                    while (k < whole.steps.size() && !scan_meets(ahead, whole.before[k], &trail))
                        ++k;
                    if (k < whole.steps.size()) {
                        const std::uint64_t shift = whole.before[k].out - trail.at.out;
                        ASSERT_EQ(ahead.size() - trail.next, whole.steps.size() - k);
                        for (std::size_t j = trail.next; j < ahead.size(); ++j, ++k)
                            EXPECT_TRUE(same_step(ahead[j], whole.steps[k], shift)) << "step " << j;
                        EXPECT_TRUE(same_place(end, whole.end));
                        EXPECT_EQ(end.out + shift, whole.end.out);
                    }
                    for (std::size_t limit = from; limit < t.size(); ++limit) {
                        std::vector<scan_step> cut;
                        const scan_cursor stop = scan_ahead(t.data(), t.size(), limit, mode, start, SIZE_MAX, &cut);
                        ASSERT_LE(cut.size(), ahead.size());
                        for (std::size_t j = 0; j < cut.size(); ++j)
                            EXPECT_TRUE(same_step(cut[j], ahead[j], 0)) << "limit " << limit << " step " << j;
                        if (cut.size() < ahead.size())
                            EXPECT_EQ(stop.p, ahead[cut.size()].start) << "limit " << limit;
                        else /* before the end is found, or at it */
                            EXPECT_TRUE(stop.p == end.p && stop.flag == end.flag &&
                                        (end.ended || (!stop.ended && stop.line_start == end.line_start)))
                                << "limit " << limit;
                    }
                }
            }
        }
    }
}

/* A walk taken ahead stops before the first step at or past `to`. */
TEST(scan_ahead, stops_before_a_step_past_its_piece)
{
    const std::string t = "x: 01 02\r\ny: 03 04\r\nz: 05 06\r\n";
    std::vector<scan_step> steps;
    const scan_cursor end = scan_ahead(t.data(), t.size(), t.size(), patch_mode::apply, scan_cursor{}, 11, &steps);
    ASSERT_EQ(steps.size(), 2U);
    EXPECT_EQ(steps[1].start, 10U);
    EXPECT_EQ(end.p, 20U);
    EXPECT_TRUE(end.line_start);
    EXPECT_FALSE(end.ended);
    EXPECT_EQ(end.out, 2U);
}

} // namespace
