/*
** Fuzz target for the patch script conversion, in both modes and through
** every kernel that the processor runs.
**
** The input is copied into a block of exactly its length plus the four
** zero bytes of the slack, so a read one byte further is caught, and each
** kernel's result is checked against the reference scanner, which walks
** the steps one by one: a faster conversion may never drift from the
** format.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "convert.h"
#include "fuzz_support.h"
#include "script_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string script(reinterpret_cast<const char *>(data), size);
    for (patch_mode mode : {patch_mode::apply, patch_mode::restore}) {
        const std::string expected = scan_script(script, mode).bytes;
        for (conversion_kernel kernel : {conversion_kernel::portable, conversion_kernel::sse2, conversion_kernel::avx2,
                                         conversion_kernel::avx512}) {
            if (!force_conversion_kernel(kernel))
                continue;
            char *block = fuzz::exact_copy(data, size, 4);
            std::size_t count = convert_patch_script(block, mode);
            if (count != expected.size() || std::memcmp(block, expected.data(), count) != 0)
                std::abort();
            std::free(block);
        }
    }
    return 0;
}
