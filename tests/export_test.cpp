/*
** dravik-patch --export: each export of the table is read back by
** srec_cat, an independent reader of both formats that checks every
** record's checksum, into a binary that must hold exactly the bytes the
** script places, at their addresses less the base; the record types that
** the addresses call for are checked in the text; and the exports that
** must be refused write nothing.  Large generated scripts, in address
** order and shuffled, export exactly what a plain encoder written here
** from the format's rules makes of their bytes, and the export of one of
** millions of lines stays within a bound of memory.
*/
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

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

/* Scripts whose lines go back are sorted: lines that touch or overlap
** and agree join, and their invalid lines, or lines that overlap with
** other bytes, are told in script order as for lines in order. */
TEST(dravik_patch_export, lines_that_go_back)
{
    struct back_case {
        const char *name;
        std::string script;
        int status;
        std::string err;
        const char *records; /* Intel HEX; null when nothing is written */
    } cases[] = {
        {"joined where they touch or agree",
         script({"00001000: 010203 040506", "00000800: 05 06", "00001001: 0203 0506", "00001001: 02 05",
                 "00000FFF: 0001 0904"}),
         0, "a.vkp: exported 5, invalid 0, bytes 5\ndravik-patch: wrote out\n",
         ":0108000006F1\n:010FFF0009E8\n:03100000040506DE\n:00000001FF\n"},
        {"invalid lines among them",
         script({"00001000: 0102 0304", "00000800: 0506 0708", "zz: 00 11", "00000100: 00 01", "FFFFFFFF: 0000 0102"}),
         1,
         "a.vkp:3:1: error: the location 'zz' is not a hexadecimal address [-Wnot-address]\nzz: 00 11\n^\n"
         "a.vkp:5:1: error: 0xFFFFFFFF..0x100000000 reaches past the 32-bit addresses of the export\n"
         "FFFFFFFF: 0000 0102\n^\n"
         "a.vkp: exported 3, invalid 2, bytes 5\ndravik-patch: 2 lines failed: nothing written\n",
         nullptr},
        {"overlapping with other bytes",
         script({"00001000: 010203 040506", "00000800: 05 06", "00001001: 0203 0507", "zz: 00 01"}), 1,
         "a.vkp:3:1: error: 0x00001001..0x00001002 overlaps line 1, 0x00001000..0x00001002, with other bytes "
         "[-Woverlap]\n00001001: 0203 0507\n^\n"
         "a.vkp:1:1: note: the line it overlaps\n00001000: 010203 040506\n^\n"
         "a.vkp:4:1: error: the location 'zz' is not a hexadecimal address [-Wnot-address]\nzz: 00 01\n^\n"
         "a.vkp: exported 1, invalid 3, bytes 1\ndravik-patch: 3 lines failed: nothing written\n",
         nullptr},
    };
    for (const back_case &c : cases) {
        SCOPED_TRACE(c.name);
        test::temp_dir dir;
        test::write_file(dir.path("a.vkp"), c.script);
        /* The checks, which would refuse the script first, are turned off
        ** for what the export itself finds on lines out of order. */
        test::run_result r = test::run(
            patch_binary, {"-Wno-overlap", "-Wno-not-address", "--export", "ihex", "-o", "out", "a.vkp"}, dir.root);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        if (c.records == nullptr) {
            EXPECT_FALSE(test::exists(dir.path("out")));
        } else {
            EXPECT_EQ(test::read_file(dir.path("out")), c.records);
        }
    }
}

/* The bytes of the generated scripts, a function of their address, so
** that lines that overlap always agree: the new bytes, and (`old`) the
** old ones. */
unsigned generated_byte(std::uint64_t address, bool old)
{
    std::uint64_t h = (address + (old ? 0x9E37U : 0)) * 0x9E3779B97F4A7C15ULL;
    return static_cast<unsigned>(h >> 56);
}

/* A generated script of `count` lines from `start` up: lines of 1 to 24
** bytes that mostly touch the one before or leave a small gap, now and
** then a larger one, and sometimes overlap it; `shuffled` gives the same
** lines in another order.  *ranges gets each line's [first, end). */
std::string generated_script(std::uint64_t start, std::size_t count, bool shuffled,
                             std::vector<std::pair<std::uint64_t, std::uint64_t>> *ranges)
{
    std::mt19937 random(7);
    std::uint64_t at = start;
    ranges->clear();
    for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t n = 1 + random() % 24;
        ranges->push_back({at, at + n});
        unsigned pick = random() % 16;
        if (pick < 8)
            at += n;
        else if (pick < 12)
            at += n + random() % 20;
        else if (pick < 14)
            at += n + random() % 70000;
        else
            at += random() % n;
    }
    std::vector<std::string> lines;
    char field[32];
    for (const auto &[first, end] : *ranges) {
        std::snprintf(field, sizeof field, "%08llX: ", static_cast<unsigned long long>(first));
        std::string line = field;
        for (bool old : {true, false}) {
            for (std::uint64_t a = first; a < end; ++a) {
                std::snprintf(field, sizeof field, "%02X", generated_byte(a, old));
                line += field;
            }
            line += old ? " " : "";
        }
        lines.push_back(line);
    }
    if (shuffled)
        std::shuffle(lines.begin(), lines.end(), random);
    return script(lines);
}

/* The export of the bytes of `ranges` (less `base`, new or `old`), made
** plainly from the format's rules: the covered bytes in runs, each cut
** into records that end at multiples of 16. */
std::string reference_export(std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges, std::uint64_t base,
                             bool old, bool intel)
{
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
    for (const auto &r : ranges) {
        if (!runs.empty() && r.first <= runs.back().second)
            runs.back().second = std::max(runs.back().second, r.second);
        else
            runs.push_back(r);
    }
    std::uint64_t highest = runs.empty() ? 0 : runs.back().second - 1 - base;
    unsigned width = highest <= 0xFFFF ? 2 : highest <= 0xFFFFFF ? 3 : 4;
    std::string text;
    char digits[8];
    auto record = [&](const std::string &head, const std::vector<unsigned> &fields, bool twos) {
        unsigned sum = 0;
        text += head;
        for (unsigned f : fields) {
            std::snprintf(digits, sizeof digits, "%02X", f);
            text += digits;
            sum += f;
        }
        std::snprintf(digits, sizeof digits, "%02X", twos ? (0x100 - (sum & 0xFF)) & 0xFF : ~sum & 0xFF);
        text += digits;
        text += '\n';
    };
    auto address_fields = [](std::uint64_t address, unsigned bytes) {
        std::vector<unsigned> fields;
        for (unsigned i = bytes; i-- > 0;)
            fields.push_back(static_cast<unsigned>(address >> (8 * i)) & 0xFF);
        return fields;
    };
    if (!intel)
        record("S0", {3, 0, 0}, false);
    std::uint64_t segment = 0;
    std::uint64_t records = 0;
    for (const auto &[first, end] : runs) {
        for (std::uint64_t at = first; at < end;) {
            std::uint64_t offset = at - base;
            std::uint64_t n = std::min<std::uint64_t>(16 - offset % 16, end - at);
            std::vector<unsigned> data;
            for (std::uint64_t k = 0; k < n; ++k)
                data.push_back(generated_byte(at + k, old));
            if (intel) {
                if (offset >> 16 != segment) {
                    segment = offset >> 16;
                    auto upper = static_cast<unsigned>(segment);
                    record(":", {2, 0, 0, 4, upper >> 8, upper & 0xFF}, true);
                }
                std::vector<unsigned> fields{static_cast<unsigned>(n)};
                for (unsigned f : address_fields(offset & 0xFFFF, 2))
                    fields.push_back(f);
                fields.push_back(0);
                fields.insert(fields.end(), data.begin(), data.end());
                record(":", fields, true);
            } else {
                std::vector<unsigned> fields{static_cast<unsigned>(width + n + 1)};
                for (unsigned f : address_fields(offset, width))
                    fields.push_back(f);
                fields.insert(fields.end(), data.begin(), data.end());
                record("S" + std::to_string(width - 1), fields, false);
            }
            ++records;
            at += n;
        }
    }
    if (intel) {
        record(":", {0, 0, 0, 1}, true);
        return text;
    }
    if (records <= 0xFFFF) {
        std::vector<unsigned> fields{3};
        for (unsigned f : address_fields(records, 2))
            fields.push_back(f);
        record("S5", fields, false);
    } else if (records <= 0xFFFFFF) {
        std::vector<unsigned> fields{4};
        for (unsigned f : address_fields(records, 3))
            fields.push_back(f);
        record("S6", fields, false);
    }
    std::vector<unsigned> fields{width + 1};
    for (unsigned f : address_fields(0, width))
        fields.push_back(f);
    record("S" + std::to_string(11 - width), fields, false);
    return text;
}

/* Large scripts, their lines in address order (read as they come) and
** shuffled (indexed and sorted), export exactly what the plain encoder
** makes of their bytes: past 65535 records (S6), across 64 KiB segments,
** past 16 MiB (S3), above a base, and with -R. */
TEST(dravik_patch_export, large_generated_scripts_export_as_the_plain_encoder_does)
{
    struct generated_case {
        const char *name;
        std::uint64_t start;
        std::vector<std::string> options;
        std::uint64_t base;
        bool old;
    } cases[] = {
        {"from 0x100", 0x100, {}, 0, false},
        {"across 16 MiB", 0xFF0000, {}, 0, false},
        {"above a base, old bytes", 0x8000F00, {"--base", "0x8000000", "-R"}, 0x8000000, true},
    };
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    for (const generated_case &c : cases) {
        for (bool shuffled : {false, true}) {
            test::temp_dir dir;
            test::write_file(dir.path("a.vkp"), generated_script(c.start, 90000, shuffled, &ranges));
            for (bool intel : {true, false}) {
                SCOPED_TRACE(std::string(c.name) + (shuffled ? ", shuffled" : ", in order") +
                             (intel ? ", ihex" : ", srec"));
                std::vector<std::string> args{"--export", intel ? "ihex" : "srec", "-o", "out"};
                args.insert(args.end(), c.options.begin(), c.options.end());
                args.push_back("a.vkp");
                test::run_result r = test::run(patch_binary, args, dir.root);
                ASSERT_EQ(r.status, 0) << r.err;
                std::string expected = reference_export(ranges, c.base, c.old, intel);
                if (!intel) {
                    EXPECT_NE(expected.find("\nS6"), std::string::npos) << "not past 65535 records";
                }
                std::string text = test::read_file(dir.path("out"));
                EXPECT_EQ(text.size(), expected.size());
                EXPECT_TRUE(text == expected) << "the exports part at byte "
                                              << std::mismatch(text.begin(), text.end(), expected.begin(),
                                                               expected.end())
                                                         .first -
                                                     text.begin();
            }
        }
    }
}

/* Standard output to the file "listing.txt" of the run's folder, put
** there in the child. */
void output_to_listing()
{
    int fd = open("listing.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0)
        dup2(fd, 1);
}

/* An export does not keep its script's lines, their runs or its text, and
** the checks that every export runs first check the script where it is
** mapped, a piece at a time: one of 32 MiB of 1-byte lines, two million of
** them, peaks below the script itself and 64 MiB (it took some 250 MiB
** besides the script when the export kept them, and as much again for
** the checks' copy of the script and their walks).  A dry run of it over
** an image that holds its old bytes, and a run with -v, list every line's
** change and peak below the script, the image and 64 MiB (the listing took
** some 134 MB besides them when it kept every line for the listing).  A
** bound on memory, not on time; "peak_memory" in the name keeps it out
** of the valgrind run, whose own memory would count, and
** AddressSanitizer's builds do not check the bound for that reason. */
TEST(dravik_patch_export, peak_memory_stays_within_the_script_the_image_and_64_MiB)
{
    std::string text;
    char line[32];
    const std::uint32_t first = 0x100000;
    std::uint32_t address = first;
    for (; text.size() < (std::size_t{32} << 20); address += 2) {
        std::snprintf(line, sizeof line, "%08X: %02X %02X\r\n", address, address & 0xFF, ~address & 0xFF);
        text += line;
    }
    std::string image(address, '\xFF');
    for (std::uint32_t a = first; a < address; ++a)
        image[a] = static_cast<char>(a & 0xFF);
    test::temp_dir dir;
    test::write_file(dir.path("many.vkp"), text);
    test::write_file(dir.path("img.bin"), image);
    for (const char *format : {"ihex", "srec"}) {
        SCOPED_TRACE(format);
        test::run_result r = test::run(patch_binary, {"--export", format, "-o", "out", "many.vkp"}, dir.root);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_GT(r.peak, 0);
#if !defined(__SANITIZE_ADDRESS__)
        EXPECT_LT(r.peak, static_cast<long long>(text.size()) + (64LL << 20));
#endif
    }
    const std::vector<std::vector<std::string>> listed_runs = {
        {"--dry-run", "img.bin", "many.vkp"},
        {"-v", "-o", "new.bin", "img.bin", "many.vkp"},
    };
    for (const std::vector<std::string> &args : listed_runs) {
        SCOPED_TRACE(args[0]);
        test::run_result r = test::run(patch_binary, args, dir.root, {}, output_to_listing);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_GT(r.peak, 0);
#if !defined(__SANITIZE_ADDRESS__)
        EXPECT_LT(r.peak, static_cast<long long>(text.size() + image.size()) + (64LL << 20));
#endif
        /* Made only now: a run's peak counts what the test holds when it
        ** starts the run. */
        std::string listing;
        char listed[64];
        for (std::uint32_t a = first, number = 1; a < address; a += 2, ++number) {
            std::snprintf(listed, sizeof listed, "0x%08X: %02X -> %02X (many.vkp:%u)\n", a, a & 0xFF, ~a & 0xFF,
                          static_cast<unsigned>(number));
            listing += listed;
        }
        EXPECT_TRUE(test::read_file(dir.path("listing.txt")) == listing) << "the listing differs";
    }
}

} // namespace
