/*
** time_run: run a program a number of times, one after the other, and
** print how long the runs took together and the largest peak resident
** memory of any of them, for bench/compare.
**
**   time_run [-o FILE] COUNT PROGRAM [ARG...]
**
** Prints "NANOSECONDS PEAK_KIB" on standard output.  Each run has standard
** input from /dev/null and standard output to FILE (truncated before each
** run), or to /dev/null; standard error goes to /dev/null.  The clock is
** read just before the first run starts and just after the last one has
** been waited for, so that only the runs themselves are timed (a shell's
** own forks and `date` would add a process start to every sample).  Fails
** (status 1, with a message) when a run cannot be started or does not end
** with status 0.
*/
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int usage()
{
    std::fputs("usage: time_run [-o FILE] COUNT PROGRAM [ARG...]\n", stderr);
    return 2;
}

long long now_ns()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

} // namespace

int main(int argc, char **argv)
{
    int i = 1;
    const char *output = "/dev/null";
    if (i + 1 < argc && std::strcmp(argv[i], "-o") == 0) {
        output = argv[i + 1];
        i += 2;
    }
    if (i + 1 >= argc)
        return usage();
    char *end = nullptr;
    long count = std::strtol(argv[i], &end, 10);
    if (*end != '\0' || count < 1)
        return usage();
    char **command = argv + i + 1;

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);

    long peak_kib = 0;
    long long start = now_ns();
    for (long run = 0; run < count; ++run) {
        pid_t pid = 0;
        int error = posix_spawn(&pid, command[0], &files, nullptr, command, environ);
        if (error != 0) {
            std::fprintf(stderr, "time_run: cannot start %s: %s\n", command[0], std::strerror(error));
            return 1;
        }
        int status = 0;
        rusage usage{};
        while (wait4(pid, &status, 0, &usage) < 0) {
            if (errno != EINTR) {
                std::perror("time_run: wait4");
                return 1;
            }
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "time_run: %s did not end with status 0\n", command[0]);
            return 1;
        }
        if (usage.ru_maxrss > peak_kib)
            peak_kib = usage.ru_maxrss;
    }
    long long stop = now_ns();
    posix_spawn_file_actions_destroy(&files);
    std::printf("%lld %ld\n", stop - start, peak_kib);
    return 0;
}
