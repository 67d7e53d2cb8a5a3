/*
** Fuzz target for the reading of patch lines with their locations: the
** quick line-by-line pass against the reference scanner's two walks.
** Wherever the quick pass takes a script, every line must come out the
** same: its location and its address, its colon, its line's number, which
** walks found it, the flag and its bytes in both modes.  The input is
** copied into a block of exactly its length, so a read one byte past the
** script is caught.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "patch_read.h"

namespace {

std::string bytes_of(const script_lines &read, const char *text, const patch_line &line, bool old)
{
    std::string bytes(old ? line.old_size : line.new_size, '\0');
    if (!bytes.empty())
        line_bytes(read, text, line, old, &bytes[0]);
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    char *text = static_cast<char *>(std::malloc(size == 0 ? 1 : size));
    if (size != 0)
        std::memcpy(text, data, size);
    script_lines quick{};
    if (read_lines_quickly(text, size, &quick)) {
        const std::string script(text, size);
        script_lines walks = read_lines_by_steps(script);
        if (quick.lines.size() != walks.lines.size())
            std::abort();
        for (std::size_t i = 0; i < walks.lines.size(); ++i) {
            const patch_line &q = quick.lines[i];
            const patch_line &w = walks.lines[i];
            if (q.location != w.location || q.colon != w.colon || q.number != w.number || q.walks != w.walks ||
                q.old_ff != w.old_ff || q.located != w.located || (q.located && q.address != w.address) ||
                bytes_of(quick, text, q, false) != bytes_of(walks, text, w, false) ||
                bytes_of(quick, text, q, true) != bytes_of(walks, text, w, true))
                std::abort();
        }
    }
    std::free(text);
    return 0;
}
