/*
** The companion tools' command lines from end to end: both read options
** one way (cli.h), so one table of cases runs for each, with the exact
** output, messages and status: the accepted forms (values attached or
** next, grouped letters, options after the files), "--" and "-", and the
** usage errors (unknown options, abbreviations, missing and bad values),
** each told as the tool's name and the error, then "Try 'TOOL --help'
** for more.".  Standard input is empty.
*/
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dravik_version.h"
#include "support.h"

namespace {

struct option_case {
    const char *tool; /* "check" or "patch" */
    const char *name;
    std::vector<std::string> args;
    int status;
    std::string out; /* what standard output begins with; all of it when "" */
    std::string err;
};

std::string hint(const char *tool, const std::string &message)
{
    std::string program = std::string("dravik-") + tool;
    return program + ": " + message + "\nTry '" + program + " --help' for more.\n";
}

TEST(companion_tools, options_from_end_to_end)
{
    test::temp_dir dir;
    test::write_file(dir.path("warned.vkp"), "#Pragma enable old_equal_ff\r\n00000001: 01 02\r\n");
    test::write_file(dir.path("a.vkp"), "00000011: 00 01\r\n");
    test::write_file(dir.path("img.bin"), std::string(32, '\0'));
    test::write_file(dir.path("cyr.vkp"), "00000011: 00 01 ; \xC6\r\n");
    const std::string warned = "warned.vkp: 1 patch line, 1 byte (apply), 1 byte (restore), 0 errors, 1 warning\n";
    const std::string unwarned =
        "warned.vkp: 1 patch line, 1 byte (apply), 1 byte (restore), 0 errors, 0 warnings\n";
    const std::string json = "{\"file\":\"warned.vkp\",\"line\":1,";
    const std::string dry = "a.vkp: applied 1, already applied 0, mismatched 0, invalid 0, bytes changed 1\n"
                            "dravik-patch: dry run: nothing written\n";
    const std::string below = "a.vkp:1:1: error: the address 0x00000011 is below the base 0x00000012\n"
                              "00000011: 00 01\n^\n"
                              "a.vkp: applied 0, already applied 0, mismatched 0, invalid 1, bytes changed 0\n"
                              "dravik-patch: 1 line failed: nothing written\n";
    const option_case cases[] = {
        {"check", "--format=json", {"--format=json", "warned.vkp"}, 0, json, warned},
        {"check", "--format json", {"--format", "json", "warned.vkp"}, 0, json, warned},
        {"check", "the last --format counts", {"--format", "json", "--format=text", "-q", "warned.vkp"}, 0,
         "warned.vkp:1:", ""},
        {"check", "grouped letters", {"-qh"}, 0, "usage: dravik-check", ""},
        {"check", "an option after the file", {"warned.vkp", "-q"}, 0, "warned.vkp:1:", ""},
        {"check", "-W's value attached", {"-Wno-misspelt-pragma", "warned.vkp"}, 0, "", unwarned},
        {"check", "-W's value next", {"-W", "no-misspelt-pragma", "warned.vkp"}, 0, "", unwarned},
        {"check", "-- ends the options", {"--", "-q"}, 2, "", "dravik-check: cannot read -q: No such file or directory\n"},
        {"check", "- is standard input", {"-q", "-Wno-no-bytes", "-"}, 0, "", ""},
        {"check", "--version", {"--version"}, 0, "dravik-check " DRAVIK_VERSION "\n", ""},
        {"check", "an unknown long option", {"--frob", "warned.vkp"}, 2, "", hint("check", "unknown option '--frob'")},
        {"check", "an unknown option with a value", {"--frob=1", "warned.vkp"}, 2, "",
         hint("check", "unknown option '--frob'")},
        {"check", "an abbreviation", {"--list", "warned.vkp"}, 2, "", hint("check", "unknown option '--list'")},
        {"check", "an unknown letter in a group", {"-qx", "warned.vkp"}, 2, "", hint("check", "unknown option '-x'")},
        {"check", "a missing value", {"warned.vkp", "--format"}, 2, "",
         hint("check", "option '--format' needs a value")},
        {"check", "a missing letter's value", {"warned.vkp", "-qW"}, 2, "", hint("check", "option '-W' needs a value")},
        {"check", "a flag with a value", {"--quiet=yes", "warned.vkp"}, 2, "",
         hint("check", "option '--quiet' takes no value")},
        {"check", "a bad format", {"--format=xml", "warned.vkp"}, 2, "",
         hint("check", "unknown format 'xml' (text, json or sarif)")},
        {"check", "a bad colour", {"--color=sometimes", "warned.vkp"}, 2, "",
         hint("check", "unknown colour choice 'sometimes' in --color (auto, always or never)")},
        {"check", "--color WHEN", {"--color", "never", "-q", "warned.vkp"}, 0, "warned.vkp:1:", ""},
        {"check", "SARIF is no listing", {"--listing", "--format=sarif", "warned.vkp"}, 2, "",
         hint("check", "--listing and --format=sarif cannot be used together")},
        {"check", "an unknown check", {"-Wfrob", "warned.vkp"}, 2, "", hint("check", "no check is named 'frob' in -Wfrob")},
        {"check", "the first wrong argument is told", {"-Wfrob", "--frob"}, 2, "",
         hint("check", "no check is named 'frob' in -Wfrob")},
        {"check", "--help after a wrong option", {"--frob", "--help"}, 2, "", hint("check", "unknown option '--frob'")},
        {"check", "no file", {"-q"}, 2, "", hint("check", "no script named")},
        {"check", "--encoding ENC", {"--encoding", "cp1251", "-q", "warned.vkp"}, 0, "warned.vkp:1:", ""},
        {"check", "a bad encoding", {"--encoding=utf8", "warned.vkp"}, 2, "",
         hint("check", "unknown encoding 'utf8' (auto, utf-8 or cp1251)")},

        {"patch", "--base=ADDR", {"--dry-run", "--base=12", "img.bin", "a.vkp"}, 1, "", below},
        {"patch", "--base ADDR", {"--dry-run", "--base", "12", "img.bin", "a.vkp"}, 1, "", below},
        {"patch", "options after the files", {"img.bin", "a.vkp", "--dry-run"}, 0,
         "0x00000011: 00 -> 01 (a.vkp:1)\n", dry},
        {"patch", "grouped letters", {"-Rh"}, 0, "Usage: dravik-patch", ""},
        {"patch", "a letter's value attached", {"-Rooo.bin", "--dry-run", "img.bin", "a.vkp"}, 0, "",
         "a.vkp:1:1: note: at 0x00000011 the image already holds the old bytes 00\n00000011: 00 01\n^\n"
         "a.vkp: undone 0, already undone 1, mismatched 0, invalid 0, bytes changed 0\n"
         "dravik-patch: dry run: nothing written\n"},
        {"patch", "-- ends the options", {"--dry-run", "--", "img.bin", "--base"}, 2, "",
         "dravik-patch: cannot read --base: No such file or directory\n"},
        {"patch", "- is standard input", {"--dry-run", "-Wno-no-bytes", "img.bin", "-"}, 1, "",
         "dravik-patch: no patch line could be read from <stdin>: nothing written\n"},
        {"patch", "--version", {"--version"}, 0, "dravik-patch " DRAVIK_VERSION "\n", ""},
        {"patch", "a bad colour", {"--color=yes", "img.bin", "a.vkp"}, 2, "",
         hint("patch", "unknown colour choice 'yes' in --color (auto, always or never)")},
        {"patch", "an unknown long option", {"--frob", "img.bin", "a.vkp"}, 2, "",
         hint("patch", "unknown option '--frob'")},
        {"patch", "an unknown option with a value", {"--frob=1", "img.bin", "a.vkp"}, 2, "",
         hint("patch", "unknown option '--frob'")},
        {"patch", "an abbreviation", {"--dry", "img.bin", "a.vkp"}, 2, "", hint("patch", "unknown option '--dry'")},
        {"patch", "an unknown letter in a group", {"-Rx", "img.bin", "a.vkp"}, 2, "",
         hint("patch", "unknown option '-x'")},
        {"patch", "a missing value", {"img.bin", "a.vkp", "--base"}, 2, "",
         hint("patch", "option '--base' needs a value")},
        {"patch", "a missing letter's value", {"img.bin", "a.vkp", "-Ro"}, 2, "",
         hint("patch", "option '-o' needs a value")},
        {"patch", "a flag with a value", {"--dry-run=yes", "img.bin", "a.vkp"}, 2, "",
         hint("patch", "option '--dry-run' takes no value")},
        {"patch", "a bad value", {"--export=bin", "-o", "x", "a.vkp"}, 2, "",
         hint("patch", "unknown export format 'bin' (ihex or srec)")},
        {"patch", "the first wrong argument is told", {"--base=zz", "--frob"}, 2, "",
         hint("patch", "option '--base' takes a hexadecimal address, not 'zz'")},
        {"patch", "--help after a wrong option", {"--frob", "--help"}, 2, "", hint("patch", "unknown option '--frob'")},
        {"patch", "no script", {"img.bin"}, 2, "", hint("patch", "an image and at least one script are needed")},
        {"patch", "--encoding=ENC", {"--dry-run", "--base=12", "--encoding=utf-8", "img.bin", "cyr.vkp"}, 1, "",
         "cyr.vkp:1:1: error: the address 0x00000011 is below the base 0x00000012\n"
         "00000011: 00 01 ; <C6>\n^\n"
         "cyr.vkp: applied 0, already applied 0, mismatched 0, invalid 1, bytes changed 0\n"
         "dravik-patch: 1 line failed: nothing written\n"},
        {"patch", "--encoding ENC", {"--dry-run", "--base=12", "--encoding", "cp1251", "img.bin", "cyr.vkp"}, 1, "",
         "cyr.vkp:1:1: error: the address 0x00000011 is below the base 0x00000012\n"
         "00000011: 00 01 ; Ж\n^\n"
         "cyr.vkp: applied 0, already applied 0, mismatched 0, invalid 1, bytes changed 0\n"
         "dravik-patch: 1 line failed: nothing written\n"},
        {"patch", "a bad encoding", {"--encoding=koi8-r", "img.bin", "a.vkp"}, 2, "",
         hint("patch", "unknown encoding 'koi8-r' (auto, utf-8 or cp1251)")},
    };
    for (const option_case &c : cases) {
        SCOPED_TRACE(std::string(c.tool) + ": " + c.name);
        std::string program = c.tool == std::string("check") ? DRAVIK_CHECK_BINARY : DRAVIK_PATCH_BINARY;
        test::run_result r = test::run(program, c.args, dir.root);
        EXPECT_EQ(r.status, c.status);
        if (c.out.empty()) {
            EXPECT_EQ(r.out, "");
        } else {
            EXPECT_EQ(r.out.substr(0, c.out.size()), c.out);
        }
        EXPECT_EQ(r.err, c.err);
    }
}

} // namespace
