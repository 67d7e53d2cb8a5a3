/*
** The driver's load of a patch script.
**
** A script gives the same text block as load_whole_file gives it (the
** file's bytes, then slack_count zero bytes, loaded_size set), with the same
** messages and failures, but a large regular file is not copied whole into
** fresh memory: only the front of the block, where the conversion writes
** its output, is read into memory of the process's own; the rest is the
** file's pages as the system already holds them, mapped privately, so
** that a write to them changes the block and never the file.  Copying a
** file into fresh memory makes the kernel clear every page and then copy
** every byte; mapping spares both for the four fifths of the block that
** the conversion only reads.
**
** The file's pages can still be lost while the block is in use (another
** process cuts the file short, or its storage fails when a page is read
** again): convert_script turns the fault that this raises into the read
** error message.
*/
#ifndef DRAVIK_SCRIPT_LOAD_H
#define DRAVIK_SCRIPT_LOAD_H

#include <cstddef>

#include "convert.h"

/* Regular files of at least this many bytes are mapped. */
constexpr std::size_t script_map_threshold = std::size_t{4} << 20;

/*
** Load the script `name` (zero-terminated) as load_whole_file does, with
** its messages and results: a block of loaded_size + slack_count bytes, or
** null after one message on standard error (the read error message also
** when the file's pages cannot be brought in).  A regular file of
** script_map_threshold bytes or more is mapped as described above, while
** no other mapped script is in use.  The block is released with
** release_script, never with free().
*/
char *load_script(const char *name);

/* Release a block from load_script; null is ignored. */
void release_script(char *block);

/*
** Convert a block from load_script with convert_patch_script.  Returns true
** and sets *count to the number of output bytes; returns false after the
** read error message, naming `name`, when pages of a mapped script could
** not be read during the conversion, whose output is then incomplete.
*/
bool convert_script(char *block, patch_mode mode, const char *name, std::size_t *count);

#endif
