/*
** The token cursor and quoted fields.
*/
#include "textlib.h"
