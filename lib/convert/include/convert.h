/*
** Patch script conversion.
**
** A patch script is text of CR LF lines.  A patch line names a location,
** then a colon, one separator character, the old field, one blank and the
** new field; a field is a run of upper-case hexadecimal digit pairs.
** Lines that begin with ';' are comments, a slash and a star open a block
** comment that runs to the next star and slash, and '#' begins a pragma
** line.  The conversion collects the bytes of one field of every patch
** line, in script order, and writes them over the front of the text that
** it reads.
*/
#ifndef DRAVIK_CONVERT_H
#define DRAVIK_CONVERT_H

#include <atomic>
#include <cstddef>

#include "script_format.h"

/* How far a conversion's output has come, for a thread that reads the
** output while the conversion runs: `done` output bytes at the block's
** front are final (no later write of the conversion reaches them), stored
** with release order after them, so that a reader that loads it with
** acquire order may read those bytes.  It is moved on about once for each
** MiB of text read (and not at all within one line or comment that long);
** the conversion's end is not published: its count is the whole output. */
struct conversion_progress {
    std::atomic<std::size_t> done{0};
};

/*
** Convert the patch script in `block` in place and return the number of
** output bytes, which then stand at the front of the block.
**
** `block` is a text block: the script's bytes followed by at least four
** zero bytes.  The scan ends at the first zero byte that one of its steps
** stops on, and may read up to four bytes past the script's own bytes,
** never further.  It writes only behind its read position, allocates
** nothing and prints nothing; any text converts to some bytes.
**
** Nor does it read far back: once it has written the byte at index j of
** the block, it reads no byte before 2 * j - conversion_lookback.  Every
** output byte comes from two digits after those of the byte before it, so
** the read position is then at least twice the output's end, and the scan
** looks back from its read position by less than that distance.  A loader
** may so leave out the text that lies there.
**
** With `progress`, the output's end is published there as it goes (see
** conversion_progress); without, nothing is.
*/
std::size_t convert_patch_script(char *block, patch_mode mode, conversion_progress *progress = nullptr);
constexpr std::size_t conversion_lookback = 4096;

/*
** The conversion has one kernel per kind of vectors, all giving the same
** bytes: `portable`, which reads one byte at a time and runs everywhere;
** `sse2`, for every x86-64 processor (and WebAssembly with vectors);
** `avx2`, for x86-64 processors with AVX2, BMI and BMI2; `avx512`, for
** those that also have AVX-512 F, BW and VL.  convert_patch_script uses
** the fastest that the processor runs, or the one that the environment
** variable DRAVIK_KERNEL names ("portable", "sse2", "avx2" or "avx512")
** when the processor runs it.  A
** kernel that the processor lacks, and any other value (an empty one, or
** a name in another case), is ignored: the fastest is used.
*/
enum class conversion_kernel { portable, sse2, avx2, avx512 };

/* True when this build has `kernel` and the processor runs it. */
bool kernel_available(conversion_kernel kernel);

/* Make convert_patch_script use `kernel` from now on, for tests that run
** every kernel.  Returns false, changing nothing, when it is not
** available. */
bool force_conversion_kernel(conversion_kernel kernel);

/* The kernel that convert_patch_script uses now. */
conversion_kernel current_conversion_kernel();

/* The kernel's name as DRAVIK_KERNEL spells it. */
const char *kernel_name(conversion_kernel kernel);

#endif
