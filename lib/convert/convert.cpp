/*
** The conversion of one patch script: the byte classes that every kernel
** reads, the portable kernel, and the table of kernels with the choice
** among them.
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
        c.nibble[b] = script_digits.value[b];
    return c;
}

constexpr byte_classes class_table = make_classes();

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

std::size_t convert_portable(char *block, patch_mode mode, conversion_progress *progress)
{
    return mode == patch_mode::apply ? portable_pass::convert_text<patch_mode::apply>(block, progress)
                                     : portable_pass::convert_text<patch_mode::restore>(block, progress);
}

/*
** The kernels, the slowest first, one entry each, in the order of
** conversion_kernel: its name as DRAVIK_KERNEL spells it, whether the
** processor runs it, and its entry (none where the build has no such
** kernel).  The entry is called once per script, so the call through the
** table costs nothing that the pass would feel.
*/
namespace {

struct kernel_entry {
    conversion_kernel kernel;
    const char *name;
    bool (*runs)();
    std::size_t (*convert)(char *block, patch_mode mode, conversion_progress *progress);
};

bool runs_everywhere() { return true; }

bool runs_sse2() { return DRAVIK_SSE2_KERNEL != 0; }

/* Asked during static initialisation, perhaps before the constructor that
** fills in the processor's feature bits has run: hence the call that
** fills them in first. */
bool runs_avx2()
{
#if DRAVIK_X86_KERNELS
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
#else
    return false;
#endif
}

/* The same, for AVX-512 F, BW and VL beside what the AVX2 kernel needs
** (the check covers the system's saving of the wider registers too).  The
** compiler writes even the kernel's 32-byte moves in AVX-512's encoding,
** which needs VL; every processor with BW has it. */
bool runs_avx512()
{
#if DRAVIK_X86_KERNELS
    return runs_avx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl");
#else
    return false;
#endif
}

#if DRAVIK_X86_KERNELS
#define DRAVIK_X86_ENTRY(entry) entry
#else
#define DRAVIK_X86_ENTRY(entry) nullptr
#endif
#if DRAVIK_SSE2_KERNEL
#define DRAVIK_SSE2_ENTRY(entry) entry
#else
#define DRAVIK_SSE2_ENTRY(entry) nullptr
#endif

constexpr kernel_entry kernel_table[] = {
    {conversion_kernel::portable, "portable", runs_everywhere, convert_portable},
    {conversion_kernel::sse2, "sse2", runs_sse2, DRAVIK_SSE2_ENTRY(convert_sse2)},
    {conversion_kernel::avx2, "avx2", runs_avx2, DRAVIK_X86_ENTRY(convert_avx2)},
    {conversion_kernel::avx512, "avx512", runs_avx512, DRAVIK_X86_ENTRY(convert_avx512)},
};
constexpr std::size_t kernel_count = sizeof kernel_table / sizeof kernel_table[0];
static_assert(kernel_table[0].kernel == conversion_kernel::portable && kernel_table[1].kernel == conversion_kernel::sse2 &&
                  kernel_table[2].kernel == conversion_kernel::avx2 && kernel_table[3].kernel == conversion_kernel::avx512,
              "the table is indexed by conversion_kernel");

/* The kernel's entry in the table, or null for a value outside it. */
const kernel_entry *entry_of(conversion_kernel kernel)
{
    auto index = static_cast<std::size_t>(kernel);
    return index < kernel_count ? &kernel_table[index] : nullptr;
}

} // namespace

conversion_kernel choose_kernel(const char *named, bool (*runs)(conversion_kernel))
{
    conversion_kernel best = conversion_kernel::portable;
    for (const kernel_entry &k : kernel_table)
        if (runs(k.kernel))
            best = k.kernel;
    for (const kernel_entry &k : kernel_table)
        if (named != nullptr && std::strcmp(named, k.name) == 0 && runs(k.kernel))
            best = k.kernel;
    return best;
}

bool kernel_available(conversion_kernel kernel)
{
    const kernel_entry *k = entry_of(kernel);
    return k != nullptr && k->convert != nullptr && k->runs();
}

/* The one choice of kernel, made at start-up and changed only by
** force_conversion_kernel.  Before its initialisation has run (a
** conversion from another file's static initialiser) it is zero: the
** portable kernel. */
namespace {
conversion_kernel chosen = choose_kernel(std::getenv("DRAVIK_KERNEL"), kernel_available);
} // namespace

bool force_conversion_kernel(conversion_kernel kernel)
{
    if (!kernel_available(kernel))
        return false;
    chosen = kernel;
    return true;
}

conversion_kernel current_conversion_kernel() { return chosen; }

const char *kernel_name(conversion_kernel kernel)
{
    const kernel_entry *k = entry_of(kernel);
    return k != nullptr ? k->name : "";
}

void publish_progress(conversion_progress *progress, std::size_t done)
{
    progress->done.store(done, std::memory_order_release);
}

std::size_t convert_patch_script(char *block, patch_mode mode, conversion_progress *progress)
{
    return kernel_table[static_cast<std::size_t>(chosen)].convert(block, mode, progress);
}
