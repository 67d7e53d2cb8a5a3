/*
** The counter behind failing_allocation, over the linker's --wrap: calls
** of malloc, calloc and realloc from the objects linked into the binary
** come here, and the real allocator is reached as __real_malloc and so on.
*/
#include "fail_alloc.h"

#include <cstddef>

// NOLINTBEGIN(bugprone-reserved-identifier): the names the linker's --wrap asks for
extern "C" {
void *__real_malloc(std::size_t size);
void *__real_calloc(std::size_t count, std::size_t size);
void *__real_realloc(void *block, std::size_t size);
}

namespace {

bool armed = false;
int fail_at = 0;
int counted = 0;

/* True when this allocation is the one to fail. */
bool fails_now()
{
    if (!armed)
        return false;
    return ++counted == fail_at;
}

} // namespace

extern "C" {

void *__wrap_malloc(std::size_t size) { return fails_now() ? nullptr : __real_malloc(size); }
void *__wrap_calloc(std::size_t count, std::size_t size) { return fails_now() ? nullptr : __real_calloc(count, size); }
void *__wrap_realloc(void *block, std::size_t size) { return fails_now() ? nullptr : __real_realloc(block, size); }
}
// NOLINTEND(bugprone-reserved-identifier)

namespace test {

failing_allocation::failing_allocation(int nth)
{
    armed = true;
    fail_at = nth;
    counted = 0;
}

failing_allocation::~failing_allocation() { armed = false; }

int failing_allocation::allocations() const { return counted; }

} // namespace test
