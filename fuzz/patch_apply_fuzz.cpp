/*
** Fuzz target for dravik-patch's one-pass application against its general
** steps.  The input's first byte steers the case (the mode, which of each
** line's bytes the image holds, and how far the image reaches); the rest
** is the script.  The image is made from the script's own lines, each
** holding its bytes before, its bytes after, or other bytes, so that every
** verdict comes up.  place_lines, verify_lines and apply_lines give the
** reference; apply_in_order, into a copy of the image and verifying only
** against it (an output that writes nothing), must give the same verdict
** for every line, the same bytes changed and the same image when it
** applies the script, and the image as it was when it goes back.  The
** script and the image are held in blocks of exactly their size, so a
** read past either is caught.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "patch_read.h"
#include "patch_verify.h"

namespace {

/* Images are kept small: the lines of a short script reach far only by
** their addresses. */
constexpr std::uint64_t largest_image = std::uint64_t{1} << 16;

std::vector<line_verdict> verdicts_of(const script_outcome &outcome, std::size_t count)
{
    std::vector<line_verdict> verdicts(count, line_verdict::done_now);
    for (const line_exception &e : outcome.exceptions)
        verdicts[e.line] = e.place.verdict;
    return verdicts;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1 || size > fuzz::max_input)
        return 0;
    const unsigned steer = data[0];
    const bool restore = (steer & 1) != 0;
    char *text = fuzz::exact_copy(data + 1, size - 1, 0);
    const std::size_t text_size = size - 1;
    script_lines read = read_patch_lines(text, text_size);

    /* The image reaches the end of the furthest line that fits, less up to
    ** three bytes, so that lines end at its end and past it. */
    std::uint64_t reach = 0;
    for (const patch_line &line : read.lines)
        if (line.located && line.address < largest_image && line.address + line.new_size <= largest_image &&
            line.address + line.new_size > reach)
            reach = line.address + line.new_size;
    std::uint64_t cut = (steer >> 1) & 3;
    std::uint64_t image_size = reach > cut ? reach - cut : 0;
    std::string image(image_size, '\x5A');
    for (std::size_t i = 0; i < read.lines.size(); ++i) {
        const patch_line &line = read.lines[i];
        if (!line.located || line.new_size != line.old_size || line.address >= image_size ||
            line.new_size > image_size - line.address)
            continue;
        unsigned holds = ((steer >> 3) + static_cast<unsigned>(i)) % 3;
        std::string bytes(line.new_size, '\0');
        if (!bytes.empty())
            line_bytes(read, text, line, holds == 0 ? !restore : restore, &bytes[0]);
        if (holds == 2 && !bytes.empty())
            bytes.back() = static_cast<char>(~bytes.back());
        image.replace(line.address, bytes.size(), bytes);
    }

    std::string expected = image;
    script_places placed = place_lines(read, text, 0, image_size, restore, false);
    verify_lines(read, text, placed, 0, expected.data(), restore);
    std::vector<line_verdict> verdicts;
    for (const line_place &p : placed.places)
        verdicts.push_back(p.verdict);
    std::uint64_t changed = apply_lines(read, text, placed, 0, &expected[0], restore);

    char *in_place = fuzz::exact_copy(reinterpret_cast<const std::uint8_t *>(image.data()), image.size(), 0);
    script_outcome outcome{};
    in_order result = apply_in_order({read, text, 0, image_size == 0 ? nullptr : in_place, image_size, restore, nullptr, nullptr},
                                     &outcome);
    FUZZ_CHECK(result != in_order::not_read);
    if (result == in_order::applied) {
        FUZZ_CHECK(verdicts_of(outcome, read.lines.size()) == verdicts);
        FUZZ_CHECK(outcome.changed == changed);
        FUZZ_CHECK(std::memcmp(in_place, expected.data(), image.size()) == 0);
    } else {
        FUZZ_CHECK(std::memcmp(in_place, image.data(), image.size()) == 0);
    }

    char *view = fuzz::exact_copy(reinterpret_cast<const std::uint8_t *>(image.data()), image.size(), 0);
    image_output output;
    begin_output(&output, image_size == 0 ? nullptr : view, image_size, nullptr, true);
    script_outcome verified{};
    in_order checked = apply_in_order({read, text, 0, nullptr, image_size, restore, nullptr, &output}, &verified);
    end_output(&output);
    FUZZ_CHECK(checked == result);
    if (checked == in_order::applied) {
        FUZZ_CHECK(verdicts_of(verified, read.lines.size()) == verdicts);
        FUZZ_CHECK(verified.changed == changed);
    }
    FUZZ_CHECK(std::memcmp(view, image.data(), image.size()) == 0);

    std::free(view);
    std::free(in_place);
    std::free(text);
    return 0;
}
