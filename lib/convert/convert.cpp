/*
** The conversion of one patch script: the byte classes that every kernel
** reads, the portable kernel, and the choice of
** kernel.
**
** The scan moves between a few steps.  A line start looks for ';', '#' and
** a slash-star; everything else is a patch line, decoded from its first
** colon.  Only the script's first line and the line after a patch line
** are seen as line starts: after a comment, a pragma or a block comment
** the scan goes straight on to the next colon, wherever it stands.  Fields
** end at a blank, a CR or a zero byte, and only the first digit of each
** pair is tested for that, so an odd digit count pairs its last digit with
** the stop character after it.  A CR always takes the byte after it with
** it.  The kernels are one pass (convert_pass.h) built for each kind of
** vectors; the portable kernel is that pass with no vectors at all.
*/
#include "convert.h"

#include <cstdlib>
#include <cstring>

#include "convert_internal.h"

namespace {

constexpr unsigned char stop_bits(search s) { return static_cast<unsigned char>(1U << s); }

constexpr byte_classes make_classes()
{
    byte_classes c{};
    c.stops[0] = stop_bits(to_colon) | stop_bits(to_field_stop) | stop_bits(to_line_end);
    c.stops[static_cast<unsigned char>(':')] = stop_bits(to_colon);
    c.stops[static_cast<unsigned char>(' ')] = stop_bits(to_field_stop);
    c.stops[static_cast<unsigned char>('\r')] = stop_bits(to_field_stop) | stop_bits(to_line_end);
    c.line_start[0] = c.line_start[static_cast<unsigned char>('#')] = true;
    c.line_start[static_cast<unsigned char>(';')] = c.line_start[static_cast<unsigned char>('/')] = true;
    for (int b = 0; b < 256; ++b)
        c.nibble[b] = static_cast<unsigned char>(hex_nibble(static_cast<unsigned char>(b)));
    return c;
}

constexpr byte_classes class_table = make_classes();
static_assert(class_table.nibble[static_cast<unsigned char>('F')] == 15 && class_table.nibble[static_cast<unsigned char>('f')] == 0,
              "only upper-case letters are digits");

} // namespace

const byte_classes classes = class_table;

/* The portable kernel: the pass with no vectors, every search one byte at
** a time. */
#define DRAVIK_PASS portable_pass
#define DRAVIK_PASS_VECTORS 0
#include "convert_pass.h"

namespace portable_pass {
namespace {

[[maybe_unused]] void classify(const unsigned char *, std::size_t, window_masks &) {}
DRAVIK_INLINE void decode_pairs16(const unsigned char *, unsigned char *) {}

} // namespace
} // namespace portable_pass

std::size_t convert_portable(char *block, patch_mode mode)
{
    return mode == patch_mode::apply ? portable_pass::convert_text<patch_mode::apply>(block)
                                     : portable_pass::convert_text<patch_mode::restore>(block);
}

/*
** The choice of kernel, made once at start-up: the fastest that the
** processor runs, unless DRAVIK_KERNEL names another one that it runs.
*/
namespace {

bool runs(conversion_kernel kernel)
{
    switch (kernel) {
#if DRAVIK_X86_KERNELS
    case conversion_kernel::portable:
    case conversion_kernel::sse2:
        return true;
    case conversion_kernel::avx2:
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
#else
    case conversion_kernel::portable:
        return true;
    case conversion_kernel::sse2:
    case conversion_kernel::avx2:
        return false;
#endif
    }
    return false;
}

const conversion_kernel kernels[] = {conversion_kernel::portable, conversion_kernel::sse2, conversion_kernel::avx2};

conversion_kernel first_choice()
{
    conversion_kernel best = conversion_kernel::portable;
    for (conversion_kernel kernel : kernels)
        if (runs(kernel))
            best = kernel;
    const char *named = std::getenv("DRAVIK_KERNEL");
    for (conversion_kernel kernel : kernels)
        if (named != nullptr && std::strcmp(named, kernel_name(kernel)) == 0 && runs(kernel))
            best = kernel;
    return best;
}

conversion_kernel chosen = first_choice();

} // namespace

bool kernel_available(conversion_kernel kernel) { return runs(kernel); }

bool force_conversion_kernel(conversion_kernel kernel)
{
    if (!runs(kernel))
        return false;
    chosen = kernel;
    return true;
}

conversion_kernel current_conversion_kernel() { return chosen; }

const char *kernel_name(conversion_kernel kernel)
{
    switch (kernel) {
    case conversion_kernel::portable:
        return "portable";
    case conversion_kernel::sse2:
        return "sse2";
    case conversion_kernel::avx2:
        return "avx2";
    }
    return "";
}

std::size_t convert_patch_script(char *block, patch_mode mode)
{
    switch (chosen) {
#if DRAVIK_X86_KERNELS
    case conversion_kernel::avx2:
        return convert_avx2(block, mode);
    case conversion_kernel::sse2:
        return convert_sse2(block, mode);
#endif
    default:
        return convert_portable(block, mode);
    }
}
