/*
** Baseline code that declares the template's instance to be made
** elsewhere and calls it: the only copy that the linker finds is the
** kernel's.
*/
#include "shared.h"

extern template int shared_twice<int>(int);

int baseline_twice(int value) { return shared_twice(value) + faulty_kernel(&value, 1); }
