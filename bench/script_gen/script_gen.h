/*
** A deterministic generator of large, realistic patch scripts, for the
** benchmarks.
**
** The scripts look like the ones that patch a firmware image: a header of
** comment lines, then patch lines at rising addresses with fields of 1 to
** 16 bytes, CR LF line ends, an occasional comment line or block comment
** between them, and now and then a section of one-field lines between a
** pair of pragmas.  Every comment and pragma stands directly after a patch
** line, where the scanner sees it, and no comment holds a colon, so every
** byte of every field reaches the output.  The same size and seed always
** give the same bytes, on every machine.
*/
#ifndef DRAVIK_BENCH_SCRIPT_GEN_H
#define DRAVIK_BENCH_SCRIPT_GEN_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {

/* A script of at most `size` bytes, made only of whole lines, and no more
** than one line (under 100 bytes) short of `size`. */
std::string make_patch_script(std::size_t size, std::uint64_t seed = 1);

} // namespace bench

#endif
