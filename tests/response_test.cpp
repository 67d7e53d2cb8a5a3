/*
** Response-file expansion on real files: the words found, the block they
** are cut in, the new count and vector, the failures with their messages
** and what the references hold after each, and the argument listing.
*/
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "fail_alloc.h"
#include "support.h"
#include <dravik/textlib.h>

using namespace std::string_literals;

namespace {

/* An argument vector as a program's entry gets it, over strings that the
** test keeps. */
struct arguments {
    // The words come by value and are moved into `strings` before the body runs, so the pointers
    // taken there refer to the object's own strings. A copy of an `arguments` object would still
    // point into the strings of the one it was copied from, so it is passed by reference.
    explicit arguments(std::vector<std::string> words) : strings(std::move(words))
    {
        // Pointers are taken once the list is complete: adding a string later could move the short
        // ones, which keep their characters inside the string object, and leave the pointers
        // dangling.
        for (std::string &s : strings)
            pointers.push_back(s.data());
        // The null that ends an argument vector has a place in `pointers` but not in `count()`:
        // four words give a count of 4 and five pointers.
        pointers.push_back(nullptr);
    }
    std::int32_t count() const { return static_cast<std::int32_t>(strings.size()); }
    std::vector<std::string> strings;
    std::vector<char *> pointers;
};

/* The elements of a vector up to `count`, and whether a null follows. */
std::vector<std::string> elements(char **vector, std::int32_t count)
{
    // The strings are copied, so the list stays usable after the vector and the text block are
    // freed. `count` must not be negative, since the cast would turn it into a huge size for
    // `reserve`.
    std::vector<std::string> list;
    list.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i)
        list.emplace_back(vector[i]);
    // Reading `vector[count]` needs one entry more than the count. EXPECT is used because ASSERT
    // returns without a value and so cannot stand in a function that returns a list.
    EXPECT_EQ(vector[count], nullptr) << "no null pointer after the last element";
    return list;
}

/* Each test starts with both references null and frees what it made. */
class expand_response_file_test : public ::testing::Test {
  protected:
    // The two references are globals, so what one test leaves in them would be seen by the next
    // one in the same process.
    void SetUp() override
    {
        response_text = nullptr;
        response_vector = nullptr;
    }
    void TearDown() override { release(); }

    /* release_response_file leaves the references set; the next test's
    ** expansion must not find them so. */
    static void release()
    {
        // The blocks are freed while the references still lead to them; setting the references to
        // null first would lose both blocks.
        release_response_file();
        response_text = nullptr;
        response_vector = nullptr;
    }

    // `count` and `vector` go in as the caller's values and come back as the routine left them, so
    // a test can tell a replaced vector from an untouched one.
    struct outcome {
        int status;
        std::int32_t count;
        char **vector;
        test::captured console;
    };

    // The arguments must outlive the outcome: its vector is either theirs or a new one whose
    // entries share their strings.
    outcome expand(arguments &args)
    {
        outcome r{0, args.count(), args.pointers.data(), {}};
        // The capture covers the call alone and is finished before any check runs, so a failed
        // check's own output is not mixed into `console`.
        test::capture capture;
        r.status = expand_response_file(&r.count, &r.vector);
        r.console = capture.finish();
        return r;
    }

    test::temp_dir dir;
};

// One file and what the expansion makes of it. `block` is one byte longer than `file`, because the
// text block has room for a zero after the last byte.
struct walk_case {
    const char *name;
    std::string file;
    std::vector<std::string> words;
    std::string block; /* the file's bytes and the extra byte after the cut */
};

// A word is cut by a zero over the byte after it. In the first case the blank after "one" and the
// CR after "two" and "three" become zeros, while both LFs stay: 16 file bytes give a block of 17.
// An LF straight after a cut is passed over, so "a \nb" gives "b", but in "a  \nb" a second blank
// lies between and the LF begins the word. The `s` suffix keeps the zeros inside the literals,
// which a plain C string would end at.
const walk_case walk_cases[] = {
    {"CR LF lines", "one two\r\nthree\r\n", {"one", "two", "three"}, "one\0two\0\nthree\0\n\0"s},
    {"last line without CR LF", "one two\r\nthree", {"one", "two", "three"}, "one\0two\0\nthree\0"s},
    {"empty file", "", {}, "\0"s},
    {"comments and empty lines only", "; a comment\r\n\r\n  // another\r\n\t\r\n", {},
     "; a comment\r\n\r\n  // another\r\n\t\r\n\0"s},
    {"blanks after the last word", "a \t", {"a"}, "a\0\t\0"s},
    {"blanks after the last line end", "a\r\n \t", {"a"}, "a\0\n \t\0"s},
    {"comments where a word could begin", ";c\r\n  // d\r\n\r\n  x ;y z\r\n w//v\r\n", {"x", "w//v"},
     ";c\r\n  // d\r\n\r\n  x\0;y z\r\n w//v\0\n\0"s},
    {"tabs and blanks between words", "\t a\t\tb  \r\n", {"a", "b"}, "\t a\0\tb\0 \r\n\0"s},
    {"bare LF joins two lines", "a\nb c", {"a\nb", "c"}, "a\nb\0c\0"s},
    {"bare CR is a character", "f\rg", {"f\rg"}, "f\rg\0"s},
    {"slash as the last byte", "x /", {"x", "/"}, "x\0/\0"s},
    {"lone slash", "/", {"/"}, "/\0"s},
    {"CR as the last byte, after a word", "ab\r", {"ab\r"}, "ab\r\0"s},
    {"CR as the last byte, alone", "ab \r", {"ab", "\r"}, "ab\0\r\0"s},
    {"word that begins with @", "@inner x", {"@inner", "x"}, "@inner\0x\0"s},
    {"LF directly after a blank is passed over", "a \nb", {"a", "b"}, "a\0\nb\0"s},
    {"LF after two blanks begins a word", "a  \nb", {"a", "\nb"}, "a\0 \nb\0"s},
    {"CR LF after a blank", "a \r\nb", {"a", "b"}, "a\0\r\nb\0"s},
    {"empty line between words", "w\r\n\r\nz", {"w", "z"}, "w\0\n\r\nz\0"s},
    {"CR before a CR LF belongs to the word", "a\r\r\nb", {"a\r", "b"}, "a\r\0\nb\0"s},
    {"comment characters inside words", "a;b c//d ;e", {"a;b", "c//d"}, "a;b\0c//d\0;e\0"s},
    {"comment to the end of the text", "//x\r\nq ;tail", {"q"}, "//x\r\nq\0;tail\0"s},
    {"lone LF is a word", "\n", {"\n"}, "\n\0"s},
};

// The @ argument stands in the middle, so the cases show both that the words land in its place and
// that the argument after it moves. An empty file removes it altogether, and the count falls from
// 4 to 3.
TEST_F(expand_response_file_test, words_replace_the_argument_in_place)
{
    for (const walk_case &c : walk_cases) {
        SCOPED_TRACE(c.name);
        test::write_file(dir.path("r"), c.file);
        arguments args({"prog", "a", "@" + dir.path("r"), "z"});
        // A copy of the pointers, not of the strings, is what can later show that no entry of the
        // caller's vector was changed.
        std::vector<char *> before = args.pointers;
        outcome r = expand(args);

        // A failed expansion ends the test here, as the checks below read the new vector and the
        // text block.
        ASSERT_EQ(r.status, 0);
        std::vector<std::string> expected{"prog", "a"};
        expected.insert(expected.end(), c.words.begin(), c.words.end());
        expected.emplace_back("z");
        EXPECT_EQ(r.count, static_cast<std::int32_t>(expected.size()));
        EXPECT_EQ(r.vector, response_vector);
        EXPECT_EQ(elements(r.vector, r.count), expected);
        // The length is given because the block holds zeros between its words, and hex makes those
        // zeros visible in a failure message.
        EXPECT_EQ(test::hex(std::string(response_text, c.file.size() + 1)), test::hex(c.block));
        EXPECT_EQ(r.console.out, "");
        EXPECT_EQ(r.console.err, "");

        /* The caller's strings are shared; its vector is left alone. */
        EXPECT_EQ(r.vector[0], args.pointers[0]);
        // Equal pointers, not merely equal text, show that the argument after the words was
        // carried over without a copy.
        EXPECT_EQ(r.vector[r.count - 1], args.pointers[3]);
        EXPECT_EQ(args.pointers, before);
        EXPECT_EQ(args.strings[2], "@" + dir.path("r"));
        // The loop runs inside one test, so each case frees its own blocks; the next expansion
        // would overwrite the references to them.
        release();
    }
}

TEST_F(expand_response_file_test, without_an_at_argument_nothing_changes)
{
    // Neither sentinel is from the heap. They serve to show that the references are not touched,
    // and must be out of them before TearDown frees what they hold.
    char sentinel_text[] = "earlier";
    char *sentinel_vector[] = {sentinel_text, nullptr};
    struct {
        const char *name;
        std::vector<std::string> words;
        // The count is given apart from the words so that it can disagree with them: with 1, 0 or
        // -3 the @ argument is there but lies outside the count.
        std::int32_t count;
    } cases[] = {
        {"program name alone", {"prog"}, 1},
        {"count 1 hides a later @", {"prog", "@" + dir.path("missing")}, 1},
        {"count 0", {"@" + dir.path("missing")}, 0},
        {"negative count", {"prog", "@" + dir.path("missing")}, -3},
        {"no element begins with @", {"prog", "a@b", " @c"}, 3},
        {"the program's name is not looked at", {"@" + dir.path("missing"), "x"}, 2},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        response_text = sentinel_text;
        response_vector = sentinel_vector;
        arguments args(c.words);
        outcome r{0, c.count, args.pointers.data(), {}};
        {
            test::capture capture;
            // An allocation here would be the first and would be made to fail. The number is read
            // straight after the call, before `finish` can add allocations of its own.
            test::failing_allocation fail(1);
            r.status = expand_response_file(&r.count, &r.vector);
            EXPECT_EQ(fail.allocations(), 0);
            r.console = capture.finish();
        }
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.count, c.count);
        EXPECT_EQ(r.vector, args.pointers.data());
        EXPECT_EQ(response_text, sentinel_text);
        EXPECT_EQ(response_vector, sentinel_vector);
        EXPECT_EQ(r.console.err, "");
    }
    // With both references null again, TearDown has no stack array to pass to the release routine.
    response_text = nullptr;
    response_vector = nullptr;
}

TEST_F(expand_response_file_test, only_the_first_at_argument_is_expanded)
{
    test::write_file(dir.path("r"), "one @two\r\n");
    // The later @ arguments would each give an error if they were opened, so status 0 shows that
    // they were passed through as plain text. "@two" comes out of the file and is not expanded
    // either.
    arguments args({"prog", "x", "@" + dir.path("r"), "@" + dir.path("missing"), "@"});
    outcome r = expand(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(elements(r.vector, r.count),
              (std::vector<std::string>{"prog", "x", "one", "@two", "@" + dir.path("missing"), "@"}));
    EXPECT_EQ(r.console.err, "");
}

// Nothing follows the @ argument here, so the closing null comes directly after the file's words.
TEST_F(expand_response_file_test, an_at_argument_as_the_last_element)
{
    test::write_file(dir.path("r"), "u v");
    arguments args({"prog", "@" + dir.path("r")});
    outcome r = expand(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(elements(r.vector, r.count), (std::vector<std::string>{"prog", "u", "v"}));
}

/* An expansion of the vector of an earlier one sets both references anew;
** the earlier blocks are the caller's to free. */
TEST_F(expand_response_file_test, a_second_expansion_takes_the_first_ones_vector)
{
    // The word "@" plus the inner path becomes an argument of the first result, which makes it the
    // first @ argument that the second call finds.
    test::write_file(dir.path("outer"), "a @" + dir.path("inner") + " b\r\n");
    test::write_file(dir.path("inner"), "c d\r\n");
    arguments args({"prog", "@" + dir.path("outer")});
    outcome first = expand(args);
    ASSERT_EQ(first.status, 0);
    // Both pointers are saved now, because the second call overwrites the references and these
    // blocks could then no longer be reached.
    char *first_text = response_text;
    char **first_vector = response_vector;

    test::capture capture;
    std::int32_t count = first.count;
    char **vector = first.vector;
    EXPECT_EQ(expand_response_file(&count, &vector), 0);
    EXPECT_EQ(capture.finish().err, "");
    // The first text block is still allocated, so a new block cannot have the same address.
    EXPECT_NE(response_text, first_text);
    EXPECT_EQ(vector, response_vector);
    EXPECT_EQ(elements(vector, count), (std::vector<std::string>{"prog", "a", "c", "d", "b"}));
    // The first vector must still read as before: the second call neither freed it nor changed its
    // entries.
    EXPECT_EQ(elements(first_vector, first.count),
              (std::vector<std::string>{"prog", "a", "@" + dir.path("inner"), "b"}));
    // The second vector's "a" and "b" still point into the first text block, so it is freed after
    // the last look at them. TearDown frees just the second pair.
    std::free(first_text);
    std::free(first_vector);
}

TEST_F(expand_response_file_test, a_file_that_cannot_be_read_gives_2_and_a_message)
{
    std::filesystem::create_directory(dir.path("folder"));
    test::write_file(dir.path("huge"), "");
    // Growing the file to 2147483648 bytes puts it one past the largest signed 32-bit value
    // without writing that much data from the test.
    std::filesystem::resize_file(dir.path("huge"), std::uintmax_t{1} << 31);
    /* A file that cannot be opened leaves both references as they were, so
    ** an earlier expansion's blocks can still be released; a file that was
    ** opened and then failed leaves no block behind. */
    struct {
        const char *name;
        std::string file;
        std::string message;
        // True where the open itself fails and `response_text` must still hold the sentinel; false
        // where it must have become null.
        bool text_kept;
    } cases[] = {
        {"missing file", dir.path("missing"), test::cannot_open(dir.path("missing")), true},
        {"@ alone names the empty file name", "", test::cannot_open(""), true},
        {"directory", dir.path("folder"), test::cannot_open(dir.path("folder")), true},
        {"longer than a signed 32-bit length", dir.path("huge"), test::no_memory_for(dir.path("huge")), false},
    };
    char sentinel_text[] = "earlier";
    char *sentinel_vector[] = {nullptr};
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        response_text = sentinel_text;
        response_vector = sentinel_vector;
        // An empty `file` makes the argument a bare "@". The "z" after it gives a count of 3,
        // which must survive the failure along with the vector.
        arguments args({"prog", "@" + c.file, "z"});
        outcome r = expand(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.count, 3);
        EXPECT_EQ(r.vector, args.pointers.data());
        EXPECT_EQ(response_text, c.text_kept ? sentinel_text : nullptr);
        EXPECT_EQ(response_vector, sentinel_vector);
        EXPECT_EQ(r.console.out, "");
        EXPECT_EQ(r.console.err, c.message);
    }
    // The sentinels are stack arrays, so they are taken out before TearDown runs the release
    // routine.
    response_text = nullptr;
    response_vector = nullptr;
}

#if !defined(_WIN32)
/* What only Linux has: sysfs, FIFOs with fork, /dev/zero, procfs. */
using expand_response_file_linux = expand_response_file_test;

/* Files in sysfs claim a length of a page and hold fewer bytes. */
TEST_F(expand_response_file_linux, a_read_short_of_the_length_is_a_read_error)
{
    const std::string path = "/sys/kernel/mm/transparent_hugepage/enabled";
    struct stat info {};
    // Without such a file, or with another length than 4096, the short read cannot be provoked,
    // and the test is skipped rather than failed.
    if (stat(path.c_str(), &info) != 0 || info.st_size != 4096)
        GTEST_SKIP() << "no sysfs file that reads short of its length here";
    arguments args({"prog", "@" + path});
    outcome r = expand(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.count, 2);
    EXPECT_EQ(r.vector, args.pointers.data());
    EXPECT_EQ(response_text, nullptr);
    EXPECT_EQ(r.console.err, test::read_error(path));
}

TEST_F(expand_response_file_linux, a_pipe_is_read_to_its_end)
{
    std::string path = dir.path("pipe");
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    // Opening a FIFO for reading waits until someone opens it for writing, so the writer has to be
    // a second process; in one process the expansion would block.
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        int fd = open(path.c_str(), O_WRONLY);
        const char words[] = "left right\r\n";
        // `sizeof words - 1` leaves out the literal's zero, so 12 bytes are written. `_exit` ends
        // the child at once, without the test program's exit handlers or a second flush of its
        // copied output buffers.
        _exit(fd >= 0 && write(fd, words, sizeof words - 1) == sizeof words - 1 ? 0 : 1);
    }
    arguments args({"prog", "@" + path});
    outcome r = expand(args);
    int status = 0;
    // The child is reaped so that it does not stay behind as a zombie.
    waitpid(writer, &status, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(elements(r.vector, r.count), (std::vector<std::string>{"prog", "left", "right"}));
}

/* The reading follows the seek: /dev/zero measures 0 bytes and gives no
** words, at once; a procfs file cannot seek to its end and is read to it. */
TEST_F(expand_response_file_linux, devices_and_procfs_files_follow_their_seek)
{
    arguments zero({"prog", "@/dev/zero", "last"});
    outcome r = expand(zero);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(elements(r.vector, r.count), (std::vector<std::string>{"prog", "last"}));
    EXPECT_EQ(r.console.err, "");
    // The second expansion in this test would overwrite the references, so the first one's blocks
    // are freed here.
    release();

    arguments version({"prog", "@/proc/version"});
    r = expand(version);
    EXPECT_EQ(r.status, 0);
    // The count is checked first because the next line reads the first word from the file.
    ASSERT_GE(r.count, 2);
    EXPECT_STREQ(r.vector[1], "Linux");
    EXPECT_EQ(r.console.err, "");
}
#endif

TEST_F(expand_response_file_test, no_memory_for_the_text_block)
{
    test::write_file(dir.path("r"), "one two\r\n");
    arguments args({"prog", "@" + dir.path("r")});
    outcome r{0, args.count(), args.pointers.data(), {}};
    {
        test::capture capture;
        // The failure is armed after the capture is set up and inside its own block, so it meets
        // the routine's first allocation, the text block, and is gone before the checks. That is
        // why `expand` is not used here.
        test::failing_allocation fail(1);
        r.status = expand_response_file(&r.count, &r.vector);
        EXPECT_EQ(fail.allocations(), 1);
        r.console = capture.finish();
    }
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.count, 2);
    EXPECT_EQ(r.vector, args.pointers.data());
    EXPECT_EQ(response_text, nullptr);
    EXPECT_EQ(response_vector, nullptr);
    EXPECT_EQ(r.console.out, "");
    EXPECT_EQ(r.console.err, test::no_memory_for(dir.path("r")));
}

/* The block stays in response_text, its words not cut, for
** release_response_file to free. */
TEST_F(expand_response_file_test, no_memory_for_the_vector)
{
    const std::string file = "one two\r\n";
    test::write_file(dir.path("r"), file);
    arguments args({"prog", "@" + dir.path("r")});
    outcome r{0, args.count(), args.pointers.data(), {}};
    {
        test::capture capture;
        // The text block is the first allocation and succeeds; the vector is the second and fails.
        test::failing_allocation fail(2);
        r.status = expand_response_file(&r.count, &r.vector);
        EXPECT_EQ(fail.allocations(), 2);
        r.console = capture.finish();
    }
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.count, 2);
    EXPECT_EQ(r.vector, args.pointers.data());
    // Building a string from a null pointer is undefined, so a missing block must stop the test
    // here.
    ASSERT_NE(response_text, nullptr);
    // The bytes equal the file's, blank and CR included, with one zero behind them: cutting has
    // not begun when the vector's allocation fails.
    EXPECT_EQ(std::string(response_text, file.size() + 1), file + '\0');
    EXPECT_EQ(response_vector, nullptr);
    EXPECT_EQ(r.console.out, "");
    EXPECT_EQ(r.console.err, test::no_memory());
}

TEST(print_arguments, lists_the_count_then_each_element)
{
    // No null ends this vector, so the listing has to go by the count alone. A count of 1 stops
    // after "a0", and 0 or -1 prints the heading and the count with no elements.
    const char *const vector[] = {"a0", "a1", "a2"};
    struct {
        std::int32_t count;
        std::string out;
    } cases[] = {
        {3, "\n\nT\nargc=3\na0\na1\na2\n"},
        {1, "\n\nT\nargc=1\na0\n"},
        {0, "\n\nT\nargc=0\n"},
        {-1, "\n\nT\nargc=-1\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.count);
        test::capture capture;
        print_arguments("T", c.count, vector);
        test::captured console = capture.finish();
        EXPECT_EQ(console.out, c.out);
        EXPECT_EQ(console.err, "");
    }
}

} // namespace
