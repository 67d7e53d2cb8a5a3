/*
** A kernel built for AVX2 that uses the shared header's routine and
** template: its object holds weak copies of both, built for AVX2.
*/
#include "shared.h"

int faulty_kernel(const int *values, int count) { return shared_sum(values, count) + shared_twice(count); }
