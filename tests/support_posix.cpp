/*
** Test helpers over the POSIX calls: files, captures, processes, code
** pages and guarded blocks.  Failures of the helpers themselves abort the
** test binary: they mean the machine, not the code under test, is broken.
*/
#include "support.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <iconv.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test {

namespace {

// The errno text is only meaningful if nothing has disturbed errno since the failing call, so call
// this straight after the failure. It aborts instead of throwing, so no destructors run and no
// temporary directory is removed.
[[noreturn]] void die(const std::string &what)
{
    std::fprintf(stderr, "test support: %s: %s\n", what.c_str(), std::strerror(errno));
    std::abort();
}

std::string read_fd(int fd)
{
    std::string bytes;
    char chunk[65536];
    // The descriptor may share its offset with a program or a stream that has just written through
    // a duplicate, which leaves it at the end of the data. Without the rewind the first read would
    // return nothing.
    if (lseek(fd, 0, SEEK_SET) < 0)
        die("lseek");
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            die("read");
        if (n == 0)
            return bytes;
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
}

int anonymous_file()
{
    char name[] = "/tmp/dravik-capture-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0)
        die("mkstemp");
    // Removing the name at once leaves the file reachable through the descriptor alone, so the
    // system frees it when the last duplicate is closed, even after an abort.
    unlink(name);
    return fd;
}

} // namespace

temp_dir::temp_dir()
{
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/dravik-test-XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs a writable, zero-terminated
    // copy. An empty TMPDIR counts as unset above; otherwise the directory would land in the root.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr)
        die("mkdtemp");
    root = name.data();
}

void write_file(const std::string &path, const std::string &bytes)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        die("open " + path);
    std::size_t done = 0;
    // A write may take fewer bytes than asked, so the loop goes on from where the last one
    // stopped. Empty contents skip it and leave a file of length zero.
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            die("write " + path);
        done += static_cast<std::size_t>(n);
    }
    close(fd);
}

std::string read_file(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        die("open " + path);
    std::string bytes = read_fd(fd);
    close(fd);
    return bytes;
}

bool exists(const std::string &path)
{
    struct stat info {};
    // lstat does not follow links, so a symbolic link counts as existing even when its target is
    // gone.
    return lstat(path.c_str(), &info) == 0;
}

capture::capture()
    : saved_out(dup(1)), saved_err(dup(2)), out_file(anonymous_file()), err_file(anonymous_file())
{
    // Text buffered before the capture must leave through the original descriptors, or it would
    // turn up in the captured output. The originals were duplicated in the initializers, before
    // descriptors 1 and 2 are replaced.
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(out_file, 1);
    dup2(err_file, 2);
}

captured capture::finish()
{
    // The reverse order holds here: what is still buffered belongs to the capture and must be
    // flushed before the original descriptors come back.
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    done = true;
    return {read_fd(out_file), read_fd(err_file)};
}

capture::~capture()
{
    // A capture left without finish(), for example by an early return from a test, still restores
    // standard output and standard error here.
    if (!done)
        finish();
    close(saved_out);
    close(saved_err);
    close(out_file);
    close(err_file);
}

running start(const std::string &program, const std::vector<std::string> &args, const std::string &cwd,
              const std::vector<std::string> &env, void (*in_child)())
{
    std::vector<std::string> settings = env;
    int out_file = anonymous_file();
    int err_file = anonymous_file();
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    argv.reserve(words.size() + 1);
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    std::fflush(stdout);
    std::fflush(stderr);
    pid_t child = fork();
    if (child < 0)
        die("fork");
    if (child == 0) {
        int in = open("/dev/null", O_RDONLY);
        if (in < 0 || dup2(in, 0) < 0 || dup2(out_file, 1) < 0 || dup2(err_file, 2) < 0 ||
            chdir(cwd.c_str()) != 0)
            _exit(126);
        for (std::string &setting : settings)
            putenv(setting.data());
        if (in_child != nullptr)
            in_child();
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return {child, out_file, err_file};
}

/* ru_maxrss counts bytes on macOS, KiB elsewhere. */
#if defined(__APPLE__)
constexpr long long maxrss_unit = 1;
#else
constexpr long long maxrss_unit = 1024;
#endif

run_result finish(running program)
{
    int status = 0;
    rusage usage{};
    while (wait4(program.pid, &status, 0, &usage) < 0)
        if (errno != EINTR)
            die("wait4");
    run_result result{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
                      read_fd(program.out_file), read_fd(program.err_file),
                      static_cast<long long>(usage.ru_maxrss) * maxrss_unit};
    close(program.out_file);
    close(program.err_file);
    return result;
}

run_result run(const std::string &program, const std::vector<std::string> &args, const std::string &cwd,
               const std::vector<std::string> &env, void (*in_child)())
{
    return finish(start(program, args, cwd, env, in_child));
}

std::string find_program(const std::string &name)
{
    const char *path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // For "/usr/bin:/bin", 13 characters long, the first entry ends at 8 and the second starts at
    // 9 and ends at 13; start then becomes 14 and the loop stops.
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

std::string recode(const std::string &utf8, const char *code_page)
{
    iconv_t converter = iconv_open(code_page, "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1)) // NOLINT(performance-no-int-to-ptr): iconv's own failure value
        die(std::string("iconv_open ") + code_page);
    std::string input = utf8;
    // The target code pages use one byte per character and UTF-8 at least one, so the input size
    // is always enough. "Файл" takes 8 bytes in and 4 out, so out_left is 4 and the resize below
    // keeps 4.
    std::string output(input.size(), '\0');
    char *in = input.data();
    char *out = output.data();
    std::size_t in_left = input.size();
    std::size_t out_left = output.size();
    if (iconv(converter, &in, &in_left, &out, &out_left) == static_cast<std::size_t>(-1))
        die("iconv");
    iconv_close(converter);
    output.resize(output.size() - out_left);
    return output;
}

exact_block::exact_block(const std::string &bytes, std::size_t size) : length(size)
{
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages. With 4096-byte pages and size 10, pages is 1, mapped is 8192, the
    // guard page starts at offset 4096 and start is at offset 4086. The block is therefore aligned
    // only as far as its size allows.
    const std::size_t pages = (size + page - 1) / page;
    mapped = (pages + 1) * page;
    void *at = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED)
        die("mmap");
    mapping = static_cast<char *>(at);
    if (mprotect(mapping + pages * page, page, PROT_NONE) != 0)
        die("mprotect");
    start = mapping + pages * page - size;
    if (bytes.size() > size)
        die("exact_block: more bytes than room");
    std::memcpy(start, bytes.data(), bytes.size());
    std::memset(start + bytes.size(), 0, size - bytes.size());
}

exact_block::~exact_block() { munmap(mapping, mapped); }

void exact_block::make_read_only()
{
    // The range stops short of the last page; including it would make the guard page readable and
    // lose the fault on a read past the end.
    if (mprotect(mapping, mapped - static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), PROT_READ) != 0)
        die("mprotect");
}


std::size_t open_descriptors()
{
    std::size_t count = 0;
    // The listing itself holds a descriptor open while it runs, and that one is counted too, so
    // compare two results of this function with each other.
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

} // namespace test
