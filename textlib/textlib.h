/*
** textlib: small routines over single-byte text held in memory.
**
** Text is cut in place: a routine that isolates a line, a word, a token or
** a field writes a zero byte after it and hands out pointers into the
** caller's text; nothing is copied but a parameter's string value.  Blanks
** are the space and the tab.  The scanning routines share process-wide
** positions (the response references, the line cursor, the token cursor)
** and are not re-entrant.  Messages are code page 1251 bytes.
**
** Each routine says what it may read or write past the text it is given.
*/
#ifndef TEXTLIB_H
#define TEXTLIB_H

#include <cstdint>

#include "wholefile.h"

/* ---- Response-file argument expansion -------------------------------- */

/* ---- Line and word splitting ----------------------------------------- */

/* ---- Token cursor and quoted fields ---------------------------------- */

/* ---- Parameter files -------------------------------------------------- */

/* ---- Character classes and case mapping ------------------------------ */

/* ---- Numbers, strings, buffers and keys ------------------------------ */

#endif
