/*
** floor: the least that a conversion of scripts can cost, for
** bench/compare: one process that reads each script as cat reads it and
** saves that script's output bytes as dravik saves an output, with no
** conversion in between.
**
**   floor BYTES SCRIPT...
**
** Each script's output bytes are computed beforehand (by a run of dravik)
** and wait in the directory BYTES under the name of the script's output
** (its last four characters replaced by ".bin", as dravik names it),
** without the directories before it.  First, before any script is read,
** every such file is read into memory of its own (so its pages are
** touched and warm).  Then, for each script in the order given, the
** script is read as cat reads it (opened, advised as read in order,
** read() into one 128 KiB buffer of fresh memory until its end, the bytes
** dropped) and its output bytes are saved under its output's name by
** save_file, with dravik's options: a new file, its length reserved,
** written, renamed over any earlier output, under the guard that dravik
** puts in place once for all its saves.
**
** Prints on standard output the nanoseconds from the start of main to the
** first script's read: the loading of the output bytes, which bench/compare
** takes from the time that time_run gives for the whole process.  What
** remains is what dravik cannot avoid either: the process's start and
** exit, the reads and the saves.  Exit status 0 when every script was read
** and every output saved, 1 when a file could not be read or saved (with a
** message), 2 for a wrong command line.
*/
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "file_save.h"
#include "platform.h"
#include "wholefile.h"

namespace {

/* cat's buffer here (strace: read(3, ..., 131072)): coreutils reads in
** blocks of 128 KiB, or the file system's block size when larger. */
constexpr std::size_t read_size = std::size_t{128} * 1024;

long long now_ns()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

/* The output's name of a script, as dravik gives it: the last four
** characters become ".bin", or ".bin" is appended when the name after the
** last '/' is shorter than four characters. */
std::string output_name(const std::string &script)
{
    std::size_t slash = script.rfind('/');
    std::size_t own = slash == std::string::npos ? script.size() : script.size() - slash - 1;
    if (own < 4)
        return script + ".bin";
    return script.substr(0, script.size() - 4) + ".bin";
}

/* Read the file `name` to its end as cat does, into `buffer` (read_size
** bytes); false after a message when it cannot be opened or read. */
bool read_as_cat(const char *name, char *buffer)
{
    int fd = open(name, O_RDONLY);
    if (fd < 0) {
        std::fprintf(stderr, "floor: %s: %s\n", name, std::strerror(errno));
        return false;
    }
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    ssize_t n = 0;
    while ((n = read(fd, buffer, read_size)) != 0) {
        if (n < 0 && errno != EINTR) {
            std::fprintf(stderr, "floor: %s: %s\n", name, std::strerror(errno));
            close(fd);
            return false;
        }
    }
    close(fd);
    return true;
}

struct output {
    std::string name;
    char *bytes;
    std::size_t count;
};

} // namespace

int main(int argc, char **argv)
{
    long long start = now_ns();
    if (argc < 3) {
        std::fputs("usage: floor BYTES SCRIPT...\n", stderr);
        return 2;
    }
    const std::string bytes = std::string(argv[1]) + "/";
    std::vector<output> outputs;
    outputs.reserve(static_cast<std::size_t>(argc - 2));
    for (int i = 2; i < argc; ++i) {
        output o{output_name(argv[i]), nullptr, 0};
        std::size_t slash = o.name.rfind('/');
        const std::string from = bytes + o.name.substr(slash == std::string::npos ? 0 : slash + 1);
        /* One byte more than the file, so that an empty one has a block too. */
        o.bytes = read_whole_file(from.c_str(), 1, &o.count);
        if (o.bytes == nullptr)
            return 1;
        outputs.push_back(o);
    }
    long long prepared = now_ns();
    /* cat's buffer is fresh memory, first touched by its first read. */
    char *buffer = static_cast<char *>(std::malloc(read_size));
    if (buffer == nullptr)
        return 1;

    /* The save's guard for the whole run, as dravik puts it in place. */
    guard_saves();
    int status = 0;
    for (int i = 2; i < argc && status == 0; ++i) {
        const output &o = outputs[static_cast<std::size_t>(i - 2)];
        if (!read_as_cat(argv[i], buffer))
            status = 1;
        else if (save_file(o.name.c_str(), o.bytes, o.count, save_options{false, false}).failed != save_step::done) {
            std::fprintf(stderr, "floor: cannot save %s\n", o.name.c_str());
            status = 1;
        }
    }
    end_guarded_saves();
    std::free(buffer);
    for (const output &o : outputs)
        std::free(o.bytes);
    std::printf("%lld\n", prepared - start);
    return status;
}
