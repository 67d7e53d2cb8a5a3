/*
** Key input, end to end: a child process reads keys from a pseudo-terminal
** (or a pipe) made its standard input, while the test types on the other
** side and checks what came back, that nothing was echoed, and that the
** terminal's mode was the same after every read as before it.
*/
#include <cerrno>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support.h"
#include <dravik/textlib.h>

using namespace std::string_literals;

namespace {

/* What one call in the child gave: the code, the extended-key flag after
** it, and whether the terminal's mode (when there is one) was the same
** after the call as before. */
struct key_read {
    int code;
    int flag;
    int mode_kept;
};

bool same_mode(const termios &a, const termios &b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

void write_all(int fd, const std::string &bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ASSERT_GT(n, 0) << std::strerror(errno);
        done += static_cast<std::size_t>(n);
    }
}

/* Child side: `in` becomes standard input and each letter of `calls` one
** call, 'k' read_key, 'f' read_key_with_flag, reported on `results`.  A
** watchdog alarm ends a child that hangs, so that the test fails instead
** of waiting. */
[[noreturn]] void read_keys(int in, const std::string &calls, int results, int ready)
{
    alarm(20);
    if (dup2(in, STDIN_FILENO) < 0)
        _exit(111);
    for (char call : calls) {
        termios before{};
        termios after{};
        bool terminal = tcgetattr(STDIN_FILENO, &before) == 0;
        if (ready >= 0 && write(ready, "r", 1) != 1)
            _exit(112);
        key_read got{};
        got.code = call == 'k' ? read_key() : read_key_with_flag();
        got.flag = extended_key_flag;
        got.mode_kept = !terminal || (tcgetattr(STDIN_FILENO, &after) == 0 && same_mode(before, after));
        if (write(results, &got, sizeof got) != static_cast<ssize_t>(sizeof got))
            _exit(113);
    }
    _exit(0);
}

/* One call's input and kind.  The input is typed once the child's read
** is under way (for a terminal: once it is in raw mode); an empty input
** types nothing. */
struct step {
    std::string input;
    char call;
};

std::string describe(const std::vector<step> &steps)
{
    std::string text;
    for (const step &s : steps)
        text += std::string(1, s.call) + "[" + test::hex(s.input) + "] ";
    return text;
}

/* A pseudo-terminal in its ordinary (cooked, echoing) mode, the child
** that reads from its slave side, and what the master side saw. */
struct terminal : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0) << std::strerror(errno);
        ASSERT_EQ(tcgetattr(slave, &initial), 0);
        ASSERT_NE(initial.c_lflag & ECHO, 0U);
        ASSERT_NE(initial.c_lflag & ICANON, 0U);
    }

    void TearDown() override
    {
        if (master >= 0)
            close(master);
        close(slave);
    }

    /* Wait until the child has taken the terminal out of line mode, so
    ** that what is typed next meets the child's own mode.  The bound is
    ** for a broken child, not a measure of anything. */
    void wait_for_raw()
    {
        for (int tries = 0; tries < 20000; ++tries) {
            termios now{};
            ASSERT_EQ(tcgetattr(slave, &now), 0);
            if ((now.c_lflag & ICANON) == 0)
                return;
            usleep(1000);
        }
        FAIL() << "the terminal never went into raw mode";
    }

    /* Run `steps` in a child reading from `in` (the slave side by
    ** default); with `hang_up`, close the master side once the last call
    ** is waiting in raw mode.  Returns what each call gave. */
    std::vector<key_read> run(const std::vector<step> &steps, bool hang_up = false, int in = -1)
    {
        std::string calls;
        for (const step &s : steps)
            calls += s.call;
        int results[2];
        EXPECT_EQ(pipe(results), 0);
        pid_t child = fork();
        if (child == 0) {
            close(results[0]);
            close(master);
            read_keys(in >= 0 ? in : slave, calls, results[1], -1);
        }
        close(results[1]);
        std::vector<key_read> got;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            bool last = i + 1 == steps.size();
            if (!steps[i].input.empty() || (last && hang_up)) {
                wait_for_raw();
                if (!steps[i].input.empty())
                    write_all(master, steps[i].input);
                if (last && hang_up) {
                    if (!steps[i].input.empty())
                        wait_for_raw();
                    close(master);
                    master = -1;
                }
            }
            key_read one{};
            if (read(results[0], &one, sizeof one) != static_cast<ssize_t>(sizeof one))
                break;
            got.push_back(one);
        }
        close(results[0]);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
        return got;
    }

    /* What the master side can read now: an echo, if anything was
    ** echoed. */
    std::string echoed()
    {
        std::string bytes;
        int flags = fcntl(master, F_GETFL);
        fcntl(master, F_SETFL, flags | O_NONBLOCK);
        char chunk[256];
        ssize_t n = 0;
        while ((n = read(master, chunk, sizeof chunk)) > 0)
            bytes.append(chunk, static_cast<std::size_t>(n));
        fcntl(master, F_SETFL, flags);
        return bytes;
    }

    bool mode_as_at_start()
    {
        termios now{};
        return tcgetattr(slave, &now) == 0 && same_mode(now, initial);
    }

    int master = -1;
    int slave = -1;
    char name[256] = {};
    termios initial{};
};

/* The keys that one typed input gives, as (code, flag) pairs. */
struct key_case {
    const char *name;
    std::string input;
    std::vector<std::pair<int, int>> keys;
};

constexpr int esc = 27;

const key_case key_cases[] = {
    {"letter", "a", {{'a', 0}}},
    {"Enter is CR, untranslated", "\r", {{'\r', 0}}},
    {"Ctrl+C is a key, not a signal", "\x03", {{3, 0}}},
    {"Ctrl+S and Ctrl+Q are keys", "\x13\x11", {{0x13, 0}, {0x11, 0}}},
    {"Backspace", "\x7F", {{0x7F, 0}}},
    {"eight-bit byte kept whole", "\xE9\xFF", {{0xE9, 0}, {0xFF, 0}}},
    {"NUL is Ctrl+@, the extended key 3", "\0"s, {{3, 1}}},
    {"Up, CSI", "\x1B[A", {{72, 1}}},
    {"Down, CSI", "\x1B[B", {{80, 1}}},
    {"Right, CSI", "\x1B[C", {{77, 1}}},
    {"Left, CSI", "\x1B[D", {{75, 1}}},
    {"arrows, SS3", "\x1BOA\x1BOB\x1BOC\x1BOD", {{72, 1}, {80, 1}, {77, 1}, {75, 1}}},
    {"Home and End, CSI and SS3", "\x1B[H\x1B[F\x1BOH\x1BOF", {{71, 1}, {79, 1}, {71, 1}, {79, 1}}},
    {"Home and End, numbered", "\x1B[1~\x1B[7~\x1B[4~\x1B[8~", {{71, 1}, {71, 1}, {79, 1}, {79, 1}}},
    {"Insert, Delete, Page Up, Page Down", "\x1B[2~\x1B[3~\x1B[5~\x1B[6~", {{82, 1}, {83, 1}, {73, 1}, {81, 1}}},
    {"F1 to F5, numbered", "\x1B[11~\x1B[12~\x1B[13~\x1B[14~\x1B[15~", {{59, 1}, {60, 1}, {61, 1}, {62, 1}, {63, 1}}},
    {"F6 to F10", "\x1B[17~\x1B[18~\x1B[19~\x1B[20~\x1B[21~", {{64, 1}, {65, 1}, {66, 1}, {67, 1}, {68, 1}}},
    {"F11 and F12", "\x1B[23~\x1B[24~", {{133, 1}, {134, 1}}},
    {"F1 to F4, SS3", "\x1BOP\x1BOQ\x1BOR\x1BOS", {{59, 1}, {60, 1}, {61, 1}, {62, 1}}},
    {"F1 to F5, Linux console", "\x1B[[A\x1B[[B\x1B[[C\x1B[[D\x1B[[E", {{59, 1}, {60, 1}, {61, 1}, {62, 1}, {63, 1}}},
    {"modifiers taken off", "\x1B[1;5A\x1B[5;2~\x1B[1;2P\x1BO2Q\x1B[24;8~", {{72, 1}, {73, 1}, {59, 1}, {60, 1}, {134, 1}}},
    {"Shift+Tab", "\x1B[Z", {{15, 1}}},
    {"application keypad", "\x1BOM\x1BOp\x1BOy\x1BOk\x1BOn", {{'\r', 0}, {'0', 0}, {'9', 0}, {'+', 0}, {'.', 0}}},
    {"unknown numbered key dropped", "\x1B[99~", {}},
    {"paste bracket dropped", "\x1B[200~x\x1B[201~", {{'x', 0}}},
    {"mouse report dropped", "\x1B[<0;12;5M", {}},
    {"unknown SS3 key dropped", "\x1BOz", {}},
    {"unknown console key dropped", "\x1B[[Z", {}},
    {"Alt+x is ESC, then x", "\x1Bx", {{esc, 0}, {'x', 0}}},
    {"ESC before a sequence", "\x1B\x1B[A", {{esc, 0}, {72, 1}}},
    {"sequence broken by a control byte", "\x1B[1\x01", {{esc, 0}, {'[', 0}, {'1', 0}, {1, 0}}},
    {"sequence broken by an ESC", "\x1BO\x1B[B", {{esc, 0}, {'O', 0}, {80, 1}}},
    {"over-long sequence given back whole", "\x1B[" + std::string(20, '1') + "~",
     [] {
         std::vector<std::pair<int, int>> keys{{esc, 0}, {'[', 0}};
         keys.insert(keys.end(), 20, {'1', 0});
         keys.push_back({'~', 0});
         return keys;
     }()},
};

TEST_F(terminal, keys_and_sequences)
{
    for (const key_case &c : key_cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + test::hex(c.input));
        /* A 'z' typed with the input and read after its keys shows that
        ** nothing after them was lost. */
        std::vector<step> steps(c.keys.size() + 1, step{"", 'f'});
        steps[0].input = c.input + "z";
        std::vector<key_read> got = run(steps);
        ASSERT_EQ(got.size(), steps.size());
        for (std::size_t i = 0; i < c.keys.size(); ++i) {
            SCOPED_TRACE("key " + std::to_string(i));
            EXPECT_EQ(got[i].code, c.keys[i].first);
            EXPECT_EQ(got[i].flag, c.keys[i].second);
            EXPECT_TRUE(got[i].mode_kept);
        }
        EXPECT_EQ(got.back().code, 'z');
        EXPECT_EQ(got.back().flag, 0);
        EXPECT_EQ(test::hex(echoed()), "none");
        EXPECT_TRUE(mode_as_at_start());
    }
}

TEST_F(terminal, both_routines_and_the_flag)
{
    std::vector<key_read> got = run({
        {"\x1B[A", 'k'},
        {"H", 'k'},
        {"\x1B[A", 'f'},
        {"x", 'k'},
        {"H", 'f'},
        {"\x1B[24~", 'k'},
        {"\x1BOP", 'f'},
    });
    ASSERT_EQ(got.size(), 7U);
    const std::pair<int, int> expected[] = {
        {72, 0}, {72, 0}, {72, 1}, {'x', 1}, {72, 0}, {134, 0}, {59, 1},
    };
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].code, expected[i].first);
        EXPECT_EQ(got[i].flag, expected[i].second);
        EXPECT_TRUE(got[i].mode_kept);
    }
    EXPECT_EQ(test::hex(echoed()), "none");
    EXPECT_TRUE(mode_as_at_start());
}

/* An ESC that nothing follows is the Escape key; so is one whose sequence
** stops short.  What was typed after it is read as keys of its own. */
TEST_F(terminal, escape_alone)
{
    const std::vector<step> cases[] = {
        {{"\x1B", 'f'}, {"q", 'f'}},
        {{"\x1B[", 'f'}, {"", 'f'}, {"q", 'f'}},
        {{"\x1B[1;", 'f'}, {"", 'f'}, {"", 'f'}, {"", 'f'}, {"A", 'f'}},
        {{"\x1BO", 'k'}, {"", 'k'}, {"\x1B[B", 'f'}},
    };
    const std::vector<std::pair<int, int>> expected[] = {
        {{esc, 0}, {'q', 0}},
        {{esc, 0}, {'[', 0}, {'q', 0}},
        {{esc, 0}, {'[', 0}, {'1', 0}, {';', 0}, {'A', 0}},
        {{esc, 0}, {'O', 0}, {80, 1}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(describe(cases[i]));
        std::vector<key_read> got = run(cases[i]);
        ASSERT_EQ(got.size(), expected[i].size());
        for (std::size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].code, expected[i][k].first) << "key " << k;
            EXPECT_EQ(got[k].flag, expected[i][k].second) << "key " << k;
            EXPECT_TRUE(got[k].mode_kept);
        }
        EXPECT_EQ(test::hex(echoed()), "none");
        EXPECT_TRUE(mode_as_at_start());
    }
}

TEST_F(terminal, hang_up_ends_input)
{
    std::vector<key_read> got = run({{"a", 'f'}, {"", 'f'}}, true);
    ASSERT_EQ(got.size(), 2U);
    EXPECT_EQ(got[0].code, 'a');
    EXPECT_EQ(got[1].code, -1);
    EXPECT_EQ(got[1].flag, 0);
}

TEST_F(terminal, hang_up_inside_a_sequence)
{
    std::vector<key_read> got = run({{"\x1B[", 'k'}, {"", 'k'}, {"", 'k'}}, true);
    ASSERT_EQ(got.size(), 3U);
    EXPECT_EQ(got[0].code, esc);
    EXPECT_EQ(got[1].code, '[');
    EXPECT_EQ(got[2].code, -1);
}

/* A terminal that cannot be read (opened for writing only) still gets its
** mode back after the failed read. */
TEST_F(terminal, mode_restored_when_the_read_fails)
{
    int write_only = open(name, O_WRONLY | O_NOCTTY);
    ASSERT_GE(write_only, 0) << std::strerror(errno);
    std::vector<key_read> got = run({{"", 'f'}, {"", 'k'}}, false, write_only);
    close(write_only);
    ASSERT_EQ(got.size(), 2U);
    for (const key_read &one : got) {
        EXPECT_EQ(one.code, -1);
        EXPECT_EQ(one.flag, 0);
        EXPECT_TRUE(one.mode_kept);
    }
    EXPECT_TRUE(mode_as_at_start());
}

/* Standard input that is not a terminal: bytes as they come. */
struct pipe_case {
    const char *name;
    std::string input;
    std::string calls;
    std::vector<std::pair<int, int>> keys;
};

const pipe_case pipe_cases[] = {
    {"one byte, then end", "a", "fff", {{'a', 0}, {-1, 0}, {-1, 0}}},
    {"empty input", "", "kkf", {{-1, 0}, {-1, 0}, {-1, 0}}},
    {"byte 255 is no end", "\xFF", "fk", {{0xFF, 0}, {-1, 0}}},
    {"zero and a byte make an extended key; read_key leaves the flag", "\0H\0H"s, "fk", {{'H', 1}, {'H', 1}}},
    {"zero zero", "\0\0"s, "f", {{0, 1}}},
    {"zero at the end", "x\0"s, "ff", {{'x', 0}, {-1, 0}}},
    {"escape sequences not decoded", "\x1B[A", "ffff", {{esc, 0}, {'[', 0}, {'A', 0}, {-1, 0}}},
    {"CR LF as they are", "\r\n", "kk", {{'\r', 0}, {'\n', 0}}},
};

/* Run `calls` in a child whose standard input is a pipe holding `input`;
** with `non_blocking`, the pipe is left empty until the child is about to
** read, and its read end is non-blocking. */
std::vector<key_read> run_on_pipe(const std::string &input, const std::string &calls, bool non_blocking = false)
{
    int in[2];
    int results[2];
    int ready[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(results), 0);
    EXPECT_EQ(pipe(ready), 0);
    if (non_blocking)
        fcntl(in[0], F_SETFL, fcntl(in[0], F_GETFL) | O_NONBLOCK);
    pid_t child = fork();
    if (child == 0) {
        close(in[1]);
        close(results[0]);
        close(ready[0]);
        read_keys(in[0], calls, results[1], ready[1]);
    }
    close(in[0]);
    close(results[1]);
    close(ready[1]);
    if (non_blocking) {
        char byte = 0;
        EXPECT_EQ(read(ready[0], &byte, 1), 1);
    }
    write_all(in[1], input);
    close(in[1]);
    std::vector<key_read> got;
    key_read one{};
    while (read(results[0], &one, sizeof one) == static_cast<ssize_t>(sizeof one))
        got.push_back(one);
    close(results[0]);
    close(ready[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return got;
}

TEST(keys_from_a_pipe, bytes_as_they_come)
{
    for (const pipe_case &c : pipe_cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + test::hex(c.input));
        std::vector<key_read> got = run_on_pipe(c.input, c.calls);
        ASSERT_EQ(got.size(), c.keys.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].code, c.keys[i].first) << "key " << i;
            EXPECT_EQ(got[i].flag, c.keys[i].second) << "key " << i;
        }
    }
}

TEST(keys_from_a_pipe, non_blocking_input_is_waited_for)
{
    std::vector<key_read> got = run_on_pipe("\0Hx"s, "fkk", true);
    ASSERT_EQ(got.size(), 3U);
    EXPECT_EQ(got[0].code, 'H');
    EXPECT_EQ(got[0].flag, 1);
    EXPECT_EQ(got[1].code, 'x');
    EXPECT_EQ(got[2].code, -1);
}

TEST(extended_key_flag, zero_before_the_first_read)
{
    EXPECT_EQ(extended_key_flag, 0);
}

} // namespace
