/*
** Fuzz target for the script maker: the round trip.  The input gives the
** options (its first six bytes), OLD (half of the rest) and NEW (OLD with
** the other half's bytes xored over it, and with an erased value the
** bytes past that as NEW's growth).  The script made from them is read
** back as dravik-patch reads it, and must hold only lines that both walks
** of the scanner find, with their addresses inside the image and fields of
** one length, in ascending order without overlaps; its new bytes put on
** OLD (taken as the erased value past its end) must give NEW, and its old
** bytes put on NEW must give OLD back.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "patch_read.h"
#include "script_diff.h"

namespace {

void append(void *context, const char *bytes, std::size_t count)
{
    static_cast<std::string *>(context)->append(bytes, count);
}

void require(bool holds)
{
    if (!holds)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 6)
        return 0;
    diff_options options;
    options.width = 1 + data[0] % 40;
    options.join = data[1] % 6;
    options.header = (data[2] & 1) != 0;
    const int erased_kind = (data[2] >> 1) % 3;
    options.erased = erased_kind == 0 ? -1 : erased_kind == 1 ? 0xFF : data[3];
    const std::uint8_t *rest = data + 6;
    const std::size_t count = size - 6;
    const std::size_t half = count / 2;
    std::string old_bytes(reinterpret_cast<const char *>(rest), half);
    std::string new_bytes = old_bytes;
    for (std::size_t i = 0; i < half; ++i)
        new_bytes[i] = static_cast<char>(new_bytes[i] ^ rest[half + i]);
    if (options.erased >= 0)
        new_bytes.append(reinterpret_cast<const char *>(rest) + 2 * half, count - 2 * half);
    const std::uint64_t base_kind = data[4] % 3;
    options.base = base_kind == 0   ? 0
                   : base_kind == 1 ? 0xFFFFFF00
                                    : UINT64_MAX - (new_bytes.empty() ? 0 : new_bytes.size() - 1);
    require(refusal(old_bytes.size(), new_bytes.size(), options) == diff_refusal::none);

    std::string script;
    diff_image a{"old:<1>", reinterpret_cast<const unsigned char *>(old_bytes.data()), old_bytes.size()};
    diff_image b{"new\r\n", reinterpret_cast<const unsigned char *>(new_bytes.data()), new_bytes.size()};
    make_script(a, b, options, append, &script);

    const std::string old_image =
        old_bytes + std::string(new_bytes.size() - old_bytes.size(), static_cast<char>(options.erased));
    std::string forward = old_image;
    std::string back = new_bytes;
    script_lines read = read_patch_lines(script.data(), script.size());
    std::uint64_t next = 0;
    std::string field;
    for (const patch_line &line : read.lines) {
        require(line.walks == line_walks::both && line.located && line.old_size == line.new_size &&
                line.new_size >= 1 && line.new_size <= options.width);
        require(line.address >= options.base);
        const std::uint64_t at = line.address - options.base;
        require(at >= next && at + line.new_size <= new_bytes.size());
        next = at + line.new_size;
        field.resize(line.new_size);
        line_bytes(read, script.data(), line, false, &field[0]);
        forward.replace(at, field.size(), field);
        line_bytes(read, script.data(), line, true, &field[0]);
        back.replace(at, field.size(), field);
    }
    require(forward == new_bytes);
    require(back == old_image);
    return 0;
}
