/*
** Allocation failures on demand.  A test binary linked with the
** dravik_fail_alloc library has every malloc, calloc and realloc of the
** statically linked code (the code under test among it) routed through a
** counter, so a test can make one chosen allocation fail and see how the
** code copes.  Allocations made inside shared libraries, operator new's
** among them, are not counted.
*/
#ifndef DRAVIK_TESTS_FAIL_ALLOC_H
#define DRAVIK_TESTS_FAIL_ALLOC_H

namespace test {

/* While an object of this type lives, the `nth` allocation counted from
** its creation (1 for the very next one) returns null; the others succeed.
** allocations() tells how many were asked for since the creation. */
struct failing_allocation {
    explicit failing_allocation(int nth);
    ~failing_allocation();
    failing_allocation(const failing_allocation &) = delete;
    failing_allocation &operator=(const failing_allocation &) = delete;
    int allocations() const;
};

} // namespace test

#endif
