/*
** What the kernels of the conversion share: the byte classes, the layout
** of the classified text, the entry of each kernel and the choice among
** them.
**
** The kernels are built from convert_pass.h once per kind of vectors, each
** source file with its own compiler flags.  A function defined inline in a
** header that two of them include would be built once with each set of
** flags, and the linker would keep one of the copies for both: a copy
** built for AVX2 could then run on a processor without it.  This header
** therefore holds only constants, types and declarations; what it declares
** is defined once, in convert.cpp, built for the baseline processor.
*/
#ifndef DRAVIK_CONVERT_INTERNAL_H
#define DRAVIK_CONVERT_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "convert.h"

/* The three searches of the pass, as bit numbers of the byte classes and
** as the masks of a window. */
enum search { to_colon, to_field_stop, to_line_end };

/* For each byte value: the searches that stop on it (a colon search stops
** on ':', a field on a blank or a CR, a line on a CR, and every search on a
** zero byte), its digit value (the format's script_digits.value, kept
** beside the stops so that the byte-wise search and decoding read one
** table), and whether a line that starts with it may be other than a
** patch line (';', '#', '/', or the zero byte that ends the text). */
struct byte_classes {
    unsigned char stops[256];
    unsigned char nibble[256];
    bool line_start[256];
};
extern const byte_classes classes;

/* A pass given a progress publishes its output's end, with publish_progress,
** each time its read position has moved on by publish_every bytes of text
** since the last time: often enough for a writer of the output that runs
** beside it, seldom enough (one call per MiB) for the pass not to feel it.
** Defined once, in convert.cpp, as every kernel calls it. */
constexpr std::size_t publish_every = std::size_t{1} << 20;
void publish_progress(conversion_progress *progress, std::size_t done);

/* The text is classified in blocks of block_size bytes, from a multiple of
** block_size on, up to window_blocks at a time, into one 64-bit mask word
** per block and search; a run of text known to hold no zero byte is
** extended by memchr a run_step at a time. */
constexpr std::size_t block_size = 64;
constexpr std::size_t window_blocks = 64;
constexpr std::size_t run_step = 16384;
static_assert(block_size == 8 * sizeof(std::uint64_t), "one mask word covers one block");
static_assert(run_step % block_size == 0, "runs grow by whole blocks");

/* One window's masks: for each search a word per block, the block's first
** byte in bit 0; block b's word is masks[s][b]. */
typedef std::uint64_t window_masks[3][window_blocks];

/* The kernels: the pass built for SSE2, for AVX2 and for AVX-512 (x86-64
** only), and the portable one, which reads one byte at a time.
** WebAssembly with its 128-bit vectors has the SSE2 kernel alone:
** Emscripten builds SSE2's intrinsics of those vectors, and every engine
** that has them runs it. */
std::size_t convert_portable(char *block, patch_mode mode, conversion_progress *progress);
#if defined(__x86_64__) || defined(_M_X64)
#define DRAVIK_X86_KERNELS 1
#define DRAVIK_SSE2_KERNEL 1
std::size_t convert_avx2(char *block, patch_mode mode, conversion_progress *progress);
std::size_t convert_avx512(char *block, patch_mode mode, conversion_progress *progress);
#elif defined(__EMSCRIPTEN__) && defined(__wasm_simd128__)
#define DRAVIK_X86_KERNELS 0
#define DRAVIK_SSE2_KERNEL 1
#else
#define DRAVIK_X86_KERNELS 0
#define DRAVIK_SSE2_KERNEL 0
#endif
#if DRAVIK_SSE2_KERNEL
std::size_t convert_sse2(char *block, patch_mode mode, conversion_progress *progress);
#endif

/*
** The kernel that DRAVIK_KERNEL's value `named` (null when it is not set)
** chooses among the kernels for which `runs` is true: the one that it
** names, or, when it names one that `runs` refuses or none at all, the
** fastest that `runs` allows.  The portable kernel is taken to run
** whatever `runs` says of it.  The start-up choice passes kernel_available;
** a test passes less, to see the choice on a processor that lacks a
** kernel.
*/
conversion_kernel choose_kernel(const char *named, bool (*runs)(conversion_kernel));

#endif
