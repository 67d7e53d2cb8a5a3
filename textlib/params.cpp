/*
** The parameter-file reader.
*/
#include "textlib.h"
