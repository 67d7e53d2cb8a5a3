/*
** Fuzz target for dravik-check's checks: any text is walked in both modes
** and checked; every finding must lie in the text (or on the zeros after
** it), name a known check and have a message, the walks' bytes must be the
** conversion's, the checks made in pieces of any size must find the same
** as in one, and the findings and the listing must print.
*/
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "check_listing.h"
#include "check_rules.h"
#include "convert.h"
#include "fuzz_support.h"
#include "script_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > fuzz::max_input)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data), size);
    checked_script checked = check_script(text);
    FUZZ_CHECK(checked.text == text);

    for (patch_mode mode : {patch_mode::apply, patch_mode::restore}) {
        char *block = fuzz::exact_copy(data, size, 4);
        std::size_t count = convert_patch_script(block, mode);
        const std::string bytes = scan_script(text, mode).bytes;
        FUZZ_CHECK(count == bytes.size() && std::memcmp(block, bytes.data(), count) == 0);
        FUZZ_CHECK(count == (mode == patch_mode::apply ? checked.apply_bytes : checked.restore_bytes));
        std::free(block);
    }

    /* In pieces of a size the input picks, with a limit it picks. */
    const std::size_t piece = size == 0 ? 1 : 1 + data[0] % 97;
    const std::size_t keep = size < 2 ? 0 : data[1] % 4;
    checked_script whole = keep == 0 ? checked : check_script(text, keep);
    checked_script pieces = check_script(text, keep, piece);
    FUZZ_CHECK(pieces.findings.size() == whole.findings.size() && pieces.unkept == whole.unkept &&
               pieces.patch_lines == whole.patch_lines);
    for (std::size_t i = 0; i < whole.findings.size(); ++i) {
        const diagnostic &a = whole.findings[i];
        const diagnostic &b = pieces.findings[i];
        FUZZ_CHECK(a.offset == b.offset && a.level == b.level && a.check == b.check && a.message == b.message);
        FUZZ_CHECK(a.length == b.length && a.fix_note == b.fix_note && a.fix.size() == b.fix.size() &&
                   a.related.size() == b.related.size());
        for (std::size_t e = 0; e < a.fix.size(); ++e)
            FUZZ_CHECK(a.fix[e].offset == b.fix[e].offset && a.fix[e].length == b.fix[e].length &&
                       a.fix[e].text == b.fix[e].text);
        for (std::size_t r = 0; r < a.related.size(); ++r)
            FUZZ_CHECK(a.related[r].offset == b.related[r].offset && a.related[r].message == b.related[r].message);
    }
    FUZZ_CHECK(pieces.silences.size() == whole.silences.size());
    for (std::size_t i = 0; i < whole.silences.size(); ++i)
        FUZZ_CHECK(pieces.silences[i].from == whole.silences[i].from && pieces.silences[i].to == whole.silences[i].to &&
                   pieces.silences[i].check == whole.silences[i].check &&
                   pieces.silences[i].used == whole.silences[i].used);

    std::size_t previous = 0;
    for (const diagnostic &d : checked.findings) {
        FUZZ_CHECK(d.offset <= size + 4);
        FUZZ_CHECK(d.offset >= previous);
        FUZZ_CHECK(find_check(d.check) != nullptr);
        FUZZ_CHECK(!d.message.empty());
        previous = d.offset;
        print_diagnostic(stdout, "f.vkp", checked.text, checked.lines, d, true);
        std::string json = json_diagnostic("f.vkp", checked.lines, d);
        FUZZ_CHECK(!json.empty() && json.back() == '\n');
    }
    print_listing(stdout, "f.vkp", checked, checked.findings, false);
    (void)fuzz::take_messages(stdout);
    return 0;
}
