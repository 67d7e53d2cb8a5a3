/*
** dravik-patch from end to end: the built binary run in a temporary
** directory on a small image and scripts, one row of the table per run,
** with its exit status, the exact bytes of both streams and what the
** image (or the output) holds afterwards; the bad inputs and options; and
** the bundled example with its exact report.  On Windows too, but for the
** cases that need what Linux has (links, devices, the shell, limits,
** permission bits, a sparse image mapped whole).
*/
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <filesystem>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "dravik_version.h"
#include "patch_read.h"
#include "script_gen.h"
#include "support.h"
#if !defined(_WIN32)
#include "trace_support.h"
#endif

namespace {

#if defined(_WIN32)
namespace test {
using namespace ::test;

/* The names in `dir` that begin with a dot: new files of a save left
** behind. */
std::vector<std::string> leftovers(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(std::filesystem::u8path(dir))) {
        std::string name = entry.path().filename().u8string();
        if (name[0] == '.')
            names.push_back(name);
    }
    return names;
}
} // namespace test
#endif

// These constants are built in order from top to bottom, so a new one may use only what stands
// above it. The two tables further down are statics inside functions, made at their first call,
// when all of these are ready.
const std::string patch_binary = DRAVIK_PATCH_BINARY;
// The closing slash lets a file name be appended directly, as in examples + "handset.vkp".
const std::string examples = std::string(DRAVIK_SOURCE_DIR) + "/examples/";

/* Script lines joined with CR LF, the last one too. */
std::string script(const std::vector<std::string> &lines)
{
    // The last line gets its CR LF as well: a last line without one is a form that the quick pass
    // does not take (see patch_read_test.cpp), so it would send the script down the slower
    // reading.
    std::string text;
    for (const std::string &line : lines)
        text += line + "\r\n";
    return text;
}

/* `size` zero bytes with the bytes of `hex` ("0102") at `offset`. */
std::string image(std::size_t size, const std::vector<std::pair<std::size_t, std::string>> &parts = {})
{
    // The bytes start as zeros and the parts are laid over them in order, so a later part wins
    // where two overlap. For {4, "0102"} the inner loop sets bytes[4] to 01 at i = 0 and bytes[5]
    // to 02 at i = 2. Nothing checks the range: offset plus half the length of the digits must
    // stay within `size`. A single digit left over at the end is ignored, and an empty string sets
    // nothing.
    std::string bytes(size, '\0');
    for (const auto &[offset, hex] : parts)
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes[offset + i / 2] = static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

/* A diagnostic as the tool writes it: the location, the message, the
** source line and a caret under column `column`. */
std::string said(const std::string &file, int line, int column, const char *level, const std::string &message,
                 const std::string &source)
{
    // Columns count from 1, so the caret is preceded by column - 1 spaces: column 2 of " : 00 01"
    // gives one space and puts the caret under the colon. A column of 0 must not be passed, as the
    // count of spaces would wrap to a huge number. The source line is given without its CR LF.
    return file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + level + ": " + message + "\n" +
           source + "\n" + std::string(static_cast<std::size_t>(column - 1), ' ') + "^\n";
}

std::string report(const std::string &file, int applied, int already, int mismatched, int invalid, int changed,
                   const char *done = "applied")
{
    return file + ": " + done + " " + std::to_string(applied) + ", already " + done + " " + std::to_string(already) +
           ", mismatched " + std::to_string(mismatched) + ", invalid " + std::to_string(invalid) +
           ", bytes changed " + std::to_string(changed) + "\n";
}

const std::string plain = script({"00000004: 0102 0304"});
// The same line as in `plain` but without its line end, as the diagnostics quote it. The two must
// be changed together, or the expected messages no longer match the script that is run.
const std::string plain_line = "00000004: 0102 0304";

struct patch_case {
    const char *name;
    std::string image;                                        /* img.bin before the run */
    std::vector<std::pair<std::string, std::string>> scripts; /* name, text */
    std::vector<std::string> args;
    int status;
    std::string err;
    std::string after; /* img.bin afterwards */
    std::string out_after = ""; /* out.bin afterwards, when the run writes it */
    std::string out = "";       /* standard output: the listing of the changes */
    /* Other files afterwards (a backup), by name; img.bin.orig is checked
    ** to be absent when it is not among them. */
    std::vector<std::pair<std::string, std::string>> files_after = {};
};

const std::vector<patch_case> &patch_cases()
{
    static const std::vector<patch_case> cases = {
        {"a line that holds its old bytes is applied", image(8, {{4, "0102"}}), {{"a.vkp", plain}},
         {"img.bin", "a.vkp"}, 0, report("a.vkp", 1, 0, 0, 0, 2) + "dravik-patch: wrote img.bin\n",
         image(8, {{4, "0304"}})},
        {"a line that holds its new bytes is already applied: a note, and nothing to write",
         image(8, {{4, "0304"}}), {{"a.vkp", plain}}, {"img.bin", "a.vkp"}, 0,
         said("a.vkp", 1, 1, "note", "at 0x00000004 the image already holds the new bytes 0304", plain_line) +
             report("a.vkp", 0, 1, 0, 0, 0) + "dravik-patch: img.bin unchanged\n",
         image(8, {{4, "0304"}})},
        {"a line that holds neither is a mismatch: nothing is written", image(8, {{4, "0105"}}),
         {{"a.vkp", script({"00000000: 0000 0A0B", "00000004: 0102 0304"})}}, {"img.bin", "a.vkp"}, 1,
         said("a.vkp", 2, 1, "error",
              "at 0x00000004 the image holds 0105, neither the old bytes 0102 nor the new bytes 0304", plain_line) +
             report("a.vkp", 1, 0, 1, 0, 2) + "dravik-patch: 1 line failed: nothing written\n",
         image(8, {{4, "0105"}})},
        {"ranges outside the image", image(8),
         {{"a.vkp", script({"00000007: 0000 0102", "00000008: 00 01"})}}, {"-Wno-overlap", "img.bin", "a.vkp"}, 1,
         said("a.vkp", 1, 1, "error", "0x00000007..0x00000008 is outside the image, 0x00000000..0x00000007",
              "00000007: 0000 0102") +
             said("a.vkp", 2, 1, "error", "0x00000008..0x00000008 is outside the image, 0x00000000..0x00000007",
                  "00000008: 00 01") +
             report("a.vkp", 0, 0, 0, 2, 0) + "dravik-patch: 2 lines failed: nothing written\n",
         image(8)},
        {"overlapping lines that agree both apply; each byte changes once", image(8, {{4, "0102"}}),
         {{"a.vkp", script({plain_line, "00000005: 02 04"})}}, {"img.bin", "a.vkp"}, 0,
         said("a.vkp", 2, 9, "warning",
              "the bytes 0x00000005..0x00000005 are patched by this line and by line 1 with the same bytes "
              "[-Woverlap]",
              "00000005: 02 04") +
             report("a.vkp", 2, 0, 0, 0, 2) + "dravik-patch: wrote img.bin\n",
         image(8, {{4, "0304"}})},
        {"lines out of address order: the first, written already, is verified again from the image as it was",
         image(8, {{0, "0A"}, {4, "0102"}}), {{"a.vkp", script({plain_line, "00000000: 0A 0B", "00000001: 05 06"})}},
         {"img.bin", "a.vkp"}, 1,
         said("a.vkp", 3, 1, "error",
              "at 0x00000001 the image holds 00, neither the old bytes 05 nor the new bytes 06", "00000001: 05 06") +
             report("a.vkp", 2, 0, 1, 0, 3) + "dravik-patch: 1 line failed: nothing written\n",
         image(8, {{0, "0A"}, {4, "0102"}})},
        {"overlapping lines that disagree: the checks refuse the script", image(8, {{4, "0102"}}),
         {{"a.vkp", script({plain_line, "00000005: 02 05"})}}, {"img.bin", "a.vkp"}, 1,
         said("a.vkp", 2, 9, "error",
              "the bytes 0x00000005..0x00000005 are patched by this line and by line 1 with other bytes: "
              "dravik-patch cannot apply both [-Woverlap]",
              "00000005: 02 05") +
             "dravik-patch: the checks found 1 error in a.vkp: nothing written\n",
         image(8, {{4, "0102"}})},
        {"overlapping lines that disagree, the check turned off: both invalid", image(8, {{4, "0102"}}),
         {{"a.vkp", script({plain_line, "00000005: 02 05"})}}, {"-Wno-overlap", "img.bin", "a.vkp"}, 1,
         said("a.vkp", 2, 1, "error",
              "0x00000005..0x00000005 overlaps line 1, 0x00000004..0x00000005, with other bytes [-Woverlap]",
              "00000005: 02 05") +
             said("a.vkp", 1, 1, "note", "the line it overlaps", plain_line) + report("a.vkp", 0, 0, 0, 2, 0) +
             "dravik-patch: 2 lines failed: nothing written\n",
         image(8, {{4, "0102"}})},
        {"the flag on: FF is the old bytes", image(8, {{0, "FFFF"}}),
         {{"a.vkp", script({"#pragma enable old_equal_ff", "00000000: 4F4E", "00000004: 01"})}},
         {"img.bin", "a.vkp"}, 1,
         said("a.vkp", 3, 1, "error",
              "at 0x00000004 the image holds 00, neither FF (no old column: erased) nor the new bytes 01",
              "00000004: 01") +
             report("a.vkp", 1, 0, 1, 0, 2) + "dravik-patch: 1 line failed: nothing written\n",
         image(8, {{0, "FFFF"}})},
        {"restore puts the old bytes back, and FF under the flag",
         image(8, {{0, "4F4E"}, {4, "0304"}}),
         {{"a.vkp", script({"#pragma enable old_equal_ff", "00000000: 4F4E", "#pragma disable old_equal_ff",
                            plain_line})}},
         {"-R", "img.bin", "a.vkp"}, 0, report("a.vkp", 2, 0, 0, 0, 4, "undone") + "dravik-patch: wrote img.bin\n",
         image(8, {{0, "FFFF"}, {4, "0102"}})},
        {"restore: a line already undone, and one that holds neither",
         image(8, {{0, "FF00"}, {4, "0102"}}),
         {{"a.vkp", script({"#pragma enable old_equal_ff", "00000000: 4F4E", "#pragma disable old_equal_ff",
                            plain_line})}},
         {"--restore", "img.bin", "a.vkp"}, 1,
         said("a.vkp", 2, 1, "error",
              "at 0x00000000 the image holds FF00, neither the new bytes 4F4E to undo nor FFFF (no old column: "
              "erased)",
              "00000000: 4F4E") +
             said("a.vkp", 4, 1, "note", "at 0x00000004 the image already holds the old bytes 0102", plain_line) +
             report("a.vkp", 0, 1, 1, 0, 0, "undone") + "dravik-patch: 1 line failed: nothing written\n",
         image(8, {{0, "FF00"}, {4, "0102"}})},
        {"--force writes the lines that verify and skips the rest, saying so", image(8, {{4, "0102"}}),
         {{"a.vkp", script({"00000000: 0A0B 0C0D", plain_line})}}, {"--force", "img.bin", "a.vkp"}, 0,
         said("a.vkp", 1, 1, "warning",
              "at 0x00000000 the image holds 0000, neither the old bytes 0A0B nor the new bytes 0C0D; skipped",
              "00000000: 0A0B 0C0D") +
             report("a.vkp", 1, 0, 1, 0, 2) + "dravik-patch: wrote img.bin, skipping 1 line\n",
         image(8, {{4, "0304"}})},
        {"locations: either case, 0x, blanks around; not hexadecimal; none", image(16, {{10, "0102"}}),
         {{"a.vkp", script({"  0x0000000a\t: 0102 0304", "0000000G: 00 01", " : 00 01"})}},
         {"-Wno-not-address", "img.bin", "a.vkp"}, 1,
         said("a.vkp", 2, 1, "error", "the location '0000000G' is not a hexadecimal address [-Wnot-address]",
              "0000000G: 00 01") +
             said("a.vkp", 3, 2, "error", "the line has no location before its colon [-Wnot-address]", " : 00 01") +
             report("a.vkp", 1, 0, 0, 2, 2) + "dravik-patch: 2 lines failed: nothing written\n",
         image(16, {{10, "0102"}})},
        {"--base: a line patches at its address less the base; an address below it is an error",
         image(8, {{4, "0102"}}), {{"a.vkp", script({"00001004: 0102 0304", "00000FFF: 00 01"})}},
         {"--base", "0x1000", "img.bin", "a.vkp"}, 1,
         said("a.vkp", 2, 1, "error", "the address 0x00000FFF is below the base 0x00001000", "00000FFF: 00 01") +
             report("a.vkp", 1, 0, 0, 1, 2) + "dravik-patch: 1 line failed: nothing written\n",
         image(8, {{4, "0102"}})},
        {"--base: a line whose bytes run past the last 64-bit address is an error", image(32),
         {{"a.vkp", script({"FFFFFFFFFFFFFFF9: 0000000000000000 0102030405060708", "FFFFFFFFFFFFFFF8: 00 01"})}},
         {"--base", "0xFFFFFFFFFFFFFFF0", "img.bin", "a.vkp"}, 1,
         said("a.vkp", 1, 1, "error",
              "8 bytes from 0xFFFFFFFFFFFFFFF9 run past the last 64-bit address, 0xFFFFFFFFFFFFFFFF [-Wpast-64-bits]",
              "FFFFFFFFFFFFFFF9: 0000000000000000 0102030405060708") +
             "dravik-patch: the checks found 1 error in a.vkp: nothing written\n",
         image(32)},
        {"--base: past the last 64-bit address with the check off, the patcher refuses the line", image(32),
         {{"a.vkp", script({"FFFFFFFFFFFFFFF9: 0000000000000000 0102030405060708", "FFFFFFFFFFFFFFF8: 00 01"})}},
         {"-Wno-past-64-bits", "--base", "0xFFFFFFFFFFFFFFF0", "img.bin", "a.vkp"}, 1,
         said("a.vkp", 1, 1, "error",
              "8 bytes from 0xFFFFFFFFFFFFFFF9 run past the last 64-bit address, 0xFFFFFFFFFFFFFFFF",
              "FFFFFFFFFFFFFFF9: 0000000000000000 0102030405060708") +
             report("a.vkp", 1, 0, 0, 1, 1) + "dravik-patch: 1 line failed: nothing written\n",
         image(32)},
        {"old and new fields of different lengths, the check turned off", image(8),
         {{"a.vkp", script({"00000004: 0102 030405"})}}, {"-Wno-length-mismatch", "img.bin", "a.vkp"}, 1,
         said("a.vkp", 1, 1, "error",
              "the old field gives 2 bytes and the new one 3: a patch line replaces as many bytes as it checks "
              "[-Wlength-mismatch]",
              "00000004: 0102 030405") +
             report("a.vkp", 0, 0, 0, 1, 0) + "dravik-patch: 1 line failed: nothing written\n",
         image(8)},
        {"an odd digit count, the check turned off: the message names it as the cause", image(8),
         {{"a.vkp", script({"00000000: 0102 030", "00000004: 0506 0708"})}}, {"-Wno-odd-digits", "img.bin", "a.vkp"},
         1,
         said("a.vkp", 1, 1, "error",
              "the old field gives 2 bytes and the new one 7: a patch line replaces as many bytes as it checks; the "
              "checks say: '0' is the last of 3 digits, an odd count: it is paired with a CR after it, which reads "
              "as 0; the byte after the CR is then read as a digit, and line 2 as more of this field, up to its "
              "first blank [-Wodd-digits]",
              "00000000: 0102 030") +
             said("a.vkp", 2, 1, "error",
                  "this line is read in restore mode only: the script reads differently in the two modes here "
                  "(dravik-check tells why)",
                  "00000004: 0506 0708") +
             report("a.vkp", 0, 0, 0, 2, 0) + "dravik-patch: 2 lines failed: nothing written\n",
         image(8)},
        {"scripts apply one after the other, each on what the one before left", image(8, {{4, "0102"}}),
         {{"a.vkp", plain}, {"b.vkp", script({"00000004: 0304 0708"})}}, {"img.bin", "a.vkp", "b.vkp"}, 0,
         report("a.vkp", 1, 0, 0, 0, 2) + report("b.vkp", 1, 0, 0, 0, 2) + "dravik-patch: wrote img.bin\n",
         image(8, {{4, "0708"}})},
        {"a failure in any script writes nothing", image(8, {{4, "0102"}}),
         {{"a.vkp", plain}, {"b.vkp", script({"00000000: 0A 0B"})}}, {"img.bin", "a.vkp", "b.vkp"}, 1,
         report("a.vkp", 1, 0, 0, 0, 2) +
             said("b.vkp", 1, 1, "error",
                  "at 0x00000000 the image holds 00, neither the old bytes 0A nor the new bytes 0B", "00000000: 0A 0B") +
             report("b.vkp", 0, 0, 1, 0, 0) + "dravik-patch: 1 line failed: nothing written\n",
         image(8, {{4, "0102"}})},
        {"--dry-run verifies and reports and writes nothing", image(8, {{4, "0102"}}), {{"a.vkp", plain}},
         {"img.bin", "--dry-run", "a.vkp"}, 0, report("a.vkp", 1, 0, 0, 0, 2) + "dravik-patch: dry run: nothing written\n",
         image(8, {{4, "0102"}}), "", "0x00000004: 0102 -> 0304 (a.vkp:1)\n"},
        {"-o writes the patched image elsewhere and leaves the image alone", image(8, {{4, "0102"}}),
         {{"a.vkp", plain}}, {"-o", "out.bin", "img.bin", "a.vkp"}, 0,
         report("a.vkp", 1, 0, 0, 0, 2) + "dravik-patch: wrote out.bin\n", image(8, {{4, "0102"}}),
         image(8, {{4, "0304"}})},
        {"a script with no patch line is refused by the checks", image(8),
         {{"a.vkp", script({"; nothing", "/* here */"})}}, {"img.bin", "a.vkp"}, 1,
         said("a.vkp", 1, 1, "error",
              "no line of the script yields bytes in either mode: it converts to an empty output [-Wno-bytes]",
              "; nothing") +
             "dravik-patch: the checks found 1 error in a.vkp: nothing written\n",
         image(8)},
        {"a script with no patch line, the check turned off: still an error", image(8),
         {{"a.vkp", script({"; nothing", "/* here */"})}}, {"-Wno-no-bytes", "img.bin", "a.vkp"}, 1,
         "dravik-patch: no patch line could be read from a.vkp: nothing written\n", image(8)},

        /* --status: nothing written; each script's verdict on standard
        ** output, the trouble on standard error. */
        {"--status: every line holds its new bytes: applied, 0", image(8, {{4, "0304"}}), {{"a.vkp", plain}},
         {"--status", "img.bin", "a.vkp"}, 0, "", image(8, {{4, "0304"}}), "", "a.vkp: applied\n"},
        {"--status: every line holds its old bytes: not applied, 1", image(8, {{4, "0102"}}), {{"a.vkp", plain}},
         {"--status", "img.bin", "a.vkp"}, 1, "", image(8, {{4, "0102"}}), "", "a.vkp: not applied\n"},
        {"--status: some lines applied: partly, with runs of lines named", image(16, {{0, "0B"}, {1, "0C"}, {5, "09"}, {6, "0F"}}),
         {{"a.vkp", script({"00000000: 0A 0B", "00000001: 0A 0C", "; the rest", "00000004: 00 0D", "00000005: 00 0E",
                            "00000006: 00 0F"})}},
         {"--status", "img.bin", "a.vkp"}, 1, "", image(16, {{0, "0B"}, {1, "0C"}, {5, "09"}, {6, "0F"}}), "",
         "a.vkp: partly applied: applied 1-2, 6; not applied 4; other bytes 5\n"},
        {"--status: no line applied, some hold other bytes: not applied, named", image(8, {{1, "05"}}),
         {{"a.vkp", script({"00000000: 00 01", "00000001: 00 01"})}}, {"--status", "img.bin", "a.vkp"}, 1, "",
         image(8, {{1, "05"}}), "", "a.vkp: not applied: not applied 1; other bytes 2\n"},
        {"--status: several scripts, each against the image as it stands; the worst status",
         image(8, {{4, "0304"}}), {{"a.vkp", plain}, {"b.vkp", script({"00000004: 0304 0708"})}},
         {"--status", "img.bin", "a.vkp", "b.vkp"}, 1, "", image(8, {{4, "0304"}}), "",
         "a.vkp: applied\nb.vkp: not applied\n"},
        {"--status: restore's flag and --base are read as a patch run reads them",
         image(8, {{0, "4F4E"}}), {{"a.vkp", script({"#pragma enable old_equal_ff", "00001000: 4F4E"})}},
         {"--status", "--base", "1000", "img.bin", "a.vkp"}, 0, "", image(8, {{0, "4F4E"}}), "", "a.vkp: applied\n"},
        {"--status: the checks' warnings are told, the verdict given", image(8, {{4, "0304"}}),
         {{"a.vkp", script({plain_line, "00000005: 02 04"})}}, {"--status", "img.bin", "a.vkp"}, 0,
         said("a.vkp", 2, 9, "warning",
              "the bytes 0x00000005..0x00000005 are patched by this line and by line 1 with the same bytes "
              "[-Woverlap]",
              "00000005: 02 04"),
         image(8, {{4, "0304"}}), "", "a.vkp: applied\n"},
        {"--status: a script the checks refuse is trouble, 2; the others still answered", image(8, {{4, "0304"}}),
         {{"a.vkp", script({plain_line, "00000005: 02 05"})}, {"b.vkp", plain}}, {"--status", "img.bin", "a.vkp", "b.vkp"},
         2,
         said("a.vkp", 2, 9, "error",
              "the bytes 0x00000005..0x00000005 are patched by this line and by line 1 with other bytes: "
              "dravik-patch cannot apply both [-Woverlap]",
              "00000005: 02 05") +
             "dravik-patch: the checks found 1 error in a.vkp\n",
         image(8, {{4, "0304"}}), "", "b.vkp: applied\n"},
        {"--status: a script that cannot be read is trouble", image(8, {{4, "0102"}}), {{"a.vkp", plain}},
         {"--status", "img.bin", "none.vkp", "a.vkp"}, 2, "dravik-patch: cannot read none.vkp: No such file or directory\n",
         image(8, {{4, "0102"}}), "", "a.vkp: not applied\n"},
        {"--status: a line outside the image is trouble, told as a patch run tells it", image(8),
         {{"a.vkp", script({"00000010: 00 01"})}}, {"--status", "img.bin", "a.vkp"}, 2,
         said("a.vkp", 1, 1, "error", "0x00000010..0x00000010 is outside the image, 0x00000000..0x00000007",
              "00000010: 00 01") +
             "dravik-patch: every line of a.vkp lies past the end of the image, the lowest at 0x00000010: the "
             "locations look like flash addresses; --base 0x00000010 would place the lowest line at the image's "
             "start\n"
             "dravik-patch: 1 line of a.vkp cannot be verified in img.bin\n",
         image(8)},
        {"--status: no patch line, the check turned off: trouble", image(8),
         {{"a.vkp", script({"; nothing"})}}, {"--status", "-Wno-no-bytes", "img.bin", "a.vkp"}, 2,
         "dravik-patch: no patch line could be read from a.vkp\n", image(8)},
        {"--status -q: the status alone answers", image(8, {{4, "0102"}}),
         {{"a.vkp", plain}, {"b.vkp", script({"00000004: 0304 0708"})}}, {"--status", "-q", "img.bin", "a.vkp", "b.vkp"},
         1, "", image(8, {{4, "0102"}})},
        {"--status -q: only the errors of the trouble", image(8),
         {{"a.vkp", script({"00000010: 00 01", "00000003: 00 01"})}}, {"--status", "-q", "img.bin", "a.vkp"}, 2,
         said("a.vkp", 1, 1, "error", "0x00000010..0x00000010 is outside the image, 0x00000000..0x00000007",
              "00000010: 00 01") +
             "dravik-patch: 1 line of a.vkp cannot be verified in img.bin\n",
         image(8)},
        /* --backup: the image as it was, kept beside it. */
        {"--backup keeps the image as it was as IMAGE.orig", image(8, {{4, "0102"}}), {{"a.vkp", plain}},
         {"--backup", "img.bin", "a.vkp"}, 0, report("a.vkp", 1, 0, 0, 0, 2) + "dravik-patch: wrote img.bin\n",
         image(8, {{4, "0304"}}), "", "", {{"img.bin.orig", image(8, {{4, "0102"}})}}},
        {"--backup=SUFFIX names it IMAGE and the suffix; -v lists as it goes", image(8, {{4, "0102"}}),
         {{"a.vkp", plain}}, {"--backup=.bak", "-v", "img.bin", "a.vkp"}, 0,
         report("a.vkp", 1, 0, 0, 0, 2) + "dravik-patch: wrote img.bin\n", image(8, {{4, "0304"}}), "",
         "0x00000004: 0102 -> 0304 (a.vkp:1)\n", {{"img.bin.bak", image(8, {{4, "0102"}})}}},
        {"--backup=SUFFIX: the last given counts", image(8, {{4, "0102"}}), {{"a.vkp", plain}},
         {"--backup=~", "--backup=.bak", "img.bin", "a.vkp"}, 0,
         report("a.vkp", 1, 0, 0, 0, 2) + "dravik-patch: wrote img.bin\n", image(8, {{4, "0304"}}), "", "",
         {{"img.bin.bak", image(8, {{4, "0102"}})}}},
        {"--backup: an existing backup is not replaced, and nothing is written", image(8, {{4, "0102"}}),
         {{"a.vkp", plain}, {"img.bin.orig", "older"}}, {"--backup", "img.bin", "a.vkp"}, 2,
         report("a.vkp", 1, 0, 0, 0, 2) + "dravik-patch: img.bin.orig exists (--force replaces it): nothing written\n",
         image(8, {{4, "0102"}}), "", "", {{"img.bin.orig", "older"}}},
        {"--backup with --force replaces an existing backup", image(8, {{4, "0102"}}),
         {{"a.vkp", plain}, {"img.bin.orig", "older"}}, {"--backup", "--force", "img.bin", "a.vkp"}, 0,
         report("a.vkp", 1, 0, 0, 0, 2) + "dravik-patch: wrote img.bin\n", image(8, {{4, "0304"}}), "", "",
         {{"img.bin.orig", image(8, {{4, "0102"}})}}},
        {"--backup: nothing to write, no backup", image(8, {{4, "0304"}}), {{"a.vkp", plain}},
         {"--backup", "img.bin", "a.vkp"}, 0,
         said("a.vkp", 1, 1, "note", "at 0x00000004 the image already holds the new bytes 0304", plain_line) +
             report("a.vkp", 0, 1, 0, 0, 0) + "dravik-patch: img.bin unchanged\n",
         image(8, {{4, "0304"}})},
        {"--backup with --dry-run: no backup", image(8, {{4, "0102"}}), {{"a.vkp", plain}},
         {"--backup", "--dry-run", "img.bin", "a.vkp"}, 0,
         report("a.vkp", 1, 0, 0, 0, 2) + "dravik-patch: dry run: nothing written\n", image(8, {{4, "0102"}}), "",
         "0x00000004: 0102 -> 0304 (a.vkp:1)\n"},
        {"--backup of a run of several scripts", image(8, {{4, "0102"}}),
         {{"a.vkp", plain}, {"b.vkp", script({"00000004: 0304 0708"})}}, {"--backup", "img.bin", "a.vkp", "b.vkp"}, 0,
         report("a.vkp", 1, 0, 0, 0, 2) + report("b.vkp", 1, 0, 0, 0, 2) + "dravik-patch: wrote img.bin\n",
         image(8, {{4, "0708"}}), "", "", {{"img.bin.orig", image(8, {{4, "0102"}})}}},
        /* The listing of the changes, on standard output. */
        {"--dry-run lists each change: address, bytes before and after, script line; a long run shortened",
         image(40, {{4, "0102"}}),
         {{"a.vkp", script({"; two lines", plain_line,
                            "00000010: 000000000000000000000000000000000000 0102030405060708090A0B0C0D0E0F101112"})}},
         {"--dry-run", "img.bin", "a.vkp"}, 0,
         report("a.vkp", 2, 0, 0, 0, 20) + "dravik-patch: dry run: nothing written\n", image(40, {{4, "0102"}}), "",
         "0x00000004: 0102 -> 0304 (a.vkp:2)\n"
         "0x00000010: 00000000000000000000000000000000... (18 bytes) -> "
         "0102030405060708090A0B0C0D0E0F10... (18 bytes) (a.vkp:3)\n"},
        {"a line of exactly 16 bytes is listed whole", image(16),
         {{"a.vkp", script({"00000000: 00000000000000000000000000000000 0102030405060708090A0B0C0D0E0F10"})}},
         {"--dry-run", "img.bin", "a.vkp"}, 0,
         report("a.vkp", 1, 0, 0, 0, 16) + "dravik-patch: dry run: nothing written\n", image(16), "",
         "0x00000000: 00000000000000000000000000000000 -> 0102030405060708090A0B0C0D0E0F10 (a.vkp:1)\n"},
        {"the listing names only the lines that change, in script order, by the base's addresses",
         image(8, {{0, "0A"}, {4, "0304"}}),
         {{"a.vkp", script({"00001004: 0102 0304", "00001001: 00 0C", "00001000: 0A 0B"})}},
         {"--dry-run", "--base=1000", "img.bin", "a.vkp"}, 0,
         said("a.vkp", 1, 1, "note", "at 0x00001004 the image already holds the new bytes 0304", "00001004: 0102 0304") +
             report("a.vkp", 2, 1, 0, 0, 2) + "dravik-patch: dry run: nothing written\n",
         image(8, {{0, "0A"}, {4, "0304"}}), "",
         "0x00001001: 00 -> 0C (a.vkp:2)\n0x00001000: 0A -> 0B (a.vkp:3)\n"},
        {"a dry run's listing of a restore: the image's bytes now, then after, FF under the flag",
         image(8, {{0, "4F4E"}, {4, "0304"}}),
         {{"a.vkp", plain}, {"b.vkp", script({"#pragma enable old_equal_ff", "00000000: 4F4E"})}},
         {"--dry-run", "-R", "img.bin", "b.vkp", "a.vkp"}, 0,
         report("b.vkp", 1, 0, 0, 0, 2, "undone") + report("a.vkp", 1, 0, 0, 0, 2, "undone") +
             "dravik-patch: dry run: nothing written\n",
         image(8, {{0, "4F4E"}, {4, "0304"}}), "",
         "0x00000000: 4F4E -> FFFF (b.vkp:2)\n0x00000004: 0304 -> 0102 (a.vkp:1)\n"},
        {"a dry run with a failing line lists the lines that verify", image(8, {{4, "0105"}}),
         {{"a.vkp", script({"00000000: 0000 0A0B", "00000004: 0102 0304"})}}, {"--dry-run", "img.bin", "a.vkp"}, 1,
         said("a.vkp", 2, 1, "error",
              "at 0x00000004 the image holds 0105, neither the old bytes 0102 nor the new bytes 0304", plain_line) +
             report("a.vkp", 1, 0, 1, 0, 2) + "dravik-patch: 1 line failed: nothing written\n",
         image(8, {{4, "0105"}}), "", "0x00000000: 0000 -> 0A0B (a.vkp:1)\n"},
        {"-v lists the changes of a run that writes", image(8, {{4, "0102"}}),
         {{"a.vkp", plain}, {"b.vkp", script({"00000004: 0304 0708"})}}, {"-v", "img.bin", "a.vkp", "b.vkp"}, 0,
         report("a.vkp", 1, 0, 0, 0, 2) + report("b.vkp", 1, 0, 0, 0, 2) + "dravik-patch: wrote img.bin\n",
         image(8, {{4, "0708"}}), "", "0x00000004: 0102 -> 0304 (a.vkp:1)\n0x00000004: 0304 -> 0708 (b.vkp:1)\n"},
        {"--verbose with -o", image(8, {{4, "0102"}}), {{"a.vkp", plain}}, {"--verbose", "-o", "out.bin", "img.bin", "a.vkp"},
         0, report("a.vkp", 1, 0, 0, 0, 2) + "dravik-patch: wrote out.bin\n", image(8, {{4, "0102"}}),
         image(8, {{4, "0304"}}), "0x00000004: 0102 -> 0304 (a.vkp:1)\n"},
        /* -q: the errors alone. */
        {"-q: a run that writes says nothing", image(8, {{4, "0102"}}),
         {{"a.vkp", script({plain_line, "00000005: 02 04", "00000000: 00 00"})}}, {"-q", "img.bin", "a.vkp"}, 0, "",
         image(8, {{4, "0304"}})},
        {"-q with --dry-run: neither the listing nor the report", image(8, {{4, "0102"}}), {{"a.vkp", plain}},
         {"--quiet", "--dry-run", "img.bin", "a.vkp"}, 0, "", image(8, {{4, "0102"}})},
        {"-q: the errors and why nothing was written, not the notes", image(8, {{4, "0304"}}),
         {{"a.vkp", script({"00000000: 0000 0A0B", plain_line, "00000002: 01 02"})}}, {"-q", "img.bin", "a.vkp"}, 1,
         said("a.vkp", 3, 1, "error",
              "at 0x00000002 the image holds 00, neither the old bytes 01 nor the new bytes 02", "00000002: 01 02") +
             "dravik-patch: 1 line failed: nothing written\n",
         image(8, {{4, "0304"}})},
        {"-q with --force: a skipped line is a warning, not told", image(8, {{4, "0102"}}),
         {{"a.vkp", script({"00000000: 0A0B 0C0D", plain_line})}}, {"-q", "--force", "img.bin", "a.vkp"}, 0, "",
         image(8, {{4, "0304"}})},
        {"-q: an error of the checks and its note are told", image(8, {{4, "0102"}}),
         {{"a.vkp", script({plain_line, "00000005: 02 05"})}}, {"-q", "-Wno-overlap", "img.bin", "a.vkp"}, 1,
         said("a.vkp", 2, 1, "error",
              "0x00000005..0x00000005 overlaps line 1, 0x00000004..0x00000005, with other bytes [-Woverlap]",
              "00000005: 02 05") +
             said("a.vkp", 1, 1, "note", "the line it overlaps", plain_line) +
             "dravik-patch: 2 lines failed: nothing written\n",
         image(8, {{4, "0102"}})},
        {"-q: the checks' refusal is told", image(8, {{4, "0102"}}),
         {{"a.vkp", script({plain_line, "00000005: 02 05"})}}, {"-q", "img.bin", "a.vkp"}, 1,
         said("a.vkp", 2, 9, "error",
              "the bytes 0x00000005..0x00000005 are patched by this line and by line 1 with other bytes: "
              "dravik-patch cannot apply both [-Woverlap]",
              "00000005: 02 05") +
             "dravik-patch: the checks found 1 error in a.vkp: nothing written\n",
         image(8, {{4, "0102"}})},
    };
    return cases;
}

TEST(dravik_patch, image_and_script_cases)
{
    for (const patch_case &c : patch_cases()) {
        SCOPED_TRACE(c.name);
        test::temp_dir dir;
        test::write_file(dir.path("img.bin"), c.image);
        for (const auto &[name, text] : c.scripts)
            test::write_file(dir.path(name), text);
        test::run_result r = test::run(patch_binary, c.args, dir.root);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(test::hex(test::read_file(dir.path("img.bin"))), test::hex(c.after));
        if (!c.out_after.empty()) {
            EXPECT_EQ(test::hex(test::read_file(dir.path("out.bin"))), test::hex(c.out_after));
        } else {
            EXPECT_FALSE(test::exists(dir.path("out.bin")));
        }
        bool backup_listed = false;
        for (const auto &[name, bytes] : c.files_after) {
            EXPECT_EQ(test::hex(test::read_file(dir.path(name))), test::hex(bytes)) << name;
            backup_listed = backup_listed || name == "img.bin.orig";
        }
        if (!backup_listed) {
            EXPECT_FALSE(test::exists(dir.path("img.bin.orig")));
        }
        EXPECT_EQ(test::leftovers(dir.root), std::vector<std::string>{}) << "a new file of a save was left behind";
    }
}

/* A run whose files are made by hand: bad images, scripts and options. */
struct input_case {
    const char *name;
    void (*make)(const std::string &dir);
    std::vector<std::string> args;
    int status;
    // Expected apart from `err`, because --version answers on standard output.
    std::string out;
    std::string err;
};

void image_and_script(const std::string &dir)
{
    test::write_file(dir + "/img.bin", image(8, {{4, "0102"}}));
    test::write_file(dir + "/a.vkp", plain);
}
#if defined(_WIN32)
void image_is_a_directory(const std::string &dir)
{
    image_and_script(dir);
    std::filesystem::create_directory(std::filesystem::u8path(dir + "/dir.bin"));
}
void image_of_2_gib(const std::string &dir)
{
    image_and_script(dir);
    test::write_file(dir + "/big.bin", "");
    std::filesystem::resize_file(std::filesystem::u8path(dir + "/big.bin"), std::uintmax_t{1} << 31);
}
#else
void image_is_a_directory(const std::string &dir)
{
    image_and_script(dir);
    mkdir((dir + "/dir.bin").c_str(), 0755);
}
void image_is_a_device(const std::string &dir)
{
    image_and_script(dir);
    EXPECT_EQ(symlink("/dev/null", (dir + "/null.bin").c_str()), 0);
}
void image_of_2_gib(const std::string &dir)
{
    image_and_script(dir);
    int fd = open((dir + "/big.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_EQ(ftruncate(fd, off_t{1} << 31), 0);
    close(fd);
}
/* The largest image there may be, sparse, and a line at its last byte. */
void image_of_2_gib_less_1(const std::string &dir)
{
    image_and_script(dir);
    int fd = open((dir + "/big.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_EQ(ftruncate(fd, (off_t{1} << 31) - 1), 0);
    close(fd);
    test::write_file(dir + "/last.vkp", script({"7FFFFFFE: 00 01"}));
}
#endif

// What the tool says when the command line itself is wrong. The rows that expect it all have
// status 2, the same status as for a file that cannot be read.
std::string usage_hint(const std::string &message)
{
    return "dravik-patch: " + message + "\nTry 'dravik-patch --help' for more.\n";
}

const std::vector<input_case> &input_cases()
{
    static const std::vector<input_case> cases = {
        {"a missing image", image_and_script, {"none.bin", "a.vkp"}, 2, "",
         "dravik-patch: cannot read none.bin: No such file or directory\n"},
        {"an image that is a directory", image_is_a_directory, {"dir.bin", "a.vkp"}, 2, "",
         "dravik-patch: cannot read dir.bin: Is a directory\n"},
#if !defined(_WIN32)
        {"an image that is not a regular file", image_is_a_device, {"null.bin", "a.vkp"}, 2, "",
         "dravik-patch: null.bin is not a regular file\n"},
#endif
        {"an image larger than 2 GiB - 1 bytes", image_of_2_gib, {"big.bin", "a.vkp"}, 2, "",
         "dravik-patch: big.bin is larger than 2 GiB - 1 bytes\n"},
#if !defined(_WIN32)
        {"an image of 2 GiB - 1 bytes is mapped and patched at its last byte", image_of_2_gib_less_1,
         {"--dry-run", "big.bin", "last.vkp"}, 0, "0x7FFFFFFE: 00 -> 01 (last.vkp:1)\n",
         report("last.vkp", 1, 0, 0, 0, 1) + "dravik-patch: dry run: nothing written\n"},
#endif
        {"a script that cannot be read: nothing written", image_and_script, {"img.bin", "a.vkp", "none.vkp"}, 2, "",
         report("a.vkp", 1, 0, 0, 0, 2) + "dravik-patch: cannot read none.vkp: No such file or directory\n"},
        {"no script", image_and_script, {"img.bin"}, 2, "", usage_hint("an image and at least one script are needed")},
        {"an unknown option", image_and_script, {"--frob", "img.bin", "a.vkp"}, 2, "",
         usage_hint("unknown option '--frob'")},
        {"an unknown short option", image_and_script, {"-Rx", "img.bin", "a.vkp"}, 2, "",
         usage_hint("unknown option '-x'")},
        {"a base that is not hexadecimal", image_and_script, {"--base=12G", "img.bin", "a.vkp"}, 2, "",
         usage_hint("option '--base' takes a hexadecimal address, not '12G'")},
        {"an option without its value", image_and_script, {"img.bin", "a.vkp", "-o"}, 2, "",
         usage_hint("option '-o' needs a value")},
        {"a flag with a value", image_and_script, {"--force=yes", "img.bin", "a.vkp"}, 2, "",
         usage_hint("option '--force' takes no value")},
        {"an unknown export format", image_and_script, {"--export", "bin", "-o", "x", "a.vkp"}, 2, "",
         usage_hint("unknown export format 'bin' (ihex or srec)")},
        {"an export without -o", image_and_script, {"--export=ihex", "a.vkp"}, 2, "",
         usage_hint("--export needs -o OUT")},
        {"an export of two scripts", image_and_script, {"--export=srec", "-oout", "a.vkp", "a.vkp"}, 2, "",
         usage_hint("--export takes one script")},
        {"--force with --export", image_and_script, {"--export=srec", "-o", "out", "--force", "a.vkp"}, 2, "",
         usage_hint("--force does not go with --export")},
        {"--status with -o", image_and_script, {"--status", "-o", "out.bin", "img.bin", "a.vkp"}, 2, "",
         usage_hint("-o does not go with --status")},
        {"--status with -R", image_and_script, {"--status", "-R", "img.bin", "a.vkp"}, 2, "",
         usage_hint("-R does not go with --status")},
        {"--status with --dry-run", image_and_script, {"--status", "--dry-run", "img.bin", "a.vkp"}, 2, "",
         usage_hint("--dry-run does not go with --status")},
        {"--status with no script", image_and_script, {"--status", "img.bin"}, 2, "",
         usage_hint("an image and at least one script are needed")},
        {"--status of a missing image", image_and_script, {"--status", "none.bin", "a.vkp"}, 2, "",
         "dravik-patch: cannot read none.bin: No such file or directory\n"},
        {"--backup with -o: the image is not replaced", image_and_script,
         {"--backup", "-o", "out.bin", "img.bin", "a.vkp"}, 2, "",
         usage_hint("--backup does not go with -o: the image is not replaced")},
        {"--backup with --export", image_and_script, {"--backup", "--export=ihex", "-o", "out.hex", "a.vkp"}, 2, "",
         usage_hint("--backup does not go with --export")},
        {"--backup with --status", image_and_script, {"--backup", "--status", "img.bin", "a.vkp"}, 2, "",
         usage_hint("--backup does not go with --status")},
        {"--backup= with no suffix", image_and_script, {"--backup=", "img.bin", "a.vkp"}, 2, "",
         usage_hint("option '--backup=' needs a suffix")},
        {"--backup= with a path separator", image_and_script, {"--backup=/x", "img.bin", "a.vkp"}, 2, "",
         usage_hint("the backup's suffix '/x' holds a path separator")},
        {"--backup takes the next argument as an operand", image_and_script, {"--backup", "img.bin"}, 2, "",
         usage_hint("an image and at least one script are needed")},
        {"-q with -v", image_and_script, {"-q", "-v", "img.bin", "a.vkp"}, 2, "", usage_hint("-q does not go with -v")},
        {"-q with --export: nothing but the file", image_and_script, {"-q", "--export=ihex", "-o", "out.hex", "a.vkp"},
         0, "", ""},
        {"--version", image_and_script, {"--version"}, 0, std::string("dravik-patch ") + DRAVIK_VERSION + "\n",
         ""},
        {"operands after -- may begin with a dash", image_and_script, {"--", "-x.bin", "a.vkp"}, 2, "",
         "dravik-patch: cannot read -x.bin: No such file or directory\n"},
    };
    return cases;
}

TEST(dravik_patch, bad_inputs_and_options)
{
    for (const input_case &c : input_cases()) {
        SCOPED_TRACE(c.name);
        test::temp_dir dir;
        // The files must be there before the run, since several rows are about what the tool finds
        // when it opens them.
        c.make(dir.root);
        test::run_result r = test::run(patch_binary, c.args, dir.root);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(test::hex(test::read_file(dir.path("img.bin"))), test::hex(image(8, {{4, "0102"}})))
            << "the image was changed";
        EXPECT_EQ(test::leftovers(dir.root), std::vector<std::string>{}) << "a new file of a save was left behind";
    }
}

TEST(dravik_patch, help_goes_to_standard_output)
{
    test::temp_dir dir;
    test::run_result r = test::run(patch_binary, {"--help"}, dir.root);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("Usage: dravik-patch [options] IMAGE SCRIPT.vkp [SCRIPT2.vkp ...]\n", 0), 0U);
}

#if !defined(_WIN32)
/* A script named - is read from standard input, whole, and its messages
** call it <stdin>: the image is patched as from a file, streamed alone,
** in memory beside another script, and exported. */
TEST(dravik_patch, a_script_on_standard_input)
{
    test::temp_dir dir;
    test::write_file(dir.path("in.vkp"), script({"00000004: 0000 0102", "00000001: 00 FF", "0000000G: 00 11"}));
    test::write_file(dir.path("first.vkp"), script({"00000006: 00 00"}));
    const std::string failed = "<stdin>:3:1: warning: the location '0000000G' is not a hexadecimal address "
                               "[-Wnot-address]; skipped\n"
                               "0000000G: 00 11\n"
                               "^\n";
    struct stdin_case {
        const char *name;
        const char *args;
        const char *image; /* after the run */
        std::string err;
    } cases[] = {
        {"streamed", "-Wno-not-address --force -o out.bin img.bin -", "\x00\xFF\x00\x00\x01\x02\x00\x00",
         failed + report("<stdin>", 2, 0, 0, 1, 3) + "dravik-patch: wrote out.bin, skipping 1 line\n"},
        {"in memory", "-Wno-not-address --force -o out.bin img.bin first.vkp -", "\x00\xFF\x00\x00\x01\x02\x00\x00",
         said("first.vkp", 1, 1, "note", "at 0x00000006 the image already holds the new bytes 00", "00000006: 00 00") +
             report("first.vkp", 0, 1, 0, 0, 0) + failed + report("<stdin>", 2, 0, 0, 1, 3) +
             "dravik-patch: wrote out.bin, skipping 1 line\n"},
        {"exported", "-Wno-not-address --export srec -o out.bin -", nullptr,
         "<stdin>:3:1: error: the location '0000000G' is not a hexadecimal address [-Wnot-address]\n"
         "0000000G: 00 11\n^\n"
         "<stdin>: exported 2, invalid 1, bytes 3\ndravik-patch: 1 line failed: nothing written\n"},
    };
    for (const stdin_case &c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(dir.path("img.bin"), std::string(8, '\0'));
        test::run_result r =
            test::run("/bin/sh", {"-c", "exec \"$0\" " + std::string(c.args) + " <in.vkp", patch_binary}, dir.root);
        EXPECT_EQ(r.status, c.image != nullptr ? 0 : 1);
        EXPECT_EQ(r.err, c.err);
        if (c.image != nullptr) {
            EXPECT_EQ(test::read_file(dir.path("out.bin")), std::string(c.image, 8));
        }
    }
}
#endif

/* The image that `script` applies to at base 0x000F0000 (its lines' old
** bytes, zero elsewhere, `size` bytes), the image patched and the script's
** report, from the reference walks' reading.  The lines do not overlap. */
void images_for(const std::string &script, std::size_t size, std::string *before, std::string *after,
                std::string *report_line)
{
    // The function returns void because ASSERT_TRUE leaves it with a plain return. After such a
    // failure the outputs are incomplete, which is why the caller wraps the call in
    // ASSERT_NO_FATAL_FAILURE.
    int applied = 0;
    int already = 0;
    int changed = 0;
    // Must equal the --base that the test passes to the tool, or the expected image is shifted
    // against the real one.
    constexpr std::uint64_t base = 0xF0000;
    // The walks are used here and not the quick pass, so that the expected image does not come
    // from the reading that the large scripts are meant to test.
    script_lines read = read_lines_by_steps(script);
    *before = std::string(size, '\0');
    *after = *before;
    for (const patch_line &line : read.lines) {
        std::uint64_t address = 0;
        ASSERT_TRUE(parse_address(script.data() + line.location, script.data() + line.colon, &address));
        std::string old_bytes(line.old_size, '\0');
        std::string new_bytes(line.new_size, '\0');
        line_bytes(read, script.data(), line, true, &old_bytes[0]);
        line_bytes(read, script.data(), line, false, &new_bytes[0]);
        // `size` must cover the highest line: replace throws when the offset lies beyond the end,
        // and makes the string longer when only the tail of the bytes does. An address below the
        // base would wrap to a huge offset and throw as well.
        before->replace(address - base, old_bytes.size(), old_bytes);
        after->replace(address - base, new_bytes.size(), new_bytes);
        // A line whose old and new bytes are equal counts as already applied, since the image
        // holds its new bytes from the start. The conditional yields the counter itself, not a
        // copy, so the increment reaches it.
        ++(old_bytes == new_bytes ? already : applied);
        // Only bytes that differ count: 0102 to 0104 adds 1. The index runs over the old bytes and
        // is used for both strings, so both fields of a line must have the same length.
        for (std::size_t i = 0; i < old_bytes.size(); ++i)
            changed += old_bytes[i] != new_bytes[i] ? 1 : 0;
    }
    *report_line = report("big.vkp", applied, already, 0, 0, changed);
}

/* Large scripts: the lines are applied as the quick reading, in a thread
** of its own, hands them over.  Alone, a script's reading goes through a
** ring of lines, which its 180,000 lines fill several times over, and its
** image is made part by part from a view of the image; before a second
** script (here one already applied) its lines are written into the image in
** memory.  A script that the quick reading gives up on near its end (text
** after a closing star and slash), or whose last line goes back below the
** others, goes the long way (read again whole, or with what was written
** put back); the image comes out the same every way. */
TEST(dravik_patch, large_scripts_read_beside_their_application)
{
    const std::string generated = bench::make_patch_script(std::size_t{8} << 20);
    const std::string cases[] = {
        generated,
        generated + "/* the end */ of it\r\n004F0000: 00 01\r\n",
        generated + "000F0000: 00 07\r\n",
    };
    for (const std::string &script : cases) {
        std::string before;
        std::string after;
        std::string report_line;
        ASSERT_NO_FATAL_FAILURE(images_for(script, std::size_t{7} << 20, &before, &after, &report_line));
        for (bool alone : {true, false}) {
            SCOPED_TRACE(script.substr(script.size() - 40) + (alone ? " alone" : " and a script already applied"));
            test::temp_dir dir;
            test::write_file(dir.path("img.bin"), before);
            test::write_file(dir.path("big.vkp"), script);
            /* A second script whose one line the first already applied. */
            char pair[3];
            std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned char>(after[0]));
            const std::string second_line = std::string("000F0000: ") + pair + " " + pair;
            test::write_file(dir.path("none.vkp"), second_line + "\r\n");
            std::vector<std::string> args{"--base", "F0000", "-o", "out.bin", "img.bin", "big.vkp"};
            if (!alone)
                args.emplace_back("none.vkp");
            test::run_result r = test::run(patch_binary, args, dir.root);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err.substr(r.err.find("big.vkp: applied")),
                      report_line +
                          (alone ? ""
                                 : said("none.vkp", 1, 1, "note",
                                        std::string("at 0x000F0000 the image already holds the new bytes ") + pair,
                                        second_line) +
                                       report("none.vkp", 0, 1, 0, 0, 0)) +
                          "dravik-patch: wrote out.bin\n");
            EXPECT_TRUE(test::read_file(dir.path("out.bin")) == after) << "the patched image is not the one expected";
            EXPECT_TRUE(test::read_file(dir.path("img.bin")) == before);
        }
    }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(_WIN32)
/* A limit of 200 MiB on the address space, set in the child before it
** starts the tool. */
void limit_address_space()
{
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = rlim_t{200} << 20;
    setrlimit(RLIMIT_AS, &limit);
}

/* Memory that runs out while the lines are applied beside their reading
** (here the 1.5 million lines of a script that all fall outside a 16-byte
** image, each kept for the report, under a limit on the address space) is
** "out of memory", status 2, not an abort with the reading's thread still
** running.  Not in AddressSanitizer's builds, whose shadow memory needs
** more address space than the limit; "address_limit" in the name keeps it
** out of the valgrind run for the same reason. */
TEST(dravik_patch, memory_out_beside_the_reading_address_limit)
{
    test::temp_dir dir;
    std::string script;
    char line[32];
    for (unsigned i = 0; i < 1500000; ++i) {
        std::snprintf(line, sizeof line, "%08X: 01 02\r\n", 0x10000 + i);
        script += line;
    }
    test::write_file(dir.path("many.vkp"), script);
    test::write_file(dir.path("tiny.bin"), std::string(16, '\0'));
    test::run_result r = test::run(patch_binary, {"--dry-run", "tiny.bin", "many.vkp"}, dir.root, {},
                                   limit_address_space);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "dravik-patch: out of memory\n");
}
#endif

#if !defined(_WIN32)
/* The image keeps its permission bits when it is replaced. */
TEST(dravik_patch, the_image_keeps_its_permissions)
{
    test::temp_dir dir;
    image_and_script(dir.root);
    ASSERT_EQ(chmod(dir.path("img.bin").c_str(), 0640), 0);
    test::run_result r = test::run(patch_binary, {"img.bin", "a.vkp"}, dir.root);
    EXPECT_EQ(r.status, 0);
    struct stat info {};
    ASSERT_EQ(stat(dir.path("img.bin").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640U);
    EXPECT_EQ(test::hex(test::read_file(dir.path("img.bin"))), test::hex(image(8, {{4, "0304"}})));
}
#endif

#if !defined(_WIN32)
/* The backup is the image's old file itself when no other name leads to
** it (its file number, bits and time kept), a copy when one does (the
** other name keeps the old bytes apart from it), and made beside the name
** given for an image behind a symbolic link; a backup name that is the
** image itself, or not a regular file, is refused with nothing written. */
TEST(dravik_patch, the_backup_is_the_old_file_or_a_copy)
{
    const std::string old_bytes = image(8, {{4, "0102"}});
    const std::string new_bytes = image(8, {{4, "0304"}});
    const std::string wrote = report("a.vkp", 1, 0, 0, 0, 2) + "dravik-patch: wrote img.bin\n";
    struct stat before {};
    struct stat backup {};
    {
        SCOPED_TRACE("one name: the old file");
        test::temp_dir dir;
        image_and_script(dir.root);
        ASSERT_EQ(chmod(dir.path("img.bin").c_str(), 0640), 0);
        ASSERT_EQ(stat(dir.path("img.bin").c_str(), &before), 0);
        test::run_result r = test::run(patch_binary, {"--backup", "img.bin", "a.vkp"}, dir.root);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, wrote);
        ASSERT_EQ(stat(dir.path("img.bin.orig").c_str(), &backup), 0);
        EXPECT_EQ(backup.st_ino, before.st_ino);
        EXPECT_EQ(backup.st_nlink, 1U);
        EXPECT_EQ(backup.st_mode & 07777, 0640U);
        EXPECT_EQ(backup.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_EQ(test::hex(test::read_file(dir.path("img.bin.orig"))), test::hex(old_bytes));
        EXPECT_EQ(test::hex(test::read_file(dir.path("img.bin"))), test::hex(new_bytes));
    }
    {
        SCOPED_TRACE("another name: a copy");
        test::temp_dir dir;
        image_and_script(dir.root);
        ASSERT_EQ(link(dir.path("img.bin").c_str(), dir.path("other.bin").c_str()), 0);
        ASSERT_EQ(stat(dir.path("img.bin").c_str(), &before), 0);
        test::run_result r = test::run(patch_binary, {"--backup", "img.bin", "a.vkp"}, dir.root);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, wrote);
        ASSERT_EQ(stat(dir.path("img.bin.orig").c_str(), &backup), 0);
        EXPECT_NE(backup.st_ino, before.st_ino);
        EXPECT_EQ(test::hex(test::read_file(dir.path("img.bin.orig"))), test::hex(old_bytes));
        EXPECT_EQ(test::hex(test::read_file(dir.path("other.bin"))), test::hex(old_bytes));
        EXPECT_EQ(test::leftovers(dir.root), std::vector<std::string>{});
    }
    {
        SCOPED_TRACE("an image behind a symbolic link: the backup beside the link");
        test::temp_dir dir;
        image_and_script(dir.root);
        ASSERT_EQ(symlink("img.bin", dir.path("link.bin").c_str()), 0);
        test::run_result r = test::run(patch_binary, {"--backup", "link.bin", "a.vkp"}, dir.root);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, report("a.vkp", 1, 0, 0, 0, 2) + "dravik-patch: wrote link.bin\n");
        struct stat info {};
        ASSERT_EQ(lstat(dir.path("link.bin.orig").c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(test::hex(test::read_file(dir.path("link.bin.orig"))), test::hex(old_bytes));
        EXPECT_EQ(test::hex(test::read_file(dir.path("img.bin"))), test::hex(new_bytes));
    }
    const struct {
        const char *name;
        void (*make)(const std::string &dir);
        std::string err;
    } refused[] = {
        {"a backup name that leads to the image itself",
         [](const std::string &dir) { EXPECT_EQ(symlink("img.bin", (dir + "/img.bin.orig").c_str()), 0); },
         "dravik-patch: the backup img.bin.orig is img.bin itself: nothing written\n"},
        {"a backup name that is a directory",
         [](const std::string &dir) { EXPECT_EQ(mkdir((dir + "/img.bin.orig").c_str(), 0755), 0); },
         "dravik-patch: the backup img.bin.orig is not a regular file: nothing written\n"},
        {"a backup name that leads to a device",
         [](const std::string &dir) { EXPECT_EQ(symlink("/dev/null", (dir + "/img.bin.orig").c_str()), 0); },
         "dravik-patch: the backup img.bin.orig is not a regular file: nothing written\n"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        test::temp_dir dir;
        image_and_script(dir.root);
        c.make(dir.root);
        test::run_result r = test::run(patch_binary, {"--backup", "--force", "img.bin", "a.vkp"}, dir.root);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, report("a.vkp", 1, 0, 0, 0, 2) + c.err);
        EXPECT_EQ(test::hex(test::read_file(dir.path("img.bin"))), test::hex(old_bytes));
        EXPECT_EQ(test::leftovers(dir.root), std::vector<std::string>{});
    }
}
#endif

/* The README's worked example: the dry run's exact report, the patch, the
** second run's notes and the undo. */
TEST(dravik_patch, the_bundled_example)
{
    test::temp_dir dir;
    // The tool works on copies, as it writes the image in place and the bundled files are needed
    // unchanged for the comparisons below.
    test::write_file(dir.path("handset-fw.bin"), test::read_file(examples + "handset-fw.bin"));
    test::write_file(dir.path("handset.vkp"), test::read_file(examples + "handset.vkp"));
    // Shared by all four runs, which build on each other: each one starts from the image that the
    // run before it left, so their order matters.
    const std::vector<std::string> args{"--base", "0x129000", "handset-fw.bin", "handset.vkp"};

    std::vector<std::string> dry{"--dry-run"};
    dry.insert(dry.end(), args.begin(), args.end());
    test::run_result r = test::run(patch_binary, dry, dir.root);
    EXPECT_EQ(r.status, 0);
    // Only the messages are compared here. That the dry run left the image alone shows in the next
    // run, which must still turn it into the patched image.
    EXPECT_EQ(r.err, test::read_file(examples + "handset-dry-run.txt"));

    r = test::run(patch_binary, args, dir.root);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(test::read_file(dir.path("handset-fw.bin")) == test::read_file(examples + "handset-fw-patched.bin"))
        << "the patched image differs from examples/handset-fw-patched.bin";

    // The same command on the image already patched: it must succeed again, with the notes and the
    // report that the expected text holds.
    r = test::run(patch_binary, args, dir.root);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, test::read_file(examples + "handset-again.txt"));

    // The options go before the shared arguments, so the undo uses the same base, image and script
    // as the patch it takes back.
    std::vector<std::string> undo{"-R"};
    undo.insert(undo.end(), args.begin(), args.end());
    r = test::run(patch_binary, undo, dir.root);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(test::read_file(dir.path("handset-fw.bin")) == test::read_file(examples + "handset-fw.bin"))
        << "the undo did not give the image back";
}

} // namespace
