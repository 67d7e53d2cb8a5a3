/*
** dravik's conversion of a loaded script together with the save of its
** output (convert_save.cpp says how the two overlap for a large script).
*/
#ifndef DRAVIK_CONVERT_SAVE_H
#define DRAVIK_CONVERT_SAVE_H

#include <cstddef>

#include "convert.h"

/* Scripts of at least this many bytes have their output written out while
** they are converted; smaller ones are converted, then saved. */
constexpr std::size_t overlap_from = std::size_t{16} << 20;

/* What became of a script's conversion and save. */
enum class convert_saved {
    saved,     /* the output is saved under its name */
    not_saved, /* the save failed, and was reported; the output is as it was */
    refused,   /* convert_script refused the conversion, and reported it; nothing was saved */
};

/*
** Convert the block that load_script gave for the script `script` (its
** loaded_size bytes) as convert_script does, and save the output under
** `output` with save_whole_file's save and messages: the same bytes, the
** same messages in the same order and the same files left on every path
** as convert_script followed by save_whole_file give.
*/
convert_saved convert_and_save(char *block, patch_mode mode, const char *script, const char *output);

#endif
