/*
** gen_script: write a generated patch script on standard output.
**
**   gen_script [-s SEED] [-k SHAPE] [SIZE]
**
** SIZE is a byte count with an optional K, M or G (powers of 1024); the
** default is 100M.  SHAPE is one of the generator's shapes (script_gen.h):
** typical (the default), 1-byte, 16-byte, 64-byte, old-equal-ff, lf-ends,
** comments, odd-digits, one-line.  The script is at most SIZE bytes of
** whole lines and the same SIZE, SEED (default 1) and SHAPE always give
** the same bytes.
*/
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "script_gen.h"

namespace {

/* "4K" -> 4096 and so on; 0 when the text is not a size. */
std::size_t parse_size(const char *text)
{
    char *end = nullptr;
    errno = 0;
    unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text)
        return 0;
    const char *suffixes = "KMG";
    unsigned long long scale = 1;
    if (*end != '\0') {
        const char *suffix = std::strchr(suffixes, *end);
        if (suffix == nullptr)
            return 0;
        for (const char *s = suffixes; s <= suffix; ++s)
            scale *= 1024;
        ++end;
    }
    if (*end != '\0' || value > (~0ULL) / scale)
        return 0;
    return static_cast<std::size_t>(value * scale);
}

int usage()
{
    std::fputs("usage: gen_script [-s SEED] [-k SHAPE] [SIZE]   (SIZE like 4K, 1M, 100M; default 100M)\n"
               "shapes:",
               stderr);
    for (bench::script_shape shape : bench::all_shapes)
        std::fprintf(stderr, " %s", bench::shape_name(shape));
    std::fputs("\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    std::size_t size = std::size_t{100} << 20;
    unsigned long long seed = 1;
    bench::script_shape shape = bench::script_shape::typical;
    int i = 1;
    while (i + 1 < argc && (std::strcmp(argv[i], "-s") == 0 || std::strcmp(argv[i], "-k") == 0)) {
        if (argv[i][1] == 's') {
            char *end = nullptr;
            seed = std::strtoull(argv[i + 1], &end, 10);
            if (*end != '\0')
                return usage();
        } else if (!bench::shape_named(argv[i + 1], &shape)) {
            return usage();
        }
        i += 2;
    }
    if (i < argc) {
        size = parse_size(argv[i++]);
        if (size == 0)
            return usage();
    }
    if (i != argc)
        return usage();

    const std::string script = bench::make_patch_script(size, seed, shape);
    if (std::fwrite(script.data(), 1, script.size(), stdout) != script.size() || std::fflush(stdout) != 0) {
        std::perror("gen_script");
        return 1;
    }
    return 0;
}
