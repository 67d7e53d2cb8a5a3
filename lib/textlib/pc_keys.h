/*
** Keys as the PC console gives them, for the key routines on Windows.
** Internal to the library; not installed.
**
** The console read of a PC (_getch on Windows) gives an ordinary key as
** its code and a key without a single-byte code (arrows, Home, End, Page
** Up and Down, Insert, Delete, function keys) as two codes: a prefix, 0
** for the keys of the main and numeric keypads and the function keys,
** 0xE0 for the separate cursor block, and then the key's scan code (72 for
** the up arrow, 59 for F1, 83 for Delete).  The library gives both kinds
** of extended key alike: 0 and the scan code, so that read_key returns the
** scan code.
**
** A typed character whose code is 0xE0 (the Cyrillic small 'r' of code
** page 866, small 'a' of code page 1251) reads as the prefix too: the
** console read cannot tell them apart, and the library's contract follows
** the PC's.
*/
#ifndef DRAVIK_PC_KEYS_H
#define DRAVIK_PC_KEYS_H

#include <cstdint>

/*
** One key from `next_code`, a read that waits for a key and returns its
** codes one per call as described above, or -1 at end of input.  Returns
** an ordinary key's code, or the scan code of an extended key (the code
** after its prefix), or -1.  When `flag` is not null, *flag is set to 0
** first, and to 1 once an extended key's scan code has been read.
*/
int key_from_pc_console(int (*next_code)(), std::int32_t *flag);

#endif
