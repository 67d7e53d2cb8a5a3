/*
** The reference scanner's record of its steps: for scripts that show each
** role and the interactions that matter (a pragma lost after a comment or
** another pragma, a block comment, a lone slash, an odd digit count, a
** text that ends inside a location, bare LF line ends), the steps of both
** modes written out as text.  Its bytes are checked against the format's
** cases, with the kernels', in convert_test.cpp.
*/
#include <cstdio>
#include <string>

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

} // namespace
