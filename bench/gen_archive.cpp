/*
** gen_archive: write a collection of small generated patch scripts into a
** directory, for bench/compare: the many small scripts that people convert
** in one run.
**
**   gen_archive [-s SEED] COUNT DIR
**
** Writes DIR/s00000.vkp, DIR/s00001.vkp and so on, COUNT scripts (at most
** 100000) into the directory DIR, which must exist.  Each one's size is
** drawn at random from 512 bytes to 20 KiB, evenly on a logarithmic scale
** (as many of 0.5 to 1 KiB as of 10 to 20 KiB, on average), and it is
** that many bytes of whole lines or up to one line fewer.  Nine in ten are
** of the typical shape; every tenth is of one of the generator's other
** shapes, each in turn.  The same COUNT and SEED (default 1, as for
** gen_script) always give the same files.  Exit status 0 when every file
** was written, 1 when one could not be, 2 for a wrong command line.
*/
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "script_gen.h"

namespace {

constexpr double smallest = 512;
constexpr double largest = 20480;
constexpr long most = 100000;

int usage()
{
    std::fputs("usage: gen_archive [-s SEED] COUNT DIR\n", stderr);
    return 2;
}

/* splitmix64, as the generator itself uses, so that no library's
** distributions change the sizes. */
std::uint64_t next_bits(std::uint64_t *state)
{
    std::uint64_t z = *state += 0x9E3779B97F4A7C15U;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9U;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBU;
    return z ^ (z >> 31);
}

bool write_file(const std::string &name, const std::string &bytes)
{
    std::FILE *file = std::fopen(name.c_str(), "wb");
    if (file == nullptr)
        return false;
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

} // namespace

int main(int argc, char **argv)
{
    std::uint64_t seed = 1;
    int i = 1;
    if (i + 1 < argc && std::strcmp(argv[i], "-s") == 0) {
        char *end = nullptr;
        seed = std::strtoull(argv[i + 1], &end, 10);
        if (*end != '\0')
            return usage();
        i += 2;
    }
    if (argc - i != 2)
        return usage();
    char *end = nullptr;
    long count = std::strtol(argv[i], &end, 10);
    if (*end != '\0' || count < 1 || count > most)
        return usage();
    const std::string directory = argv[i + 1];

    std::uint64_t state = seed;
    constexpr std::size_t other_shapes = sizeof bench::all_shapes / sizeof bench::all_shapes[0] - 1;
    for (long n = 0; n < count; ++n) {
        /* 53 random bits make a fraction from 0 up to 1. */
        double fraction = static_cast<double>(next_bits(&state) >> 11) / 9007199254740992.0;
        auto size = static_cast<std::size_t>(smallest * std::pow(largest / smallest, fraction));
        bench::script_shape shape = bench::script_shape::typical;
        if (n % 10 == 9)
            shape = bench::all_shapes[1 + static_cast<std::size_t>(n / 10) % other_shapes];
        char name[16];
        std::snprintf(name, sizeof name, "/s%05ld.vkp", n);
        const std::string script = bench::make_patch_script(size, next_bits(&state), shape);
        if (!write_file(directory + name, script)) {
            std::fprintf(stderr, "gen_archive: cannot write %s%s\n", directory.c_str(), name);
            return 1;
        }
    }
    return 0;
}
