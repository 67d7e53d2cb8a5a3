/*
** Response-file argument expansion.
*/
#include "textlib.h"
