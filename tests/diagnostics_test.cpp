/*
** The companion tools' diagnostics: lines as an editor shows them, the
** position of an offset, the echo of a line with its caret, and JSON.
*/
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diagnostics.h"
#include "support.h"

using namespace std::string_literals;

namespace {

// A terminator belongs to the line it ends, and one at the very end opens no further line, so
// "a\r\n" has the single start 0. Empty text still has one line, at 0. CR followed by LF counts
// once: in "a\r\r\nb" the CR at 1 ends the first line, the pair at 2 and 3 ends the second, and b
// starts at 4.
TEST(index_lines, lines_end_at_lf_crlf_or_a_lone_cr)
{
    const struct {
        std::string text;
        std::vector<std::size_t> starts;
    } cases[] = {
        {"", {0}},
        {"a", {0}},
        {"a\r\n", {0}},
        {"a\r\nb\r\n", {0, 3}},
        {"a\nb", {0, 2}},
        {"a\rb\r", {0, 2}},
        {"a\r\r\nb", {0, 2, 4}},
        {"\n\n", {0, 1}},
    };
    for (const auto &c : cases) {
        // Traced in hex because the cases differ mainly in CR and LF, which would not show in a
        // failure message.
        SCOPED_TRACE(test::hex(c.text));
        EXPECT_EQ(index_lines(c.text).starts, c.starts);
    }
}

TEST(position_of, line_and_column_from_one)
{
    const std::string text = "ab\r\ncd\nef";
    line_index lines = index_lines(text);
    const struct {
        std::size_t offset;
        std::size_t line;
        std::size_t column;
    } cases[] = {{0, 1, 1}, {1, 1, 2}, {2, 1, 3}, {3, 1, 4}, {4, 2, 1}, {6, 2, 3}, {7, 3, 1}, {8, 3, 2},
                 {9, 3, 3}, {12, 3, 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.offset);
        source_position at = position_of(lines, c.offset);
        EXPECT_EQ(at.line, c.line);
        EXPECT_EQ(at.column, c.column);
    }
    // Line numbers count from 1 here as well, and the bytes come without their CR LF or LF.
    EXPECT_EQ(line_bytes(text, lines, 1), "ab");
    EXPECT_EQ(line_bytes(text, lines, 2), "cd");
    EXPECT_EQ(line_bytes(text, lines, 3), "ef");
}

std::string printed(const std::string &text, const diagnostic &d)
{
    test::temp_dir dir;
    std::FILE *out = std::fopen(dir.path("out").c_str(), "w+b");
    print_diagnostic(out, "s.vkp", text, index_lines(text), d, false);
    // Closing flushes the stream, so it must come before the file is read back.
    std::fclose(out);
    return test::read_file(dir.path("out"));
}

TEST(print_diagnostic, the_compilers_form_with_the_line_and_a_caret)
{
    const std::string text = "; x\r\n0012:\t0a 0B\xE9\r\n";
    EXPECT_EQ(printed(text, {12, severity::error, "lower-case-digit", "'a' reads as 0"}),
              "s.vkp:2:8: error: 'a' reads as 0 [-Wlower-case-digit]\n"
              "0012:\t0a 0B<E9>\n"
              "     \t ^\n");
    EXPECT_EQ(printed(text, {17, severity::note, "", "after a byte shown as <E9>"}),
              "s.vkp:2:13: note: after a byte shown as <E9>\n"
              "0012:\t0a 0B<E9>\n"
              "     \t         ^\n");
}

/* A line longer than echo_width is echoed as a window of it around the
** column: "..." for each end left out, the caret still under its byte. */
TEST(print_diagnostic, a_long_line_as_a_window_around_the_column)
{
    std::string line;
    for (std::size_t i = 0; i < 3 * echo_width; ++i)
        line += static_cast<char>('a' + i % 26);
    const std::size_t starts = 5; /* the long line's first offset */
    struct row {
        const char *what;
        std::string line;
        std::size_t column; /* from 1 */
        std::size_t from;   /* the window's first byte */
        std::size_t to;
    };
    // The middle row's window starts half a width before index 999, so echo_width / 2 must stay
    // below 999 or the unsigned subtraction wraps. Near either end the window is shifted to keep
    // its full width.
    const std::size_t half = echo_width / 2;
    const row rows[] = {
        {"a line of echo_width bytes, whole", line.substr(0, echo_width), echo_width, 0, echo_width},
        {"near the start", line, 10, 0, echo_width},
        {"in the middle", line, 1000, 999 - half, 999 - half + echo_width},
        {"near the end", line, 3 * echo_width - 3, 2 * echo_width, 3 * echo_width},
        {"past the end", line, 3 * echo_width + 1, 2 * echo_width, 3 * echo_width},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        const std::string t = "; x\r\n" + r.line + "\r\n";
        const std::string shown = (r.from > 0 ? "..." : "") + r.line.substr(r.from, r.to - r.from) +
                                  (r.to < r.line.size() ? "..." : "");
        // A leading "..." moves the caret three places right. For column 3 * echo_width + 1 that
        // makes echo_width + 3 spaces, just past the last byte shown.
        const std::string caret = std::string((r.from > 0 ? 3 : 0) + r.column - 1 - r.from, ' ') + "^";
        std::string expected = "s.vkp:2:" + std::to_string(r.column);
        expected += ": error: m [-Wx]\n";
        expected += shown;
        expected += "\n";
        expected += caret;
        expected += "\n";
        EXPECT_EQ(printed(t, {starts + r.column - 1, severity::error, "x", "m"}), expected);
    }
}

TEST(json_diagnostic, one_object_a_line)
{
    const std::string text = "x\r\ny: \"q\"\r\n";
    EXPECT_EQ(json_diagnostic("d\xE9/s.vkp", index_lines(text), {5, severity::warning, "odd", "a \"quote\"\tand\\"}),
              "{\"file\":\"d\\u00e9/s.vkp\",\"line\":2,\"column\":3,\"severity\":\"warning\",\"name\":\"odd\","
              "\"message\":\"a \\\"quote\\\"\\u0009and\\\\\"}\n");
}

} // namespace
