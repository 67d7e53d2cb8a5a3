/*
** The parameter-file reader on real files: the values it stores, the
** messages of the lines it rejects, what it leaves behind (loaded size,
** token cursor, slack count), and the two routines it rests on.
*/
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fail_alloc.h"
#include "support.h"
#include <dravik/textlib.h>

using namespace std::string_literals;

namespace {

// Only the fixed text and the file name pass through test::cp1251. `rest` is added as it stands,
// because it is the parameter file's own bytes, which the reader prints unconverted.
std::string name_message(const std::string &file, const std::string &rest)
{
    return test::cp1251("\nНеверное имя в файле параметров  " + file + "\n") + rest + "\n";
}
// `rest` begins after the opening quote when the value has one, else at the value itself: TITLE =
// "Rep gives Rep, and TITLE = Report gives Report. It is empty when the line has no =.
std::string quotes_message(const std::string &file, const std::string &rest)
{
    return test::cp1251("\nТребуются кавычки в строке файла параметров  " + file + "\n") + rest + "\n";
}

// No case stores this value, so a width that still holds it was never written; 0 would not do,
// since a bad number stores 0.
constexpr std::int32_t unset_width = -777;
// As long as the TITLE buffer, so the marks left after a read show how many bytes the value wrote:
// "Report" leaves "Report##".
const std::string unset_title = "########";

/* The table of the cases below: a numeric WIDTH and a string TITLE of at
** most 8 bytes, whose buffer is exactly that long. */
class read_parameter_file_test : public ::testing::Test {
  protected:
    // Copies taken right after one read, so the next read's reset of the fixture does not change
    // them. `title` is the whole buffer, marks included, not text up to a zero.
    struct outcome {
        std::int32_t result;
        std::int32_t width;
        std::string title;
        test::captured console;
    };

    outcome read(const std::string &file_contents)
    {
        test::write_file(path, file_contents);
        return read_file();
    }

    // Puts the marks back before the read, so no case sees values of the one before. It leaves the
    // file alone, which lets a test point `path` at a file that does not exist.
    outcome read_file()
    {
        width = unset_width;
        // Fills the block in place: table[1] keeps the address that title.data() gave when the
        // fixture was built, and a new block would leave the table pointing at the old one.
        std::memcpy(title.data(), unset_title.data(), unset_title.size());
        test::capture capture;
        std::int32_t result = read_parameter_file(path.c_str(), table);
        test::captured console = capture.finish();
        return {result, width, title.bytes(), console};
    }

    // The order of the members matters, since they are initialised in it: `path` needs `dir`, and
    // `table` takes the addresses of `width` and of the bytes of `title`.
    test::temp_dir dir;
    std::string path = dir.path("settings.par");
    std::int32_t width = unset_width;
    // Eight bytes with no room for a terminator: a reader that added a zero after an eight-byte
    // value would write beyond the block.
    test::exact_block title{unset_title};
    // A length of 0 makes the setting a number; another length makes it a quoted string of at most
    // that many bytes. The null name ends the table.
    const parameter_entry table[3] = {
        {"WIDTH", &width, 0},
        {"TITLE", title.data(), 8},
        {nullptr, nullptr, 0},
    };
};

// `result`, `width` and `title` are the state after the whole file is read, so for a rejected line
// they still show what the lines before it stored.
struct file_case {
    const char *name;
    std::string file;
    std::int32_t result;
    std::int32_t width;
    std::string title;
    std::string err; /* "N" or "Q" and the rest of the line, or "" */
};

// A line loses the byte before its LF, which is the CR in a CR LF file. With a bare LF that byte
// is data: "WIDTH = 12\n" becomes "WIDTH = 1" and stores 1. A name matches as a prefix and the
// text up to the = is skipped, so WIDTHX sets WIDTH.
const file_case file_cases[] = {
    {"blank and comment lines", ";comment\r\n   //word\r\n\t;word\r\n\r\n  \t\r\n", 1, unset_width, unset_title, ""},
    {"empty file", "", 1, unset_width, unset_title, ""},
    {"lower case name", "width=5\r\n", 1, 5, unset_title, ""},
    {"blanks around the =", "WIDTH = 5  \r\n", 1, 5, unset_title, ""},
    {"tabs around the =", "Width\t=\t5\r\n", 1, 5, unset_title, ""},
    {"indented line", "  \tWIDTH=5\r\n", 1, 5, unset_title, ""},
    {"a later line overwrites", "WIDTH=1\r\nWIDTH=2\r\n", 1, 2, unset_title, ""},
    {"text between the name and the =", "WIDTHX = 7\r\n", 1, 7, unset_title, ""},
    {"last line without CR LF", "WIDTH=1\r\nWIDTH=42", 1, 42, unset_title, ""},
    {"LF line end loses the last character", "WIDTH = 12\n", 1, 1, unset_title, ""},
    {"both settings", "TITLE = \"Report\"\r\nWIDTH = 80\r\n", 1, 80, "Report##", ""},
    {"string of the full length", "TITLE=\"ABCDEFGH\"\r\n", 1, unset_width, "ABCDEFGH", ""},
    {"empty string writes nothing", "TITLE=\"\"\r\n", 1, unset_width, unset_title, ""},
    {"the first quote closes the value", "TITLE=\"ab\"cd\"\r\n", 1, unset_width, "ab######", ""},
    {"a comment after the value", "TITLE = \"ab\" ; note\r\n", 1, unset_width, "ab######", ""},
    {"a shorter value leaves the rest of the buffer", "TITLE=\"Report\"\r\nTITLE=\"Ab\"\r\n", 1, unset_width,
     "Abport##", ""},
    {"string one byte too long", "TITLE=\"ABCDEFGHI\"\r\n", 0, unset_width, unset_title, "QABCDEFGHI\""},
    {"no opening quote", "TITLE = Report\r\n", 0, unset_width, unset_title, "QReport"},
    {"string setting without =", "TITLE\r\n", 0, unset_width, unset_title, "Q"},
    {"no closing quote", "TITLE = \"Rep\r\n", 0, unset_width, unset_title, "QRep"},
    {"closing quote on the next line", "TITLE = \"Rep\r\nort\"\r\n", 0, unset_width, unset_title, "QRep"},
    {"unknown name", "WIDTH=3\r\n  DEPTH = 2\r\nWIDTH=9\r\n", 0, 3, unset_title, "NDEPTH = 2"},
    {"line that begins with =", "= 5\r\n", 0, unset_width, unset_title, "N= 5"},
    {"line that begins with one slash", "/WIDTH = 5\r\n", 0, unset_width, unset_title, "N/WIDTH = 5"},
    {"values before a rejected line stay", "WIDTH=4\r\nTITLE=\"ok\"\r\nTITLE=bad\r\nWIDTH=9\r\n", 0, 4,
     "ok######", "Qbad"},
};

/* "N..." and "Q..." in the table stand for the name and quotes messages
** with the rest of the line. */
std::string expected_err(const std::string &err, const std::string &file)
{
    // No mark means that the reader must print nothing at all.
    if (err.empty())
        return "";
    // Any first letter but N counts as Q. A lone "Q" is valid: substr(1) of one character is the
    // empty string, the rest of a line without a value.
    return err[0] == 'N' ? name_message(file, err.substr(1)) : quotes_message(file, err.substr(1));
}

TEST_F(read_parameter_file_test, stores_the_values_of_the_lines)
{
    for (const file_case &c : file_cases) {
        SCOPED_TRACE(c.name);
        outcome r = read(c.file);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.width, c.width);
        EXPECT_EQ(r.title, c.title);
        EXPECT_EQ(r.console.out, "");
        EXPECT_EQ(r.console.err, expected_err(c.err, path));
        // Checked for success alone, because a rejected line ends the read early and leaves the
        // count of unread bytes in loaded_size.
        if (c.result == 1) {
            EXPECT_EQ(loaded_size, 0);
            EXPECT_EQ(token_cursor, nullptr);
        }
    }
}

struct number_case {
    std::string value;
    std::int32_t stored;
};

// Hexadecimal needs a first digit and an h that ends the token: 0ffh is 255, but FFh is 0, and
// 12h;x is the decimal 12. A leading zero does not mean octal. Values wrap at 32 bits: 4294967297
// is 2^32 + 1 and stores 1.
const number_case number_cases[] = {
    {"1Fh", 31},
    {"0ffh", 255},
    {"0FFH", 255},
    {"0x1Fh", 31},
    {"0X1fh", 31},
    {"10h", 16},
    {"010", 10},
    {"FFh", 0},
    {"-5", 0},
    {"+5", 0},
    {"12abc", 12},
    {"12h;x", 12},
    {"12 34", 12},
    {"12\t34h", 12},
    {"", 0},
    {"2147483647", INT32_MAX},
    {"2147483648", INT32_MIN},
    {"4294967297", 1},
    {"0FFFFFFFFh", -1},
};

TEST_F(read_parameter_file_test, numeric_values)
{
    for (const number_case &c : number_cases) {
        SCOPED_TRACE(c.value);
        outcome r = read("WIDTH = " + c.value + "\r\n");
        EXPECT_EQ(r.result, 1);
        EXPECT_EQ(r.width, c.stored);
        EXPECT_EQ(r.console.err, "");
    }
    // A numeric setting without = is accepted and stores 0, where a string setting without = is
    // rejected. The 0 in place of the mark proves that the width was written.
    outcome r = read("WIDTH\r\n");
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.width, 0);
}

/* loaded_size counts the bytes after the rejected line; the lines after
** it are not read. */
TEST_F(read_parameter_file_test, a_rejected_line_ends_the_read)
{
    // These lines are valid, so only the early end keeps 9 and "x" from being stored. They are 9 +
    // 11 = 20 bytes, the count that loaded_size must hold.
    const std::string rest = "WIDTH=9\r\nTITLE=\"x\"\r\n";
    outcome r = read("WIDTH=3\r\nDEPTH = 2\r\n" + rest);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.width, 3);
    EXPECT_EQ(r.title, unset_title);
    EXPECT_EQ(loaded_size, static_cast<std::int32_t>(rest.size()));
}

TEST_F(read_parameter_file_test, a_missing_file_gives_the_open_message)
{
    // read_file and not read, which would create the file first.
    path = dir.path("missing.par");
    outcome r = read_file();
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.width, unset_width);
    EXPECT_EQ(r.title, unset_title);
    EXPECT_EQ(r.console.err, test::cannot_open(path));
    EXPECT_EQ(loaded_size, 0);
}

/* The last line's zero goes into the slack byte: the reader loads under a
** slack count of at least 1 and gives the caller's count back. */
TEST_F(read_parameter_file_test, the_slack_count_is_raised_for_the_load_and_restored)
{
    // With 0 the reader has to raise the count itself: the last line has no CR LF, so its end lies
    // just past the file's bytes.
    for (std::uint32_t slack : {0U, 1U, 4U}) {
        SCOPED_TRACE(slack);
        slack_count = slack;
        outcome r = read("TITLE=\"abc\"\r\nWIDTH=77");
        EXPECT_EQ(slack_count, slack);
        EXPECT_EQ(r.result, 1);
        EXPECT_EQ(r.width, 77);
        EXPECT_EQ(r.title, "abc#####");
    }
    // The count is a global that later tests in the same process would inherit.
    slack_count = 0;
}

TEST_F(read_parameter_file_test, no_memory_for_the_file)
{
    // Written before the failure is armed, so that the failing allocation is the reader's. The
    // fixture is fresh, and `width` still holds its mark without a reset.
    test::write_file(path, "WIDTH=5\r\n");
    std::int32_t result = 1;
    test::captured console;
    {
        test::capture capture;
        test::failing_allocation fail(1);
        result = read_parameter_file(path.c_str(), table);
        // A count of 1 shows that the reader gives up at once and does not ask for memory again.
        EXPECT_EQ(fail.allocations(), 1);
        console = capture.finish();
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(width, unset_width);
    EXPECT_EQ(console.out, "");
    EXPECT_EQ(console.err, test::no_memory_for(path));
    EXPECT_EQ(loaded_size, 0);
}

TEST(read_parameter_file, names_match_by_prefix_in_table_order)
{
    test::temp_dir dir;
    std::string path = dir.path("p.par");
    test::write_file(path, "WIDTHS = 3\r\nwidth = 4\r\n");
    std::int32_t width = 0;
    std::int32_t widths = 0;
    // The first entry whose name begins the line wins. WIDTHS = 3 therefore goes to WIDTH, which
    // the second line then overwrites with 4, and the WIDTHS entry is never reached.
    const parameter_entry short_first[] = {{"WIDTH", &width, 0}, {"WIDTHS", &widths, 0}, {nullptr, nullptr, 0}};
    EXPECT_EQ(read_parameter_file(path.c_str(), short_first), 1);
    EXPECT_EQ(width, 4);
    EXPECT_EQ(widths, 0);

    width = 0;
    // With the longer name first each line finds its own entry: "width = 4" has a blank where
    // WIDTHS has its S, so the search goes on to WIDTH.
    const parameter_entry long_first[] = {{"WIDTHS", &widths, 0}, {"WIDTH", &width, 0}, {nullptr, nullptr, 0}};
    EXPECT_EQ(read_parameter_file(path.c_str(), long_first), 1);
    EXPECT_EQ(width, 4);
    EXPECT_EQ(widths, 3);

    /* An empty name never matches; the search passes over it. */
    width = 0;
    // Unlike a null name, an empty one does not end the table, and begins_with_nocase gives 0 for
    // an empty prefix; otherwise this entry would take both lines.
    const parameter_entry empty_name[] = {{"", &widths, 0}, {"WIDTH", &width, 0}, {nullptr, nullptr, 0}};
    EXPECT_EQ(read_parameter_file(path.c_str(), empty_name), 1);
    EXPECT_EQ(width, 4);
}

TEST(read_parameter_file, an_empty_table_rejects_the_first_setting)
{
    test::temp_dir dir;
    std::string path = dir.path("p.par");
    // Comment lines are passed over before the name is looked up, so a file of comments succeeds
    // even with no entries.
    const parameter_entry table[] = {{nullptr, nullptr, 0}};
    test::write_file(path, "; nothing to set\r\n");
    EXPECT_EQ(read_parameter_file(path.c_str(), table), 1);

    test::write_file(path, "; header\r\n WIDTH = 1\r\n");
    test::capture capture;
    EXPECT_EQ(read_parameter_file(path.c_str(), table), 0);
    // The message shows the line without its leading blank.
    EXPECT_EQ(capture.finish().err, name_message(path, "WIDTH = 1"));
}

TEST(read_parameter_file, a_negative_length_accepts_only_the_empty_text)
{
    test::temp_dir dir;
    std::string path = dir.path("p.par");
    // Has no terminating zero, so the check below gives the length 2 itself.
    char mark[2] = {'#', '#'};
    // The length is not 0, so this is a string setting. The empty text passes although its length
    // 0 is above -1, and one character is already too long.
    const parameter_entry table[] = {{"MARK", mark, -1}, {nullptr, nullptr, 0}};
    test::write_file(path, "MARK = \"\"\r\n");
    EXPECT_EQ(read_parameter_file(path.c_str(), table), 1);
    test::write_file(path, "MARK = \"x\"\r\n");
    test::capture capture;
    EXPECT_EQ(read_parameter_file(path.c_str(), table), 0);
    EXPECT_EQ(capture.finish().err, quotes_message(path, "x\""));
    EXPECT_EQ(std::string(mark, 2), "##");
}

/* Each text lies in a buffer of exactly its bytes and its zero. */
TEST(parse_number_token, reads_decimal_or_hexadecimal)
{
    // Without the final h, 0x1F is decimal and stops at the x, giving 0. Long numbers keep their
    // low 32 bits: 99999999999 - 23 * 2^32 = 1215752191. The byte B9 is the digit 9 with its high
    // bit set and must not be read as one.
    const number_case cases[] = {
        {"9", 9},
        {"1fH", 31},
        {"0x1F", 0},
        {"0xh", 0},
        {"0Xffh", 255},
        {"1 h", 1},
        {"7fffffffh", INT32_MAX},
        {"4294967295", -1},
        {"4294967296", 0},
        {"99999999999", 1215752191},
        {"0FFFFFFFFFh", -1},
        {"123456789ABCDEFh", static_cast<std::int32_t>(0x89ABCDEF - 0x100000000LL)},
        {"", 0},
        {"x1", 0},
        {" 1", 0},
        {"\xB9", 0},
    };
    for (const number_case &c : cases) {
        SCOPED_TRACE(c.value);
        test::exact_block text(c.value, c.value.size() + 1);
        EXPECT_EQ(parse_number_token(text.data()), c.stored);
    }
}

TEST(begins_with_nocase, compares_with_bit_5_cleared)
{
    // Clearing bit 5 folds more than letters: ` (60h) becomes @ (40h), and a blank (20h) becomes
    // 0. The blank that ends "AB " thus equals the zero that ends "AB", and the two match; with a
    // C after the blank they do not.
    struct {
        std::string text;
        std::string prefix;
        std::int32_t result;
    } cases[] = {
        {"width=5", "WIDTH", 1},
        {"WIDTH", "WIDTH", 1},
        {"WID", "WIDTH", 0},
        {"WIDE", "WIDTH", 0},
        {"", "A", 0},
        {"A", "", 0},
        {"\xF8\xE8\xF0\xE8\xED\xE0", "\xD8\xC8\xD0", 1}, /* cp1251 ширина, ШИР */
        {"\xB8", "\xA8", 0},                             /* ё and Ё differ in another bit */
        {"`x", "@X", 1},
        {"AB", "AB ", 1},
        {"AB", "AB C", 0},
        {"A B", "A", 1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.text + " / " + c.prefix);
        // The text's zero is the last byte of its block, so a comparison that ran on past it, as
        // the prefix "AB C" invites, would read beyond the block.
        test::exact_block text(c.text, c.text.size() + 1);
        test::exact_block prefix(c.prefix, c.prefix.size() + 1);
        EXPECT_EQ(begins_with_nocase(text.data(), prefix.data()), c.result);
    }
}

} // namespace
