/*
** patch_image: write the image that a patch script applies to, for
** bench/compare's measurement of dravik-patch.
**
**   patch_image SCRIPT BASE OUT
**
** The image holds, at each patch line's address less BASE (hexadecimal),
** the bytes that the line expects there before the patch (its old bytes,
** FF under the no-old-column flag), zero bytes elsewhere, and is as long
** as the highest line needs, rounded up to a MiB and at least 64 MiB.
** Overlapping lines are written in script order.  Exit status 0, or 2
** with a message.
*/
#include <cstdint>
#include <cstdio>
#include <string>

#include "patch_files.h"
#include "patch_read.h"

int main(int argc, char **argv)
{
    std::uint64_t base = 0;
    if (argc != 4 || !parse_address(argv[2], argv[2] + std::string(argv[2]).size(), &base)) {
        std::fprintf(stderr, "usage: patch_image SCRIPT BASE OUT\n");
        return 2;
    }
    file_bytes text{};
    std::string why;
    if (!load_script_text(argv[1], &text, &why)) {
        std::fprintf(stderr, "patch_image: %s\n", why.c_str());
        return 2;
    }
    script_lines read = read_patch_lines(text.data, text.size);
    std::string image(std::size_t{64} << 20, '\0');
    std::string old_bytes;
    for (const patch_line &line : read.lines) {
        std::uint64_t address = 0;
        if (!parse_address(text.data + line.location, text.data + line.colon, &address) || address < base) {
            std::fprintf(stderr, "patch_image: a line at offset %u has no address in the image\n", line.location);
            return 2;
        }
        std::uint64_t end = address - base + line.old_size;
        if (end > image.size())
            image.resize((end + (std::uint64_t{1} << 20) - 1) >> 20 << 20, '\0');
        old_bytes.resize(line.old_size);
        if (line.old_size != 0) {
            line_bytes(read, text.data, line, true, &old_bytes[0]);
            image.replace(address - base, line.old_size, old_bytes);
        }
    }
    std::FILE *out = std::fopen(argv[3], "wb");
    if (out == nullptr || std::fwrite(image.data(), 1, image.size(), out) != image.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "patch_image: cannot write %s\n", argv[3]);
        return 2;
    }
    release_file(&text);
    return 0;
}
