/*
** dravik-patch --export: each export of the table is read back by
** srec_cat, an independent reader of both formats that checks every
** record's checksum, into a binary that must hold exactly the bytes the
** script places, at their addresses less the base; the record types that
** the addresses call for are checked in the text; and the exports that
** must be refused write nothing.
*/
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"

namespace {

const std::string patch_binary = DRAVIK_PATCH_BINARY;

std::string script(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines)
        text += line + "\r\n";
    return text;
}

/* The bytes at addresses [low, high], zero where no run is: what srec_cat
** writes for the export shifted down by `low`. */
std::string laid_out(const std::vector<std::pair<std::uint32_t, std::string>> &runs, std::uint32_t low)
{
    std::string bytes;
    for (const auto &[address, hex] : runs) {
        std::size_t at = address - low;
        std::size_t count = hex.size() / 2;
        if (bytes.size() < at + count)
            bytes.resize(at + count, '\0');
        for (std::size_t i = 0; i < count; ++i)
            bytes[at + i] = static_cast<char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    }
    return bytes;
}

struct export_case {
    const char *name;
    std::string script;
    std::vector<std::string> options; /* besides --export FORMAT -o out */
    std::vector<std::pair<std::uint32_t, std::string>> runs; /* address (less the base), bytes in hex */
    const char *ihex_records;  /* record types that the Intel HEX text must hold, in order, e.g. "00 04 00 01" */
    const char *srec_records;  /* and the S-record text, e.g. "S0 S1 S5 S9" */
};

const std::vector<export_case> &export_cases()
{
    static const std::vector<export_case> cases = {
        {"adjacent lines join into one run", script({"00001000: 0102 0304", "00001002: 0506 0708", "00001020: 00 AA"}),
         {}, {{0x1000, "03040708"}, {0x1020, "AA"}}, "00 00 01", "S0 S1 S1 S5 S9"},
        {"a run of more than 16 bytes is cut at multiples of 16",
         script({"#pragma enable old_equal_ff", "0000100C: 000102030405060708090A0B0C0D0E0F101112131415"}), {},
         {{0x100C, "000102030405060708090A0B0C0D0E0F101112131415"}}, "00 00 00 01", "S0 S1 S1 S1 S5 S9"},
        {"past 64 KiB: extended linear addresses, and S2 records",
         script({"#pragma enable old_equal_ff", "0000FFFC: 0102030405060708", "00123456: 0A0B"}), {},
         {{0xFFFC, "0102030405060708"}, {0x123456, "0A0B"}}, "00 04 00 04 00 01", "S0 S2 S2 S2 S5 S8"},
        {"past 16 MiB: S3 records", script({"#pragma enable old_equal_ff", "FFFFFFF0: 0102"}), {},
         {{0xFFFFFFF0, "0102"}}, "04 00 01", "S0 S3 S5 S7"},
        {"-R exports the old bytes, FF under the flag",
         script({"00000010: 0102 0304", "#pragma enable old_equal_ff", "00000012: 0506"}), {"-R"},
         {{0x10, "0102FFFF"}}, "00 01", "S0 S1 S5 S9"},
        {"--base is subtracted", script({"08001000: 0102 0304"}), {"--base", "08000000"}, {{0x1000, "0304"}},
         "00 01", "S0 S1 S5 S9"},
        {"overlapping lines that agree join", script({"00000100: 000000 010203", "00000101: 0000 0203"}), {},
         {{0x100, "010203"}}, "00 01", "S0 S1 S5 S9"},
        {"overlapping lines need agree only in the bytes exported",
         script({"00000100: 0000 0102", "00000101: 11 02"}), {"-Wno-overlap"}, {{0x100, "0102"}}, "00 01",
         "S0 S1 S5 S9"},
    };
    return cases;
}

/* The record types of an export's text, one a line: the two digits after
** the colon's count and address, or the S-record's type. */
std::string record_types(const std::string &text)
{
    std::string types;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        if (!types.empty())
            types += ' ';
        types += line[0] == ':' ? line.substr(7, 2) : line.substr(0, 2);
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return types;
}

TEST(dravik_patch_export, read_back_by_srec_cat)
{
    std::string srec_cat = test::find_program("srec_cat");
    if (srec_cat.empty())
        DRAVIK_SKIP("srec_cat (Debian package srecord) is missing: scripts/install-deps installs it");
    for (const export_case &c : export_cases()) {
        for (const char *format : {"ihex", "srec"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + format);
            test::temp_dir dir;
            test::write_file(dir.path("a.vkp"), c.script);
            std::vector<std::string> args{"--export", format, "-o", "out"};
            args.insert(args.end(), c.options.begin(), c.options.end());
            args.push_back("a.vkp");
            test::run_result r = test::run(patch_binary, args, dir.root);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, "");
            std::string text = test::read_file(dir.path("out"));
            EXPECT_EQ(record_types(text), std::string(format) == "ihex" ? c.ihex_records : c.srec_records);

            /* srec_cat takes no file without data. */
            if (c.runs.empty())
                continue;
            std::uint32_t low = c.runs.front().first;
            test::run_result back =
                test::run(srec_cat, {"out", std::string(format) == "ihex" ? "-intel" : "-motorola", "-offset",
                                     "-" + std::to_string(low), "-o", "back.bin", "-binary"},
                          dir.root);
            ASSERT_EQ(back.status, 0) << back.err;
            EXPECT_EQ(test::hex(test::read_file(dir.path("back.bin"))), test::hex(laid_out(c.runs, low)));
        }
    }
}

/* One export in full, as a device programmer's loader sees it. */
TEST(dravik_patch_export, the_records_of_a_small_script)
{
    test::temp_dir dir;
    test::write_file(dir.path("a.vkp"), script({"00001000: 0102 0304", "00001002: 0506 0708"}));
    test::run_result r = test::run(patch_binary, {"--export=ihex", "-o", "a.hex", "a.vkp"}, dir.root);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "a.vkp: exported 2, invalid 0, bytes 4\ndravik-patch: wrote a.hex\n");
    EXPECT_EQ(test::read_file(dir.path("a.hex")), ":0410000003040708D6\n:00000001FF\n");
    r = test::run(patch_binary, {"--export=srec", "-o", "a.srec", "a.vkp"}, dir.root);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(test::read_file(dir.path("a.srec")), "S0030000FC\nS107100003040708D2\nS5030001FB\nS9030000FC\n");
}

TEST(dravik_patch_export, refused_exports_write_nothing)
{
    struct refused_case {
        const char *name;
        std::string script;
        std::vector<std::string> options;
        std::string err;
    } cases[] = {
        {"overlapping lines that disagree: the checks refuse them", script({"00000100: 0000 0102", "00000101: 00 03"}),
         {},
         "a.vkp:2:9: error: the bytes 0x00000101..0x00000101 are patched by this line and by line 1 with other "
         "bytes: dravik-patch cannot apply both [-Woverlap]\n"
         "00000101: 00 03\n        ^\n"
         "dravik-patch: the checks found 1 error in a.vkp: nothing written\n"},
        {"overlapping lines that disagree, the check turned off", script({"00000100: 0000 0102", "00000101: 00 03"}),
         {"-Wno-overlap"},
         "a.vkp:2:1: error: 0x00000101..0x00000101 overlaps line 1, 0x00000100..0x00000101, with other bytes "
         "[-Woverlap]\n"
         "00000101: 00 03\n^\n"
         "a.vkp:1:1: note: the line it overlaps\n00000100: 0000 0102\n^\n"
         "a.vkp: exported 0, invalid 2, bytes 0\ndravik-patch: 2 lines failed: nothing written\n"},
        {"with -R, overlapping lines whose old bytes disagree", script({"00000100: 0000 0102", "00000101: 11 02"}),
         {"-R", "-Wno-overlap"},
         "a.vkp:2:1: error: 0x00000101..0x00000101 overlaps line 1, 0x00000100..0x00000101, with other bytes "
         "[-Woverlap]\n"
         "00000101: 11 02\n^\n"
         "a.vkp:1:1: note: the line it overlaps\n00000100: 0000 0102\n^\n"
         "a.vkp: exported 0, invalid 2, bytes 0\ndravik-patch: 2 lines failed: nothing written\n"},
        {"a range past 32 bits", script({"FFFFFFFF: 0000 0102"}), {},
         "a.vkp:1:1: error: 0xFFFFFFFF..0x100000000 reaches past the 32-bit addresses of the export\n"
         "FFFFFFFF: 0000 0102\n^\n"
         "a.vkp: exported 0, invalid 1, bytes 0\ndravik-patch: 1 line failed: nothing written\n"},
        {"bytes past the last 64-bit address, above a base that takes them into 32 bits",
         script({"FFFFFFFFFFFFFFF8: 00000000000000000000000000000000 0102030405060708090A0B0C0D0E0F10"}),
         {"--base", "0xFFFFFFFFFFFFFFF0"},
         "a.vkp:1:1: error: 16 bytes from 0xFFFFFFFFFFFFFFF8 run past the last 64-bit address, 0xFFFFFFFFFFFFFFFF "
         "[-Wpast-64-bits]\n"
         "FFFFFFFFFFFFFFF8: 00000000000000000000000000000000 0102030405060708090A0B0C0D0E0F10\n^\n"
         "dravik-patch: the checks found 1 error in a.vkp: nothing written\n"},
        {"bytes past the last 64-bit address, the check turned off: the export refuses the line",
         script({"FFFFFFFFFFFFFFF8: 00000000000000000000000000000000 0102030405060708090A0B0C0D0E0F10"}),
         {"--base", "0xFFFFFFFFFFFFFFF0", "-Wno-past-64-bits"},
         "a.vkp:1:1: error: 16 bytes from 0xFFFFFFFFFFFFFFF8 run past the last 64-bit address, 0xFFFFFFFFFFFFFFFF\n"
         "FFFFFFFFFFFFFFF8: 00000000000000000000000000000000 0102030405060708090A0B0C0D0E0F10\n^\n"
         "a.vkp: exported 0, invalid 1, bytes 0\ndravik-patch: 1 line failed: nothing written\n"},
        {"an address below the base", script({"00000100: 00 01"}), {"--base", "0x200"},
         "a.vkp:1:1: error: the address 0x00000100 is below the base 0x00000200\n00000100: 00 01\n^\n"
         "a.vkp: exported 0, invalid 1, bytes 0\ndravik-patch: 1 line failed: nothing written\n"},
        {"a script with no line: the checks refuse it", script({"; nothing"}), {},
         "a.vkp:1:1: error: no line of the script yields bytes in either mode: it converts to an empty output "
         "[-Wno-bytes]\n; nothing\n^\n"
         "dravik-patch: the checks found 1 error in a.vkp: nothing written\n"},
        {"a script with no line, the check turned off", script({"; nothing"}), {"-Wno-no-bytes"},
         "dravik-patch: no patch line could be read from a.vkp: nothing written\n"},
    };
    for (const refused_case &c : cases) {
        SCOPED_TRACE(c.name);
        test::temp_dir dir;
        test::write_file(dir.path("a.vkp"), c.script);
        std::vector<std::string> args{"--export", "srec", "-o", "out"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("a.vkp");
        test::run_result r = test::run(patch_binary, args, dir.root);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(test::exists(dir.path("out")));
    }
}

} // namespace
