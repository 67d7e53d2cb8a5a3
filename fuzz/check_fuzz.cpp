/*
** Fuzz target for dravik-check's checks: any text is walked in both modes
** and checked; every finding must lie in the text (or on the zeros after
** it), name a known check and have a message, the walks' bytes must be the
** conversion's, and the findings and the listing must print.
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
        const std::string &bytes = mode == patch_mode::apply ? checked.apply.bytes : checked.restore.bytes;
        FUZZ_CHECK(count == bytes.size() && std::memcmp(block, bytes.data(), count) == 0);
        std::free(block);
    }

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
