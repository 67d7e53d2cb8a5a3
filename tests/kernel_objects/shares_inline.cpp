/*
** Baseline code that uses the shared header's inline routine, and so
** holds a copy of it of its own, and calls the kernel.
*/
#include "shared.h"

int baseline_sum(const int *values, int count) { return shared_sum(values, count) + faulty_kernel(values, count); }
