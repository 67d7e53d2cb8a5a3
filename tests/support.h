/*
** Helpers shared by the tests: temporary directories, whole files as byte
** strings, capture of what a routine writes on standard output and
** standard error, running the built tool, and the code page conversions
** that turn the readable form of a message into the bytes expected.
*/
#ifndef DRAVIK_TESTS_SUPPORT_H
#define DRAVIK_TESTS_SUPPORT_H

#include <cstddef>
#include <string>
#include <vector>

namespace test {

/* A fresh directory under $TMPDIR (or /tmp), removed with all it holds
** when the object goes away. */
struct temp_dir {
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;
    std::string path(const std::string &name) const { return root + "/" + name; }
    std::string root;
};

void write_file(const std::string &path, const std::string &bytes);
std::string read_file(const std::string &path);
bool exists(const std::string &path);

/* What a piece of code wrote on file descriptors 1 and 2 while a capture
** was active; stdio buffers are flushed at both ends. */
struct captured {
    std::string out;
    std::string err;
};

struct capture {
    capture();
    ~capture();
    capture(const capture &) = delete;
    capture &operator=(const capture &) = delete;
    captured finish();

  private:
    int saved_out;
    int saved_err;
    int out_file;
    int err_file;
    bool done = false;
};

/* Result of one run of a program: its exit status (128 + signal number
** when it was killed), the exact bytes of its two output streams, and,
** on POSIX systems, its peak resident size in bytes, from the rusage of
** its wait (0 elsewhere). */
struct run_result {
    int status;
    std::string out;
    std::string err;
    long long peak = 0;
};

/* Run `program` with `args` (argv[1] on) in directory `cwd`, standard input
** from /dev/null (on Windows from NUL), with the "NAME=value" settings of
** `env` added to the environment.  `in_child`, when given, runs in the new
** process just before the program starts (to set a limit, or put another
** file on a descriptor); it may only make async-signal-safe calls, and
** exists on POSIX systems only (a Windows run with one aborts). */
run_result run(const std::string &program, const std::vector<std::string> &args, const std::string &cwd,
               const std::vector<std::string> &env = {}, void (*in_child)() = nullptr);

#if !defined(_WIN32)
/* A program started by start() and not yet waited for. */
struct running {
    int pid;
    int out_file;
    int err_file;
};

/* start() and finish() are run() in two halves, for a test that acts
** while the program runs. */
running start(const std::string &program, const std::vector<std::string> &args, const std::string &cwd,
              const std::vector<std::string> &env = {}, void (*in_child)() = nullptr);
run_result finish(running program);

/* The number of descriptors this process has open (from /proc/self/fd). */
std::size_t open_descriptors();
#endif

#if defined(_WIN32)
/* The UTF-16 name of the file `path` (UTF-8, as every path of the tests),
** in the long form ("\\?\C:\...") when it is long. */
std::wstring system_path(const std::string &path);
#endif

/* Run the dravik binary under test. */
run_result run_dravik(const std::vector<std::string> &args, const std::string &cwd);

/* Full path of a program on PATH, or "" when there is none (on Windows
** `name` is tried with ".exe" after it too). */
std::string find_program(const std::string &name);

/* `utf8` recoded into the given code page ("CP1251", "CP866"). */
std::string recode(const std::string &utf8, const char *code_page);
inline std::string cp1251(const std::string &utf8) { return recode(utf8, "CP1251"); }
inline std::string cp866(const std::string &utf8) { return recode(utf8, "CP866"); }

/* The messages of the tool and of the library's file reading, as the
** code page 1251 bytes expected, with `name` in place of the file name. */
std::string created(const std::string &name);
std::string cannot_open(const std::string &name);
std::string no_memory_for(const std::string &name);
std::string read_error(const std::string &name);
std::string cannot_create(const std::string &name);
std::string write_error(const std::string &name);
/* "Недостаточно памяти." with no file name. */
std::string no_memory();

/*
** A block of exactly `size` bytes that ends where a page that may not be
** touched begins, so that a read or a write one byte past its end faults
** in every build, not only under the sanitizers.  It starts as `bytes`
** followed by zero bytes up to `size` (at least bytes.size()): a text and
** its zero is exact_block(text, text.size() + 1), a script and the four
** zeros of its slack exact_block(script, script.size() + 4).
*/
struct exact_block {
    exact_block(const std::string &bytes, std::size_t size);
    explicit exact_block(const std::string &bytes) : exact_block(bytes, bytes.size()) {}
    ~exact_block();
    exact_block(const exact_block &) = delete;
    exact_block &operator=(const exact_block &) = delete;
    char *data() const { return start; }
    std::size_t size() const { return length; }
    char &operator[](std::size_t i) const { return start[i]; }
    /* From now on a write to the block faults too. */
    void make_read_only();
    /* All its bytes, and its bytes without the last (a text's zero). */
    std::string bytes() const { return {start, length}; }
    std::string text() const { return {start, length - 1}; }

  private:
    char *mapping;
    std::size_t mapped;
    char *start;
    std::size_t length;
};

/* "03 04 FF" for those three bytes; "none" for an empty string. */
std::string hex(const std::string &bytes);

/* True when every test must run (DRAVIK_NO_SKIP set, as .ci/run sets it
** after it has installed every tool the tests use): a test that would skip
** for a missing tool or processor feature fails instead. */
bool no_skips();

} // namespace test

/* Skip the test with `why`, or fail it where test::no_skips().  `why` is
** what follows a << (a string, or one joined by << of its own), so it is
** not put in parentheses. */
#define DRAVIK_SKIP(why)                                                                                          \
    do {                                                                                                          \
        if (test::no_skips())                                                                                     \
            FAIL() << why << " (DRAVIK_NO_SKIP is set)"; /* NOLINT(bugprone-macro-parentheses) */               \
        else                                                                                                      \
            GTEST_SKIP() << why; /* NOLINT(bugprone-macro-parentheses) */                                         \
    } while (0)

#endif
