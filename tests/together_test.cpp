/*
** Scripts checked and applied together, from end to end: each row of the
** table is a few small scripts that patch one image, run through
** dravik-check --together (in the compilers' form, as JSON and in the
** listing) and through dravik-patch, which refuses the same conflicts in
** the same words and writes nothing then.  A chain (a later script whose
** old bytes are the earlier one's new bytes) is no conflict for either.
*/
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"

namespace {

const std::string checker = DRAVIK_CHECK_BINARY;
const std::string patcher = DRAVIK_PATCH_BINARY;

/* One finding that dravik-check --together is to report. */
struct finding {
    const char *file;
    int line;
    int column;
    const char *level;
    std::string message;
};

struct together_case {
    const char *name;
    std::vector<std::pair<std::string, std::vector<std::string>>> scripts; /* name, lines, in the order given */
    std::vector<finding> found;                                            /* in the order told */
    int check_status;
    int patch_status;
    std::string patch_end; /* the last line that dravik-patch writes */
};

std::string conflict(const std::string &range, const std::string &other)
{
    return "the bytes " + range + " are written by this line and by " + other +
           " with other bytes: the image cannot hold both";
}
std::string agreeing(const std::string &range, const std::string &other)
{
    return "the bytes " + range + " are written by this line and by " + other + " with the same bytes";
}
std::string chain(const std::string &range, const std::string &other)
{
    return "the bytes " + range + " written by " + other +
           " are written again by this line, which expects there the bytes that line writes: it builds on that "
           "line, applied after it";
}

const char refused_b[] = "dravik-patch: the checks found 1 error in b.vkp: nothing written";
const char wrote[] = "dravik-patch: wrote img.bin";

const std::vector<together_case> cases = {
    {"two lines write one byte with other bytes: an error on the later script's line",
     {{"a.vkp", {"00001000: 0000 0102"}}, {"b.vkp", {"; b", "00001001: 00 0A"}}},
     {{"b.vkp", 2, 9, "error", conflict("0x00001001..0x00001001", "a.vkp:1")}},
     1,
     1,
     refused_b},
    {"two lines write the same bytes: a warning",
     {{"a.vkp", {"00001000: 0000 0102"}}, {"b.vkp", {"00001000: 0000 0102"}}},
     {{"b.vkp", 1, 9, "warning", agreeing("0x00001000..0x00001001", "a.vkp:1")}},
     0,
     0,
     wrote},
    {"the same new bytes over other old ones: still a warning",
     {{"a.vkp", {"00001000: 0000 0102"}}, {"b.vkp", {"00001001: 07 02"}}},
     {{"b.vkp", 1, 9, "warning", agreeing("0x00001001..0x00001001", "a.vkp:1")}},
     0,
     0,
     wrote},
    {"a chain: the later script's old bytes are the earlier one's new bytes",
     {{"a.vkp", {"00001000: 0000 0102"}}, {"b.vkp", {"00001001: 02 0A"}}},
     {{"b.vkp", 1, 9, "note", chain("0x00001001..0x00001001", "a.vkp:1")}},
     0,
     0,
     wrote},
    {"a chain given the other way round is a conflict",
     {{"b.vkp", {"00001001: 02 0A"}}, {"a.vkp", {"00001000: 0000 0102"}}},
     {{"a.vkp", 1, 9, "error", conflict("0x00001001..0x00001001", "b.vkp:1")}},
     1,
     1,
     "dravik-patch: the checks found 1 error in a.vkp: nothing written"},
    {"disjoint lines",
     {{"a.vkp", {"00001000: 0000 0102"}}, {"b.vkp", {"00001010: 00 01"}}},
     {},
     0,
     0,
     wrote},
    {"adjacent lines that do not overlap",
     {{"a.vkp", {"00001000: 0000 0102"}}, {"b.vkp", {"00001002: 0000 0A0B"}}},
     {},
     0,
     0,
     wrote},
    {"one line over two of the other script's: both told",
     {{"a.vkp", {"00001000: 0000 0102", "00001004: 0000 0304"}}, {"b.vkp", {"00001001: 0000000000 0A0B0C0D0E"}}},
     {{"b.vkp", 1, 9, "error", conflict("0x00001001..0x00001001", "a.vkp:1")},
      {"b.vkp", 1, 9, "error", conflict("0x00001004..0x00001005", "a.vkp:2")}},
     1,
     1,
     "dravik-patch: the checks found 2 errors in b.vkp: nothing written"},
    {"the same, the other script's lines out of order",
     {{"a.vkp", {"00001004: 0000 0304", "00001000: 0000 0102"}}, {"b.vkp", {"00001001: 0000000000 0A0B0C0D0E"}}},
     {{"b.vkp", 1, 9, "error", conflict("0x00001001..0x00001001", "a.vkp:2")},
      {"b.vkp", 1, 9, "error", conflict("0x00001004..0x00001005", "a.vkp:1")}},
     1,
     1,
     "dravik-patch: the checks found 2 errors in b.vkp: nothing written"},
    {"two lines of the later script over one of the earlier",
     {{"a.vkp", {"00001000: 00000000 01020304"}}, {"b.vkp", {"00001003: 00 09", "00001001: 02 0A"}}},
     {{"b.vkp", 1, 9, "error", conflict("0x00001003..0x00001003", "a.vkp:1")},
      {"b.vkp", 2, 9, "note", chain("0x00001001..0x00001001", "a.vkp:1")}},
     1,
     1,
     refused_b},
    {"three scripts: the third against each of the two before",
     {{"a.vkp", {"00001000: 00 01"}}, {"b.vkp", {"00001000: 00 01"}}, {"c.vkp", {"00001000: 00 05"}}},
     {{"b.vkp", 1, 9, "warning", agreeing("0x00001000..0x00001000", "a.vkp:1")},
      {"c.vkp", 1, 9, "error", conflict("0x00001000..0x00001000", "a.vkp:1")},
      {"c.vkp", 1, 9, "error", conflict("0x00001000..0x00001000", "b.vkp:1")}},
     1,
     1,
     "dravik-patch: the checks found 2 errors in c.vkp: nothing written"},
    {"three scripts: one line of the third over one line of each",
     {{"a.vkp", {"00001000: 00 01"}}, {"b.vkp", {"00001008: 00 02"}},
      {"c.vkp", {"00001000: 000000000000000000 030000000000000004"}}},
     {{"c.vkp", 1, 9, "error", conflict("0x00001000..0x00001000", "a.vkp:1")},
      {"c.vkp", 1, 9, "error", conflict("0x00001008..0x00001008", "b.vkp:1")}},
     1,
     1,
     "dravik-patch: the checks found 2 errors in c.vkp: nothing written"},
};

/* A finding as dravik-check writes it in the compilers' form, with the
** source line and the caret. */
std::string text_of(const finding &f, const std::string &source)
{
    return std::string(f.file) + ":" + std::to_string(f.line) + ":" + std::to_string(f.column) + ": " + f.level +
           ": " + f.message + " [-Wconflict]\n" + source + "\n" + std::string(f.column - 1, ' ') + "^\n";
}

std::string source_line(const together_case &c, const std::string &file, int line)
{
    for (const auto &[name, lines] : c.scripts)
        if (name == file)
            return lines[line - 1];
    return "";
}
std::string source_line(const together_case &c, const finding &f) { return source_line(c, f.file, f.line); }

/* A finding as a JSON record, with the earlier line that its message
** names as FILE:LINE as its related place, at that line's colon. */
std::string json_of(const together_case &c, const finding &f)
{
    const std::size_t colon = f.message.find(".vkp:") + 4;
    const std::size_t by = f.message.rfind(" by ", colon) + 4;
    const std::string other = f.message.substr(by, colon - by);
    const int other_line = std::stoi(f.message.substr(colon + 1));
    const std::size_t other_column = source_line(c, other, other_line).find(':') + 1;
    const std::size_t span = f.message.find("the bytes ");
    const std::string bytes = f.message.substr(span, f.message.find(' ', span + 10) - span);
    return std::string("{\"file\":\"") + f.file + "\",\"line\":" + std::to_string(f.line) +
           ",\"column\":" + std::to_string(f.column) + ",\"end_column\":" + std::to_string(f.column + 1) +
           ",\"severity\":\"" + f.level + "\",\"name\":\"conflict\",\"message\":\"" + f.message +
           "\",\"related\":[{\"file\":\"" + other + "\",\"line\":" + std::to_string(other_line) +
           ",\"column\":" + std::to_string(other_column) + ",\"message\":\"the line of " + other + " that writes " +
           bytes + "\"}]}\n";
}

TEST(together, scripts_checked_and_applied_together)
{
    for (const together_case &c : cases) {
        SCOPED_TRACE(c.name);
        test::temp_dir dir;
        std::vector<std::string> names;
        for (const auto &[name, lines] : c.scripts) {
            std::string text;
            for (const std::string &line : lines)
                text += line + "\r\n";
            test::write_file(dir.path(name), text);
            names.push_back(name);
        }
        std::string text;
        std::string json;
        std::vector<std::string> patch_said;
        std::size_t counts[3] = {0, 0, 0}; /* errors, warnings, notes */
        for (const finding &f : c.found) {
            text += text_of(f, source_line(c, f));
            json += json_of(c, f);
            ++counts[std::string(f.level) == "error" ? 0 : std::string(f.level) == "warning" ? 1 : 2];
            if (std::string(f.level) != "note")
                patch_said.push_back(text_of(f, source_line(c, f)));
        }
        std::vector<std::string> args = {"-q", "--together"};
        args.insert(args.end(), names.begin(), names.end());
        test::run_result r = test::run(checker, args, dir.root);
        EXPECT_EQ(r.status, c.check_status);
        EXPECT_EQ(r.out, text);
        EXPECT_EQ(r.err, "");

        args.insert(args.begin() + 1, "--format=json");
        r = test::run(checker, args, dir.root);
        EXPECT_EQ(r.out, json + "{\"summary\":{\"files\":" + std::to_string(names.size()) +
                             ",\"errors\":" + std::to_string(counts[0]) + ",\"warnings\":" +
                             std::to_string(counts[1]) + ",\"notes\":" + std::to_string(counts[2]) +
                             ",\"unreported\":0}}\n");

        args[1] = "--listing";
        r = test::run(checker, args, dir.root);
        for (const finding &f : c.found)
            EXPECT_NE(r.out.find(text_of(f, source_line(c, f))), std::string::npos) << f.message;

        /* Without --together the scripts are each checked alone. */
        r = test::run(checker, std::vector<std::string>(args.begin() + 3, args.end()), dir.root);
        EXPECT_EQ(r.status, 0);

        const std::string image(64, '\0');
        test::write_file(dir.path("img.bin"), image);
        std::vector<std::string> patch = {"--base", "0x1000", "img.bin"};
        patch.insert(patch.end(), names.begin(), names.end());
        r = test::run(patcher, patch, dir.root);
        EXPECT_EQ(r.status, c.patch_status);
        /* The same findings, in the same order, but for the chains. */
        std::size_t at = 0;
        for (const std::string &said : patch_said) {
            at = r.err.find(said, at);
            EXPECT_NE(at, std::string::npos) << said << "\nin\n" << r.err;
        }
        EXPECT_EQ(r.err.find(": note: the bytes"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1), c.patch_end + "\n");
        if (c.patch_status != 0) {
            EXPECT_EQ(test::read_file(dir.path("img.bin")), image);
        }
    }
}

/* The run of one image and two scripts, exact. */
TEST(together, dravik_patch_tells_a_conflict_instead_of_a_mismatch)
{
    test::temp_dir dir;
    test::write_file(dir.path("a.vkp"), "00001000: 0000 0102\r\n");
    test::write_file(dir.path("b.vkp"), "00001001: 00 0A\r\n");
    const std::string image(16, '\0');
    test::write_file(dir.path("img.bin"), image);
    const std::string a_report = "a.vkp: applied 1, already applied 0, mismatched 0, invalid 0, bytes changed 2\n";
    const std::string said = "b.vkp:1:9: error: " + conflict("0x00001001..0x00001001", "a.vkp:1") +
                             " [-Wconflict]\n00001001: 00 0A\n        ^\n";
    for (const char *force : {"--dry-run", "--force"}) {
        SCOPED_TRACE(force);
        test::run_result r = test::run(patcher, {force, "--base", "0x1000", "img.bin", "a.vkp", "b.vkp"}, dir.root);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, a_report + said + refused_b + "\n");
        EXPECT_EQ(test::read_file(dir.path("img.bin")), image);
    }
    /* With the check off, the patcher's own verification refuses the line,
    ** naming the conflict as its cause. */
    test::run_result r = test::run(patcher, {"-Wno-conflict", "--base", "0x1000", "img.bin", "a.vkp", "b.vkp"}, dir.root);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, a_report +
                         "b.vkp:1:1: error: at 0x00001001 the image holds 02, neither the old bytes 00 nor the new "
                         "bytes 0A; the checks say: " +
                         conflict("0x00001001..0x00001001", "a.vkp:1") +
                         " [-Wconflict]\n00001001: 00 0A\n^\n"
                         "b.vkp: applied 0, already applied 0, mismatched 1, invalid 0, bytes changed 0\n"
                         "dravik-patch: 1 line failed: nothing written\n");
    EXPECT_EQ(test::read_file(dir.path("img.bin")), image);
    r = test::run(checker, {"-q", "--together", "-Wno-conflict", "a.vkp", "b.vkp"}, dir.root);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}

/* A chain applied, then undone: -R takes the scripts in the other order,
** each writing its old bytes where it expects its new ones. */
TEST(together, a_chain_applied_and_undone)
{
    test::temp_dir dir;
    test::write_file(dir.path("a.vkp"), "00001000: 0000 0102\r\n");
    test::write_file(dir.path("b.vkp"), "00001001: 02 0A\r\n");
    const std::string image(16, '\0');
    test::write_file(dir.path("img.bin"), image);
    test::run_result r = test::run(patcher, {"--base", "0x1000", "img.bin", "a.vkp", "b.vkp"}, dir.root);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::read_file(dir.path("img.bin")), std::string("\x01\x0A", 2) + std::string(14, '\0'));
    r = test::run(patcher, {"-R", "--base", "0x1000", "img.bin", "b.vkp", "a.vkp"}, dir.root);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "b.vkp: undone 1, already undone 0, mismatched 0, invalid 0, bytes changed 1\n"
                     "a.vkp: undone 1, already undone 0, mismatched 0, invalid 0, bytes changed 2\n"
                     "dravik-patch: wrote img.bin\n");
    EXPECT_EQ(test::read_file(dir.path("img.bin")), image);
    /* Undone in the order applied, the first script finds the second's
    ** bytes: a conflict in restore mode, the bytes written being the old
    ** ones. */
    test::write_file(dir.path("img.bin"), std::string("\x01\x0A", 2) + std::string(14, '\0'));
    r = test::run(patcher, {"-R", "--base", "0x1000", "img.bin", "a.vkp", "b.vkp"}, dir.root);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("b.vkp:1:9: error: " + conflict("0x00001001..0x00001001", "a.vkp:1")), std::string::npos)
        << r.err;
}

/* Findings past --max-findings are counted, not shown, as any check's. */
TEST(together, at_most_max_findings_shown)
{
    test::temp_dir dir;
    std::string a;
    std::string b;
    for (int i = 0; i < 5; ++i) {
        const std::string at = "0000100" + std::to_string(i) + ": ";
        a += at + "00 01\r\n";
        b += at + "00 02\r\n";
    }
    test::write_file(dir.path("a.vkp"), a);
    test::write_file(dir.path("b.vkp"), b);
    test::run_result r = test::run(checker, {"--together", "--max-findings=2", "a.vkp", "b.vkp"}, dir.root);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "a.vkp: 5 patch lines, 5 bytes (apply), 5 bytes (restore), 0 errors, 0 warnings\n"
                     "b.vkp: 3 more findings not shown (--max-findings=2; 0 shows all)\n"
                     "b.vkp: 5 patch lines, 5 bytes (apply), 5 bytes (restore), 5 errors, 0 warnings\n");
    EXPECT_EQ(r.out.find("b.vkp:3:"), std::string::npos);
    EXPECT_NE(r.out.find("b.vkp:2:9: error: " + conflict("0x00001001..0x00001001", "a.vkp:2")), std::string::npos);
}

} // namespace
