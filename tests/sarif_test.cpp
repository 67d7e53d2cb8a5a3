/*
** dravik-check's SARIF log: valid against the SARIF 2.1.0 schema (a copy
** in tests/sarif, read by python3-jsonschema), with the results, regions,
** related places and fixes that the findings give, columns counted in
** code points, and any file name as a percent-encoded URI reference.
*/
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "check_rules.h"
#include "check_sarif.h"
#include "support.h"

namespace {

// Checks the SARIF output at three levels: the URI made from a file name, the region of one
// result, and whole logs. Whole logs are built by hand from diagnostics or taken from the
// checker's standard output, and both go through checked_log, where a Python script validates them
// and reduces them to short lines of text. The tests compare that text exactly, so a schema error,
// a lost result or a shifted column all show up as a string difference.
const std::string checker = DRAVIK_CHECK_BINARY;
// Handed to a Python process started in a temporary directory, so this path must not depend on
// where the tests are run from.
const std::string schema = std::string(DRAVIK_SOURCE_DIR) + "/tests/sarif/sarif-2.1.0-rtm.5.json";

TEST(sarif_uri, any_name_as_a_uri_reference)
{
    // A colon in a relative name is encoded because "c:" would otherwise read as a URI scheme.
    // Bytes that are not UTF-8 are encoded one by one, and "-" becomes an encoded "<stdin>".
    const struct {
        std::string name;
        const char *uri;
    } cases[] = {
        {"a.vkp", "a.vkp"},
        {"patches/x-1_2~.vkp", "patches/x-1_2~.vkp"},
        {"../up.vkp", "../up.vkp"},
        {"/abs/a b.vkp", "file:///abs/a%20b.vkp"},
        {"c:d.vkp", "c%3Ad.vkp"},
        {"Пр.vkp", "%D0%9F%D1%80.vkp"},
        {"\xCF\xF0.vkp", "%CF%F0.vkp"},
        {"#?%.vkp", "%23%3F%25.vkp"},
        {"-", "%3Cstdin%3E"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(sarif_uri(c.name), c.uri);
    }
}

/* A result's region counts code points: in a UTF-8 line each character is
** one, however many bytes it takes; in code page 1251 each byte is one. */
TEST(sarif_result, columns_in_code_points)
{
    // The 'a' is at byte 9 in the first line and byte 19 in the second, which starts at byte 12.
    // The two letters take four bytes in the first line and two in the second, yet 'a' is the
    // eighth character of both.
    const std::string text = "; \xD0\x9F\xD1\x80: 0a\r\n; \xCF\xF0: 0a\r\n";
    const line_index lines = index_lines(text);
    const diagnostic utf8{9, severity::error, "lower-case-digit", "m", false, 1};
    const diagnostic cp1251{19, severity::error, "lower-case-digit", "m", false, 1};
    // Cuts out the region up to the first '}', which works only while the region holds no nested
    // object. If there is no region, substr throws and the test fails.
    auto region = [&](const diagnostic &d) {
        std::string r = sarif_result("s.vkp", text, lines, d, text_encoding::automatic, true);
        std::size_t at = r.find("\"region\":");
        return r.substr(at, r.find('}', at) - at + 1);
    };
    EXPECT_EQ(region(utf8), "\"region\":{\"startLine\":1,\"startColumn\":8,\"endLine\":1,\"endColumn\":9}");
    EXPECT_EQ(region(cp1251), "\"region\":{\"startLine\":2,\"startColumn\":8,\"endLine\":2,\"endColumn\":9}");
}

/* Validate the log at `log` in `dir` against the schema and print its
** results one a line (rule, level, URI, region, related places, fix
** edits), or what is wrong with it. */
const char validate[] =
    "import json, sys\n"
    "from jsonschema.validators import validator_for\n"
    "schema = json.load(open(sys.argv[1], encoding='utf-8'))\n"
    "log = json.load(open(sys.argv[2], encoding='utf-8'))\n"
    "for e in validator_for(schema)(schema).iter_errors(log):\n"
    "    print('invalid', list(e.absolute_path), e.message[:300])\n"
    "run = log['runs'][0]\n"
    "print('rules', len(run['tool']['driver']['rules']), run['columnKind'],\n"
    "      run['invocations'][0]['executionSuccessful'])\n"
    "for r in run['results']:\n"
    "    p = r['locations'][0]['physicalLocation']\n"
    "    g = p['region']\n"
    "    print(r['ruleId'], r['level'], p['artifactLocation']['uri'], g['startLine'], g['startColumn'],\n"
    "          g['endLine'], g['endColumn'],\n"
    "          [(q['physicalLocation']['artifactLocation']['uri'], q['physicalLocation']['region']['startLine'])\n"
    "           for q in r.get('relatedLocations', [])],\n"
    "          [(c['deletedRegion']['startColumn'], c['deletedRegion']['endColumn'], c['insertedContent']['text'])\n"
    "           for f in r.get('fixes', []) for a in f['artifactChanges'] for c in a['replacements']])\n";

/* The results of the SARIF log `log`, validated, as `validate` prints
** them; empty when no Python with jsonschema is at hand (said so). */
std::string checked_log(const std::string &log)
{
    const std::string python = test::find_program("python3");
    if (python.empty())
        return "";
    // Must outlive the run below, which reads both files from it.
    test::temp_dir dir;
    test::write_file(dir.path("validate.py"), validate);
    test::write_file(dir.path("log.sarif"), log);
    // The script and log names are relative to dir.root. The forced encoding keeps the printed
    // text the same in any locale.
    test::run_result r = test::run(python, {"validate.py", schema, "log.sarif"}, dir.root, {"PYTHONIOENCODING=utf-8"});
    // A Python without jsonschema fails at its import, so the traceback lands here and the output
    // stays empty.
    EXPECT_EQ(r.err, "") << "python3-jsonschema is needed (scripts/install-deps installs it)";
    return r.out;
}

TEST(sarif_log, hand_made_findings_with_fixes_and_related_places)
{
    // Checked here as well because checked_log would only return an empty string, and the
    // comparison would then fail instead of the test being skipped.
    if (test::find_program("python3").empty())
        DRAVIK_SKIP("no python3");
    const std::string text = "00001000: 0a0b 0C0D\r\n00001001: 0102 0304\r\n";
    const line_index lines = index_lines(text);
    // Byte 11 is the 'a' of "0a0b", hence column 12 with an exclusive end of 13.
    diagnostic digits{11, severity::error, "lower-case-digit", "'a' is a lower-case digit", false, 1};
    // One fix with two edits: it also covers the 'b' at byte 13, outside the diagnostic's own
    // region.
    digits.fix = {{11, 1, "A"}, {13, 1, "B"}};
    digits.fix_note = "write the digit in upper case";
    diagnostic overlap{29, severity::warning, "overlap", "the bytes overlap", false, 1};
    overlap.related = {{8, "the other line"}, {0, "elsewhere", "b \xCF.vkp", {4, 2}}};
    // The pieces are joined with no separator, so the last argument of sarif_result, true for the
    // first result only, has to settle the comma between them.
    const std::string log = sarif_begin("1.2.3") +
                            sarif_result("a.vkp", text, lines, digits, text_encoding::automatic, true) +
                            sarif_result("a.vkp", text, lines, overlap, text_encoding::automatic, false) +
                            sarif_end(true);
    EXPECT_EQ(checked_log(log), "rules " + std::to_string(check_kind_count) +
                                    " unicodeCodePoints True\n"
                                    "lower-case-digit error a.vkp 1 12 1 13 [] [(12, 13, 'A'), (14, 15, 'B')]\n"
                                    "overlap warning a.vkp 2 9 2 10 [('a.vkp', 1), ('b%20%CF.vkp', 4)] []\n");
}

TEST(dravik_check_sarif, a_run_valid_against_the_schema_with_its_results)
{
    if (test::find_program("python3").empty())
        DRAVIK_SKIP("no python3");
    test::temp_dir dir;
    // The expected lines and columns below depend on this example's text, so an edit to it may
    // need new numbers here.
    test::write_file(dir.path("backlight.vkp"), test::read_file(std::string(DRAVIK_SOURCE_DIR) + "/examples/backlight.vkp"));
    // Both patch lines turn the byte at 1001 from 02 into 04, and the expected finding is an
    // overlap warning.
    test::write_file(dir.path("\xCF\xF0.vkp"), "; \xCF\xF0\r\n00001000: 0a02 0304\r\n00001001: 0203 0405\r\n");
    test::write_file(dir.path("a.vkp"), "00002000: 0102 0304\r\n");
    // Here the byte at 2001 becomes 05 where a.vkp writes 04, which is reported as a conflict
    // error.
    test::write_file(dir.path("b.vkp"), "; \xD0\x9F\r\n00002001: 0203 0506\r\n");
    test::run_result r = test::run(checker, {"--format=sarif", "backlight.vkp", "\xCF\xF0.vkp"}, dir.root);
    // Errors found in the scripts give status 1, while the log still says that the execution
    // succeeded.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(checked_log(r.out), "rules " + std::to_string(check_kind_count) +
                                      " unicodeCodePoints True\n"
                                      "comment-decoded error backlight.vkp 3 20 3 21 [] []\n"
                                      "lower-case-digit error backlight.vkp 5 15 5 16 [] [(15, 16, 'F')]\n"
                                      "odd-digits error backlight.vkp 6 18 6 19 [] []\n"
                                      "lower-case-digit error %CF%F0.vkp 2 12 2 13 [] [(12, 13, 'A')]\n"
                                      "overlap warning %CF%F0.vkp 3 9 3 10 [('%CF%F0.vkp', 2)] []\n");
    // The missing file gives status 2 and an unsuccessful execution, but the log stays valid and
    // keeps the conflict between the two files that were read.
    r = test::run(checker, {"--format=sarif", "--together", "-q", "a.vkp", "b.vkp", "missing.vkp"}, dir.root);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(checked_log(r.out), "rules " + std::to_string(check_kind_count) +
                                      " unicodeCodePoints False\n"
                                      "conflict error b.vkp 2 9 2 10 [('a.vkp', 1)] []\n");
    // Alone, a.vkp has nothing to conflict with: the log has no results but still lists every
    // rule.
    r = test::run(checker, {"--format=sarif", "a.vkp"}, dir.root);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(checked_log(r.out), "rules " + std::to_string(check_kind_count) + " unicodeCodePoints True\n");
}

} // namespace
