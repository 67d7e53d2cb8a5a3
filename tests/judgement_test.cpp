/*
** One judgement for the three tools: small scripts of the kinds people
** write and download, each run through dravik (the bytes it converts to),
** dravik-check (its findings, by line, column, severity and name) and
** dravik-patch (its status and last message, patching and exporting).
** Whenever the checker finds an error in a script, the patcher writes
** nothing: the image stays byte for byte as it was, and no export is made.
*/
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"

using namespace std::string_literals;

namespace {

const std::string checker = DRAVIK_CHECK_BINARY;
const std::string patcher = DRAVIK_PATCH_BINARY;

/* The findings of dravik-check's JSON Lines as "line:column severity
** name", in order. */
std::vector<std::string> findings_of(const std::string &json_lines)
{
    auto field = [](const std::string &line, const std::string &key) {
        std::size_t at = line.find("\"" + key + "\":");
        if (at == std::string::npos)
            return std::string();
        at += key.size() + 3;
        if (line[at] == '"')
            return line.substr(at + 1, line.find('"', at + 1) - at - 1);
        return line.substr(at, line.find_first_of(",}", at) - at);
    };
    std::vector<std::string> found;
    std::size_t from = 0;
    for (std::size_t end; (end = json_lines.find('\n', from)) != std::string::npos; from = end + 1) {
        const std::string line = json_lines.substr(from, end - from);
        if (line.compare(0, 11, "{\"summary\":") == 0)
            continue;
        found.push_back(field(line, "line") + ":" + field(line, "column") + " " + field(line, "severity") + " " +
                        field(line, "name"));
    }
    return found;
}

/* The last line of `text`, without its newline. */
std::string last_line(std::string text)
{
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    std::size_t start = text.rfind('\n');
    return start == std::string::npos ? text : text.substr(start + 1);
}

struct judged_case {
    const char *name;
    std::string script;
    std::vector<std::string> found; /* dravik-check's findings */
    const char *converted;          /* dravik's apply output, as test::hex shows it */
    int status;                     /* dravik-patch's */
    std::string said;               /* dravik-patch's last message */
};

const std::string refused = "dravik-patch: the checks found 1 error in s.vkp: nothing written";

const std::vector<judged_case> &judged_cases()
{
    static const std::vector<judged_case> cases = {
        {"a script as it should be", "0000A4F0: 0000 0A0B\r\n", {}, "0A 0B", 0, "dravik-patch: wrote img.bin"},
        {"a lower-case digit", "0000A4F8: 00 0f\r\n", {"1:15 error lower-case-digit"}, "00", 1, refused},
        {"a letter O for a zero", "0000A4F8: 00 O1\r\n", {"1:14 error non-digit"}, "01", 1, refused},
        {"bytes separated by blanks", "0000A4F0: 0A 00 00 00 3C 00 00 00\r\n", {"1:11 error spaced-bytes"}, "00",
         1, refused},
        {"a third field", "0000A4F0: 00 3C 1E\r\n", {"1:17 error third-field"}, "3C", 1, refused},
        {"one line ended by an LF alone", "0000A4F0: 00 01\n", {"1:16 error bare-lf"}, "01 00", 1, refused},
        {"lines inside a block comment never closed", "/* notes\r\n0000A4F0: 00 01\r\n",
         {"1:1 error unclosed-comment"}, "none", 1, refused},
        {"a line without its colon", "0000A4F0 00 01\r\n", {"1:1 error lost-line"}, "none", 1, refused},
        {"a numbered listing", "1) 0000A4F0: 00 01\r\n", {"1:1 error not-address"}, "01", 1, refused},
        {"a numbered listing with its numbers right-aligned", "     4  0000A4F0: 00 01\r\n",
         {"1:6 error not-address"}, "01", 1, refused},
        {"a comment whose colon is read as a patch line's", "; one\r\n; two: 00 01\r\n0000A4F0: 00 01\r\n",
         {"2:6 error comment-decoded"}, "01 01", 1, refused},
        {"a UTF-8 byte-order mark", "\xEF\xBB\xBF" "0000A4F0: 00 01\r\n", {"1:1 error byte-order-mark"}, "01", 1,
         refused},
        {"UTF-16 text", "\xFF\xFE" "0\0" "0\0:\0 \0" "0\0" "1\0 \0" "0\0" "2\0\r\0\n\0"s, {"1:1 error utf-16"},
         "00", 1, refused},
        {"overlapping lines with other bytes", "0000A4F0: 0000 0102\r\n0000A4F1: 00 03\r\n",
         {"2:9 error overlap"}, "01 02 03", 1, refused},
        {"fields of different lengths", "0000A4F0: 00 0102\r\n", {"1:14 error length-mismatch"}, "01 02", 1,
         refused},
        {"an empty script", "", {"1:1 error no-bytes"}, "none", 1, refused},
        {"comments alone", "; nothing here\r\n", {"1:1 error no-bytes"}, "none", 1, refused},
        {"a warning alone is no refusal", "#Pragma enable old_equal_ff\r\n0000A4F0: 00 01\r\n",
         {"1:1 warning misspelt-pragma"}, "01", 0, "dravik-patch: wrote img.bin"},
        {"overlapping lines that agree", "0000A4F0: 0000 0102\r\n0000A4F1: 00 02\r\n", {"2:9 warning overlap"},
         "01 02 02", 0, "dravik-patch: wrote img.bin"},
        {"a line already applied", "0000A4F0: 00 00\r\n", {}, "00", 0, "dravik-patch: img.bin unchanged"},
        {"flash addresses without --base", "A000A4F0: 00 01\r\nA000A4F2: 00 01\r\n", {}, "01 01", 1,
         "dravik-patch: 2 lines failed: nothing written"},
    };
    return cases;
}

TEST(one_judgement, each_script_through_the_three_tools)
{
    const std::string image(0x10000, '\0');
    for (const judged_case &c : judged_cases()) {
        SCOPED_TRACE(c.name);
        test::temp_dir dir;
        test::write_file(dir.path("s.vkp"), c.script);
        test::write_file(dir.path("img.bin"), image);

        test::run_result converted = test::run_dravik({"s.vkp"}, dir.root);
        EXPECT_EQ(converted.status, 0);
        EXPECT_EQ(test::hex(test::read_file(dir.path("s.bin"))), c.converted);

        test::run_result checked = test::run(checker, {"--format=json", "-q", "s.vkp"}, dir.root);
        std::vector<std::string> found = findings_of(checked.out);
        EXPECT_EQ(found, c.found);
        bool error = false;
        for (const std::string &f : found)
            error = error || f.find(" error ") != std::string::npos;
        EXPECT_EQ(checked.status, error ? 1 : 0);

        test::run_result patched = test::run(patcher, {"img.bin", "s.vkp"}, dir.root);
        EXPECT_EQ(patched.status, c.status) << patched.err;
        EXPECT_EQ(last_line(patched.err), c.said);
        EXPECT_EQ(patched.out, "");
        test::run_result forced = test::run(patcher, {"--force", "-o", "forced.bin", "img.bin", "s.vkp"}, dir.root);
        test::run_result exported = test::run(patcher, {"--export", "ihex", "-o", "s.hex", "s.vkp"}, dir.root);
        if (error) {
            EXPECT_TRUE(test::read_file(dir.path("img.bin")) == image) << "the image was written";
            EXPECT_EQ(forced.status, 1);
            EXPECT_FALSE(test::exists(dir.path("forced.bin"))) << "--force wrote past an error";
            EXPECT_EQ(last_line(forced.err), refused);
            EXPECT_EQ(exported.status, 1);
            EXPECT_FALSE(test::exists(dir.path("s.hex"))) << "an export was written";
            EXPECT_EQ(last_line(exported.err), refused);
        }
    }
}

/* Flash addresses given without --base: every line lies past the image's
** end, and the run names the base that places the lowest at its start,
** which then patches it. */
TEST(one_judgement, flash_addresses_are_told_the_base)
{
    test::temp_dir dir;
    test::write_file(dir.path("s.vkp"), "A000A4F2: 00 01\r\nA000A4F0: 00 01\r\n");
    test::write_file(dir.path("img.bin"), std::string(16, '\0'));
    test::run_result r = test::run(patcher, {"--dry-run", "img.bin", "s.vkp"}, dir.root);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("dravik-patch: every line of s.vkp lies past the end of the image, the lowest at "
                         "0xA000A4F0: the locations look like flash addresses; --base 0xA000A4F0 would place the "
                         "lowest line at the image's start\n"),
              std::string::npos)
        << r.err;
    r = test::run(patcher, {"--base", "0xA000A4F0", "img.bin", "s.vkp"}, dir.root);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::hex(test::read_file(dir.path("img.bin"))), "01 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00");
}

/* -Werror makes a warning refuse the script; -Wno-NAME lets the patcher
** write what the check would refuse, and its failing lines name it. */
TEST(one_judgement, the_checks_options)
{
    test::temp_dir dir;
    test::write_file(dir.path("warned.vkp"), "#pragma enable old_equal_ff\r\n00000000: 01 02\r\n");
    test::write_file(dir.path("lower.vkp"), "00000000: 0a 3C\r\n");
    test::write_file(dir.path("img.bin"), std::string("\x0A\0\0\0", 4));
    test::run_result r = test::run(patcher, {"-Werror", "--dry-run", "img.bin", "warned.vkp"}, dir.root);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(last_line(r.err), "dravik-patch: the checks found 1 error in warned.vkp: nothing written");
    EXPECT_NE(r.err.find("warned.vkp:2:14: error: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" [-Werror,-Wignored-field]\n"), std::string::npos) << r.err;
    r = test::run(patcher, {"-Wno-lower-case-digit", "--dry-run", "img.bin", "lower.vkp"}, dir.root);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "lower.vkp:1:1: error: at 0x00000000 the image holds 0A, neither the old bytes 00 nor the new bytes "
              "3C; the checks say: 'a' is a lower-case digit: only 0-9 and A-F are digits, so it reads as 0 "
              "[-Wlower-case-digit]\n"
              "00000000: 0a 3C\n^\n"
              "lower.vkp: applied 0, already applied 0, mismatched 1, invalid 0, bytes changed 0\n"
              "dravik-patch: 1 line failed: nothing written\n");
    r = test::run(patcher, {"-Wno-frobnicate", "img.bin", "lower.vkp"}, dir.root);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "dravik-patch: no check is named 'frobnicate' in -Wno-frobnicate\n"
                     "Try 'dravik-patch --help' for more.\n");
}

} // namespace
