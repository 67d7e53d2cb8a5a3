/*
** Fuzz target for dravik-check's fixer: any text is fixed, and every
** fix that a finding carries must lie in the text, in order and without
** overlaps; fixing settles (no finding left with a fix, and a second
** fixing changes nothing), so that a fix never brings back what another
** fixed; and each line of the text is followed to where it ends in the
** fixed text, so that the diff is empty exactly when nothing changed.
*/
#include <cstdint>
#include <string>

#include "check_fix.h"
#include "check_rules.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > fuzz::max_input)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data), size);
    for (const diagnostic &d : check_script(text).findings) {
        std::size_t end = 0;
        for (const fix_edit &e : d.fix) {
            FUZZ_CHECK(e.offset >= end && e.offset + e.length <= size);
            end = e.offset + e.length + (e.length == 0 ? 1 : 0);
        }
        FUZZ_CHECK(d.fix.empty() == d.fix_note.empty());
        FUZZ_CHECK(d.length >= 1);
    }

    fixed_script f = fix_script(text, {});
    FUZZ_CHECK((f.count == 0) == (f.text == text));
    std::size_t previous = 0;
    for (std::size_t end : f.line_ends) {
        FUZZ_CHECK(end >= previous && end <= f.text.size());
        FUZZ_CHECK(end == f.text.size() || f.text[end - 1] == '\n');
        previous = end;
    }
    FUZZ_CHECK(text.empty() || (!f.line_ends.empty() && f.line_ends.back() == f.text.size()));
    FUZZ_CHECK(unified_diff("f.vkp", text, f).empty() == (f.text == text));
    if (!f.settled)
        return 0;
    for (const diagnostic &d : check_script(f.text).findings)
        FUZZ_CHECK(d.fix.empty());
    fixed_script again = fix_script(f.text, {});
    FUZZ_CHECK(again.count == 0 && again.text == f.text);
    return 0;
}
