/*
** The format's AVX2 decoder of digit pairs, built with AVX2 for
** format_test, which calls it only on a processor that has it.  This file
** holds nothing else, so that no routine built here with AVX2 can be
** linked in for the rest of the test.
*/
#include "hex_decode.h"

void decode_pairs16_with_avx2(const unsigned char *at, unsigned char *into);

void decode_pairs16_with_avx2(const unsigned char *at, unsigned char *into) { hex_pairs16_avx2(at, into); }
