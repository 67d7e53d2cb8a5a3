/*
** Line and word splitting.
*/
#include "textlib.h"
