/*
** The driver's load of a patch script, and its conversion.
**
** A script gives the same text block as load_whole_file gives it (the
** file's bytes, then slack_count zero bytes, loaded_size set), with the same
** messages and failures, but a large regular file is not copied whole into
** fresh memory: only the front of the block, where the conversion writes
** its output, is read into memory of the process's own; the rest is the
** file's pages as the system already holds them, mapped privately, so
** that a write to them changes the block and never the file.  Copying a
** file into fresh memory makes the kernel clear every page and then copy
** every byte; mapping spares both for the part of the block that the
** conversion only reads.
**
** A script that another process changes while it is loaded or converted
** would give an output made of both versions, or cut short: the script's
** descriptor stays open until its conversion has been checked, and the
** conversion is refused (with the read error message) when the file's size, its
** modification time or its change time is not what it was at the open.
** A mapped script's pages can also be lost while the block is in use
** (the file is cut short, or its storage fails when a page is read again):
** the fault that this raises is caught and reported the same way.
*/
#ifndef DRAVIK_SCRIPT_LOAD_H
#define DRAVIK_SCRIPT_LOAD_H

#include <cstddef>

#include "convert.h"

/* Regular files of at least script_map_threshold bytes are mapped, but for
** those of whole_page_from bytes or more that fit in one huge page (2 MiB)
** with their slack, which are read into one. */
constexpr std::size_t script_map_threshold = std::size_t{64} << 10;
constexpr std::size_t whole_page_from = std::size_t{1} << 20;

/*
** Load the script `name` (zero-terminated) as load_whole_file does, with
** its messages and results: a block of loaded_size + slack_count bytes, or
** null after one message on standard error (the read error message also
** when the file's pages cannot be brought in).  A regular file of
** script_map_threshold bytes or more is mapped as described above; only
** convert_script writes its block.  One
** script at a time is watched for changes (and may be mapped): a script
** loaded while another one's block is in use is read whole and not
** watched.  The block is released with release_script, never with free().
*/
char *load_script(const char *name);

/* Release a block from load_script, and the script's descriptor with it;
** null is ignored. */
void release_script(char *block);

/*
** Convert a block from load_script with convert_patch_script.  Returns true
** and sets *count to the number of output bytes; returns false after the
** read error message, naming `name`, when the watched script changed
** since it was opened or pages of a mapped script could not be read: its
** output is then not what the script says, and must not be saved.  With
** `progress`, the output's end is published there as the conversion goes
** (convert.h); the output bytes that it counts are the front of the block,
** in memory of the process's own, which another thread may read while
** the conversion runs (never the mapped pages of the script).
*/
bool convert_script(char *block, patch_mode mode, const char *name, std::size_t *count,
                    conversion_progress *progress = nullptr);

#endif
