/*
** Fuzz target for dravik-patch's one judgement with dravik-check: whenever
** the checks find an error in a script, the patcher writes nothing.  The
** input's first byte steers the run (the mode, and an export or a patch);
** the rest is the script.  The image is made from the script's own lines,
** each holding its bytes before, so that every line the patcher can place
** verifies, and the patch runs with --force, which writes every line that
** verifies: only the checks stand between the script and the image.  A
** script with an error leaves the image byte for byte as it was (and an
** export unmade), with the status 1; a clean one is patched, every line
** that verifies written, with the status 0.
*/
#include <cstdint>
#include <cstdio>
#include <string>

#include "check_rules.h"
#include "fuzz_support.h"
#include "patch_read.h"
#include "patch_run.h"

namespace {

/* Images are kept small: the lines of a short script reach far only by
** their addresses. */
constexpr std::uint64_t largest_image = std::uint64_t{1} << 16;

std::string read_whole(const std::string &path)
{
    std::string bytes;
    if (std::FILE *f = std::fopen(path.c_str(), "rb")) {
        char block[4096];
        for (std::size_t n; (n = std::fread(block, 1, sizeof block, f)) != 0;)
            bytes.append(block, n);
        std::fclose(f);
    }
    return bytes;
}

void write_whole(const std::string &path, const std::string &bytes)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    FUZZ_CHECK(std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
    FUZZ_CHECK(std::fclose(f) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1 || size > fuzz::max_input)
        return 0;
    const unsigned steer = data[0];
    const bool restore = (steer & 1) != 0;
    const bool exporting = (steer & 2) != 0;
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    fuzz::write_temp_file(data + 1, size - 1);
    const std::string script = fuzz::temp_file();
    const std::string image_name = script + ".img";
    const std::string out_name = script + ".out";
    std::remove(out_name.c_str());

    script_lines read = read_patch_lines(text.data(), text.size());
    std::uint64_t image_size = 0;
    for (const patch_line &line : read.lines)
        if (line.located && line.address < largest_image && line.address + line.new_size <= largest_image &&
            line.address + line.new_size > image_size)
            image_size = line.address + line.new_size;
    std::string image(image_size, '\x5A');
    for (const patch_line &line : read.lines) {
        if (!line.located || line.new_size != line.old_size || line.address >= image_size ||
            line.new_size > image_size - line.address || line.new_size == 0)
            continue;
        std::string bytes(line.new_size, '\0');
        line_bytes(read, text.data(), line, !restore, &bytes[0]);
        image.replace(line.address, bytes.size(), bytes);
    }
    write_whole(image_name, image);

    bool error = false;
    for (const diagnostic &d : check_script(text).findings)
        error = error || d.level == severity::error;

    patch_request request;
    request.restore = restore;
    if (exporting) {
        request.format = (steer & 4) != 0 ? export_format::srec : export_format::ihex;
        request.output = out_name;
        request.operands = {script};
    } else {
        request.force = true;
        request.operands = {image_name, script};
    }
    int status = exporting ? run_export(stderr, request) : run_patch(stderr, request);
    fuzz::take_messages(stderr);
    if (error) {
        FUZZ_CHECK(status == 1);
        FUZZ_CHECK(read_whole(image_name) == image);
        std::FILE *out = std::fopen(out_name.c_str(), "rb");
        FUZZ_CHECK(out == nullptr);
    } else if (!exporting) {
        FUZZ_CHECK(status == 0);
    }
    std::remove(image_name.c_str());
    std::remove(out_name.c_str());
    return 0;
}
