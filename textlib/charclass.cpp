/*
** Character classes and case mapping for code page 1251 text.
*/
#include "textlib.h"
