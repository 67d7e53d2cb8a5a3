/*
** The companion tools' diagnostics: lines as an editor shows them, the
** position of an offset, the echo of a line with its caret, and JSON.
*/
#include <algorithm>
#include <cstdio>
#include <memory>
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

/* Each kind of line end at every offset of a few words of text, alone and
** twice over (a CR whose LF is in the next word, say): line_starts_in
** finds in any window what a plain reading of the rule finds, from a
** buffer of exactly the text's size, so that a read past it is caught. */
TEST(line_starts_in, finds_in_any_window_what_the_rule_says)
{
    const char *ends[] = {"\n", "\r", "\r\n", "\r\r\n", "\n\r", "\r\r"};
    std::vector<std::string> texts;
    for (const char *end : ends)
        for (std::size_t at = 0; at < 20; ++at) {
            std::string text(21, 'x');
            text.insert(at, end);
            texts.push_back(text);
            text.insert(at + 9 > text.size() ? text.size() : at + 9, end);
            texts.push_back(text);
        }
    /* Runs of line ends long enough to fill any block of starts kept
    ** aside: their windows begin near the start and end near the end. */
    for (std::size_t n : {40, 1000})
        for (const char *end : {"\n", "\r", "\r\n", "\n\n\nx"}) {
            std::string text;
            for (std::size_t i = 0; i < n; ++i)
                text += end;
            texts.push_back(text);
        }
    for (const std::string &text : texts) {
        SCOPED_TRACE(text.size() < 100 ? test::hex(text) : std::to_string(text.size()) + " bytes");
        const std::vector<char> exact(text.begin(), text.end());
        for (std::size_t from = 0; from <= text.size(); from += from < 20 || text.size() < 100 ? 1 : text.size())
            for (std::size_t to = from; to <= text.size() + 1;
                 to += to < text.size() - 20 && text.size() >= 100 && to >= from + 20 ? text.size() - 20 - to : 1) {
                std::vector<std::size_t> want;
                for (std::size_t s = from + 1; s < std::min(to, text.size()); ++s)
                    if (text[s - 1] == '\n' || (text[s - 1] == '\r' && text[s] != '\n'))
                        want.push_back(s);
                std::vector<std::size_t> got;
                line_starts_in(exact.data(), exact.size(), from, to, &got);
                ASSERT_EQ(got, want) << "from " << from << " to " << to;
            }
    }
}

/* Texts of every kind of line end, and some of several blocks of marks,
** with line ends of each kind in turn at varying distances. */
std::vector<std::string> marked_texts()
{
    std::vector<std::string> texts = {"", "a", "\n", "\r", "\r\n", "\n\r", "\r\r\n", "ab\r\ncd\nef", "ab\rcd\r", "x\r\n\r\n",
                                      "\n\n\r\r\n\r"};
    const char *ends[] = {"\r\n", "\n", "\r", "\r\r\n", "\n\r"};
    std::string long_text;
    for (std::size_t i = 0; long_text.size() < 3 * mark_block + 100; ++i)
        long_text += std::string(i * 37 % 300, 'x') + ends[i % 5];
    texts.push_back(long_text);
    texts.push_back(long_text.substr(0, mark_block) + "\n" + long_text.substr(mark_block));
    texts.push_back(std::string(2 * mark_block + 1, 'y') + "\r\n" + std::string(mark_block - 2, 'z'));
    return texts;
}

/* The marks place every offset as the index of every line does, and give
** each line's span; made whole or a piece at a time, from buffers of
** exactly the text's size. */
TEST(line_marks, place_offsets_as_the_line_index_does)
{
    for (const std::string &text : marked_texts()) {
        SCOPED_TRACE(text.size() < 40 ? text : std::to_string(text.size()) + " bytes");
        const std::vector<char> exact(text.begin(), text.end());
        const char *data = exact.empty() ? "" : exact.data();
        const line_index index = index_lines(text);
        const line_marks whole = mark_lines(data, text.size());
        line_marks in_pieces = empty_marks(data, text.size());
        /* Pieces from one line start to the first at least 1000 bytes on. */
        for (std::size_t from = 0, first_line = 1;;) {
            std::vector<std::size_t> rest;
            line_starts_in(data, text.size(), from, text.size(), &rest);
            std::vector<std::size_t> starts{from};
            std::size_t to = text.size() + 1;
            for (std::size_t s : rest) {
                if (s >= from + 1000) {
                    to = s;
                    break;
                }
                starts.push_back(s);
            }
            mark_piece(&in_pieces, first_line, starts, to);
            if (to > text.size())
                break;
            first_line += starts.size();
            from = to;
        }
        EXPECT_EQ(in_pieces.lines_before, whole.lines_before);
        EXPECT_EQ(in_pieces.line_start, whole.line_start);
        for (std::size_t offset = 0; offset < text.size() + 3; offset += offset % mark_block < 8 ? 1 : 13) {
            SCOPED_TRACE(offset);
            const source_position want = position_of(index, offset);
            const source_position got = position_of(whole, offset);
            EXPECT_EQ(got.line, want.line);
            EXPECT_EQ(got.column, want.column);
            std::size_t from = 0;
            std::size_t to = 0;
            std::size_t want_from = 0;
            std::size_t want_to = 0;
            line_span_at(whole, offset, &from, &to);
            line_span(text, index, want.line, &want_from, &want_to);
            EXPECT_EQ(from, want_from);
            EXPECT_EQ(to, want_to);
        }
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
              "0012:\t0a 0B\xD0\xB9\n"
              "     \t ^\n");
    EXPECT_EQ(printed(text, {17, severity::note, "", "after a letter of code page 1251"}),
              "s.vkp:2:13: note: after a letter of code page 1251\n"
              "0012:\t0a 0B\xD0\xB9\n"
              "     \t      ^\n");
}

/* The line decoded, the column in bytes, and the caret as many terminal
** columns in as the characters before it take. */
TEST(print_diagnostic, the_caret_under_the_character_a_terminal_shows)
{
    const struct {
        const char *what;
        std::string line;
        std::size_t offset; /* in the line */
        text_encoding encoding;
        std::string shown;
        std::string caret;
    } cases[] = {
        {"after UTF-8 letters", "Жж 0a", 6, text_encoding::automatic, "Жж 0a", "    ^"},
        {"after code page 1251 letters", "\xC6\xE6 0a", 4, text_encoding::automatic, "Жж 0a", "    ^"},
        {"after wide characters", "中文 0a", 8, text_encoding::automatic, "中文 0a", "      ^"},
        {"after a combining mark", "е\xCC\x81 0a", 6, text_encoding::automatic, "е\xCC\x81 0a", "   ^"},
        {"inside a character: under it", "aЖb", 2, text_encoding::automatic, "aЖb", " ^"},
        {"on a character", "aЖb", 1, text_encoding::automatic, "aЖb", " ^"},
        {"after bytes that are not UTF-8", "\xC6 0a", 3, text_encoding::utf8, "<C6> 0a", "      ^"},
        {"after UTF-8 read as 1251", "Ж 0a", 4, text_encoding::cp1251, "Р– 0a", "    ^"},
        {"inside a control's bytes", "a\xC2\x85" "b", 2, text_encoding::automatic, "a<C2><85>b", "     ^"},
        {"after a tab and a letter", "\tЖ0a", 4, text_encoding::automatic, "\tЖ0a", "\t  ^"},
        {"past the line's end", "Ж", 3, text_encoding::automatic, "Ж", "  ^"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = "; x\n" + c.line + "\n";
        test::temp_dir dir;
        std::FILE *out = std::fopen(dir.path("out").c_str(), "w+b");
        print_diagnostic(out, "s.vkp", text, index_lines(text), {4 + c.offset, severity::error, "", "m"}, false,
                         c.encoding);
        std::fclose(out);
        EXPECT_EQ(test::read_file(dir.path("out")),
                  "s.vkp:2:" + std::to_string(c.offset + 1) + ": error: m\n" + c.shown + "\n" + c.caret + "\n");
    }
}

/* A window's ends move off the middle of a UTF-8 sequence: a long line of
** two-byte letters shows as letters alone, and the caret stands under the
** letter that holds the column. */
TEST(print_diagnostic, a_window_of_utf8_whole_characters)
{
    std::string line;
    for (std::size_t i = 0; i < echo_width; ++i)
        line += "Ж";
    const std::size_t column = echo_width + 1; /* the second byte of letter echo_width / 2 */
    std::unique_ptr<char[]> exact(new char[line.size()]);
    line.copy(exact.get(), line.size());
    test::temp_dir dir;
    std::FILE *out = std::fopen(dir.path("out").c_str(), "w+b");
    print_diagnostic_at(out, "s.vkp", {1, column + 1}, exact.get(), line.size(), {0, severity::error, "", "m"}, false);
    std::fclose(out);
    /* The window [column - echo_width / 2, + echo_width) begins and ends
    ** on a second byte, and each end moves back or on by one. */
    const std::size_t from = column - echo_width / 2 - 1;
    const std::size_t to = column - echo_width / 2 + echo_width + 1;
    EXPECT_EQ(test::read_file(dir.path("out")), "s.vkp:1:" + std::to_string(column + 1) + ": error: m\n..." +
                                                     line.substr(from, to - from) + "...\n" +
                                                     std::string(3 + (column - 1 - from) / 2, ' ') + "^\n");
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
              "{\"file\":\"d\\udce9/s.vkp\",\"line\":2,\"column\":3,\"end_column\":4,\"severity\":\"warning\","
              "\"name\":\"odd\",\"message\":\"a \\\"quote\\\"\\u0009and\\\\\"}\n");
}

/* The extent, the fix and the related places of hand-made findings: an
** end column the length on, an edit's end exclusive (an insertion's at
** its start, one at the text's end after the last line's last byte), a
** place in the same file by its offset and one in another file as
** given. */
TEST(json_diagnostic, the_extent_the_fix_and_the_related_places)
{
    const std::string text = "00001000: 0a0b 0C0D\n00001002: 01 02\r\n";
    const line_index lines = index_lines(text);
    struct json_case {
        const char *what;
        diagnostic d;
        std::string json; /* after the common start up to the message */
    };
    diagnostic two_edits{11, severity::error, "lower-case-digit", "m", false, 1};
    two_edits.fix = {{11, 1, "A"}, {13, 1, "B"}};
    two_edits.fix_note = "write the digit in upper case";
    diagnostic line_end{19, severity::error, "bare-lf", "m", false, 1};
    line_end.fix = {{19, 0, "\r"}};
    line_end.fix_note = "end every line with CR LF";
    diagnostic joined{30, severity::error, "spaced-bytes", "m", false, 5};
    joined.fix = {{30, 5, "0102"}, {35, 2, ""}};
    joined.fix_note = "write \"each\" field";
    diagnostic overlap{29, severity::warning, "overlap", "m", false, 1};
    overlap.related = {{8, "the other line"}};
    diagnostic conflict{29, severity::error, "conflict", "m", false, 1};
    conflict.related = {{0, "the line of a.vkp", "\xC0.vkp", {3, 9}}, {8, "here"}};
    const json_case cases[] = {
        {"an extent", {11, severity::error, "non-digit", "m", false, 4}, "\"line\":1,\"column\":12,\"end_column\":16,"
                                                                      "\"severity\":\"error\",\"name\":\"non-digit\",\"message\":\"m\"}"},
        {"two edits", two_edits,
         "\"line\":1,\"column\":12,\"end_column\":13,\"severity\":\"error\",\"name\":\"lower-case-digit\",\"message\":"
         "\"m\",\"fix\":{\"message\":\"write the digit in upper case\",\"edits\":[{\"line\":1,\"column\":12,"
         "\"end_line\":1,\"end_column\":13,\"text\":\"A\"},{\"line\":1,\"column\":14,\"end_line\":1,"
         "\"end_column\":15,\"text\":\"B\"}]}}"},
        {"an insertion before a line end", line_end,
         "\"line\":1,\"column\":20,\"end_column\":21,\"severity\":\"error\",\"name\":\"bare-lf\",\"message\":\"m\","
         "\"fix\":{\"message\":\"end every line with CR LF\",\"edits\":[{\"line\":1,\"column\":20,\"end_line\":1,"
         "\"end_column\":20,\"text\":\"\\u000d\"}]}}"},
        {"an edit up to the line end", joined,
         "\"line\":2,\"column\":11,\"end_column\":16,\"severity\":\"error\",\"name\":\"spaced-bytes\",\"message\":"
         "\"m\",\"fix\":{\"message\":\"write \\\"each\\\" field\",\"edits\":[{\"line\":2,\"column\":11,"
         "\"end_line\":2,\"end_column\":16,\"text\":\"0102\"},{\"line\":2,\"column\":16,\"end_line\":2,"
         "\"end_column\":18,\"text\":\"\"}]}}"},
        {"a related place", overlap,
         "\"line\":2,\"column\":10,\"end_column\":11,\"severity\":\"warning\",\"name\":\"overlap\",\"message\":\"m\","
         "\"related\":[{\"line\":1,\"column\":9,\"message\":\"the other line\"}]}"},
        {"a place in another file", conflict,
         "\"line\":2,\"column\":10,\"end_column\":11,\"severity\":\"error\",\"name\":\"conflict\",\"message\":\"m\","
         "\"related\":[{\"file\":\"\\udcc0.vkp\",\"line\":3,\"column\":9,\"message\":\"the line of a.vkp\"},"
         "{\"line\":1,\"column\":9,\"message\":\"here\"}]}"},
    };
    for (const json_case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(json_diagnostic("s.vkp", lines, c.d), "{\"file\":\"s.vkp\"," + c.json + "\n");
    }
}

/* UTF-8 as it is; each byte that is not UTF-8 as a lone surrogate, so that
** a reader that maps them back (Python's surrogateescape) has the bytes. */
TEST(json_string, utf8_as_it_is_other_bytes_as_surrogates)
{
    const struct {
        const char *what;
        std::string bytes;
        std::string json;
    } cases[] = {
        {"ASCII", "s.vkp", "\"s.vkp\""},
        {"UTF-8 Cyrillic", "Прошивка/s.vkp", "\"Прошивка/s.vkp\""},
        {"four bytes", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
        {"code page 1251", "\xCF\xF0.vkp", "\"\\udccf\\udcf0.vkp\""},
        {"a sequence cut short", "a\xD0", "\"a\\udcd0\""},
        {"a surrogate's bytes", "\xED\xA0\x80", "\"\\udced\\udca0\\udc80\""},
        {"controls", std::string("\0\x1F\x7F", 3), "\"\\u0000\\u001f\\u007f\""},
        {"a C1 control", "\xC2\x85", "\"\\u0085\""},
        {"the line separators", "\xE2\x80\xA8\xE2\x80\xA9", "\"\\u2028\\u2029\""},
        {"quotes and backslashes", "\"\\", "\"\\\"\\\\\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(json_string(c.bytes), c.json);
    }
}

} // namespace
