/*
** diff_images: write a pair of images for bench/compare's measurement of
** dravik-diff.
**
**   diff_images SIZE COUNT OLD NEW
**
** OLD is SIZE bytes (a number of bytes, or of KiB, MiB or GiB with K, M or
** G after it) of pseudo-random bytes, the same for every run; NEW is OLD
** with COUNT runs of 1 to 16 changed bytes scattered evenly over it, each
** at a pseudo-random place within its share.  Exit status 0, or 2 with a
** message.
*/
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

bool save(const char *name, const std::vector<unsigned char> &bytes)
{
    std::FILE *f = std::fopen(name, "wb");
    bool done = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f != nullptr && std::fclose(f) != 0)
        done = false;
    if (!done)
        std::fprintf(stderr, "diff_images: cannot write %s\n", name);
    return done;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::fputs("usage: diff_images SIZE COUNT OLD NEW\n", stderr);
        return 2;
    }
    char *end = nullptr;
    unsigned long long size = std::strtoull(argv[1], &end, 10);
    std::string unit = end;
    size <<= unit == "K" ? 10 : unit == "M" ? 20 : unit == "G" ? 30 : 0;
    unsigned long long count = std::strtoull(argv[2], nullptr, 10);
    if (size == 0 || count == 0 || count > size / 32) {
        std::fputs("diff_images: SIZE must hold 32 bytes for each of the COUNT changes\n", stderr);
        return 2;
    }
    std::mt19937_64 rng(24);
    std::vector<unsigned char> image(size);
    for (std::size_t i = 0; i + 8 <= image.size(); i += 8) {
        std::uint64_t v = rng();
        for (int k = 0; k < 8; ++k)
            image[i + k] = static_cast<unsigned char>(v >> (8 * k));
    }
    if (!save(argv[3], image))
        return 2;
    const unsigned long long share = size / count;
    for (unsigned long long c = 0; c < count; ++c) {
        unsigned long long at = c * share + rng() % (share - 16);
        unsigned long long length = 1 + rng() % 16;
        for (unsigned long long i = at; i < at + length; ++i)
            image[i] = static_cast<unsigned char>(image[i] + 1 + rng() % 255);
    }
    return save(argv[4], image) ? 0 : 2;
}
