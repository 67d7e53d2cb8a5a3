/*
** A deterministic generator of large, realistic patch scripts, for the
** benchmarks and the tests.
**
** The typical scripts look like the ones that patch a firmware image: a
** header of comment lines, then patch lines at rising addresses with fields
** of 1 to 16 bytes, CR LF line ends, an occasional comment line or block
** comment between them, and now and then a section of one-field lines
** between a pair of pragmas.  Every comment and pragma stands directly
** after a patch line, where the scanner sees it, and no comment holds a
** colon, so every byte of every field reaches the output.  The other
** shapes take one trait of a script to its extreme (see script_shape).
** The same size, seed and shape always give the same bytes, on every
** machine.
*/
#ifndef DRAVIK_BENCH_SCRIPT_GEN_H
#define DRAVIK_BENCH_SCRIPT_GEN_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {

/* The shapes of script that the generator makes. */
enum class script_shape {
    typical,           /* as described above */
    one_byte_fields,   /* the typical script with every field one byte long */
    sixteen_byte_fields, /* ... with every field 16 bytes long */
    long_fields,       /* ... with every field 64 bytes long */
    old_equal_ff,      /* one-field lines of 1 to 16 bytes under "#pragma enable old_equal_ff" */
    lf_line_ends,      /* the typical script with lines ended by LF alone */
    mostly_comments,   /* four comment lines in five, in runs after the patch lines */
    odd_digit_counts,  /* the typical script with one digit less in every field */
    single_line,       /* one patch line whose two fields fill the script */
};

/* Every shape, in the order above. */
extern const script_shape all_shapes[9];

/* The shape's name as gen_script takes it ("typical", "1-byte", ...). */
const char *shape_name(script_shape shape);

/* The shape named `name`; false when there is none. */
bool shape_named(const char *name, script_shape *shape);

/* A script of at most `size` bytes, made only of whole lines, and no more
** than one line (under 300 bytes, but for the single line) short of
** `size`. */
std::string make_patch_script(std::size_t size, std::uint64_t seed = 1,
                              script_shape shape = script_shape::typical);

} // namespace bench

#endif
