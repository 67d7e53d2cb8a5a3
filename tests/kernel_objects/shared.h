/*
** What a header shared by a kernel and the baseline code must not hold,
** for the test that the check of the kernel's object finds it: a routine
** defined inline, and a template instantiated where it is used.  Both are
** kept out of line, so that every object that uses them holds a weak copy
** at every level of optimisation.
*/
#ifndef DRAVIK_TEST_SHARED_H
#define DRAVIK_TEST_SHARED_H

__attribute__((noinline)) inline int shared_sum(const int *values, int count)
{
    int sum = 0;
    for (int i = 0; i < count; ++i)
        sum += values[i];
    return sum;
}

template <typename T> __attribute__((noinline)) T shared_twice(T value) { return value + value; }

int faulty_kernel(const int *values, int count);

#endif
