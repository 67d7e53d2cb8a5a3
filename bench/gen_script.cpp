/*
** gen_script: write a generated patch script on standard output.
**
**   gen_script [-s SEED] [SIZE]
**
** SIZE is a byte count with an optional K, M or G (powers of 1024); the
** default is 100M.  The script is at most SIZE bytes of whole lines and the
** same SIZE and SEED (default 1) always give the same bytes.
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
    std::fputs("usage: gen_script [-s SEED] [SIZE]   (SIZE like 4K, 1M, 100M; default 100M)\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    std::size_t size = std::size_t{100} << 20;
    unsigned long long seed = 1;
    int i = 1;
    if (i + 1 < argc && std::strcmp(argv[i], "-s") == 0) {
        char *end = nullptr;
        seed = std::strtoull(argv[i + 1], &end, 10);
        if (*end != '\0')
            return usage();
        i += 2;
    }
    if (i < argc) {
        size = parse_size(argv[i++]);
        if (size == 0)
            return usage();
    }
    if (i != argc)
        return usage();

    const std::string script = bench::make_patch_script(size, seed);
    if (std::fwrite(script.data(), 1, script.size(), stdout) != script.size() || std::fflush(stdout) != 0) {
        std::perror("gen_script");
        return 1;
    }
    return 0;
}
