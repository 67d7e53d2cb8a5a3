/*
** Number, string and buffer routines, and key input.
*/
#include "textlib.h"
