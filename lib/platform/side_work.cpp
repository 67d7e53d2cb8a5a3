/*
** Work run beside the calling thread, over the standard library's threads
** on both systems (side_work.h).  A thread that the system cannot give
** (std::thread throws std::system_error: EAGAIN under a process limit)
** leaves the work to the caller's thread.  What the work throws on its own
** thread is kept and thrown again by wait(), as it would have come out of
** start had the work run in turn.
*/
#include "side_work.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <utility>

#ifdef __linux__
#include <sched.h>
#endif

namespace {

std::atomic<bool> threads_allowed{true};

} // namespace

int processor_count()
{
#ifdef __linux__
    /* The processors the process may run on, which a user may have
    ** narrowed (taskset, a container's share), not all the machine's. */
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
#endif
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(std::min(n, 1024U));
}

void allow_threads(bool allowed) { threads_allowed.store(allowed); }

side_work::~side_work()
{
    if (thread.joinable())
        thread.join();
}

bool side_work::begin(std::function<void()> work)
{
    wait();
    task = std::move(work);
    if (!threads_allowed.load())
        return false;
    try {
        thread = std::thread([this] {
            try {
                task();
            } catch (...) {
                thrown = std::current_exception();
            }
        });
    } catch (const std::system_error &) {
        return false;
    }
    return true;
}

bool side_work::start(std::function<void()> work)
{
    if (begin(std::move(work)))
        return true;
    std::function<void()> now = std::exchange(task, nullptr);
    now();
    return false;
}

bool side_work::start_beside(std::function<void()> work)
{
    if (begin(std::move(work)))
        return true;
    task = nullptr;
    return false;
}

void side_work::wait()
{
    if (!thread.joinable())
        return;
    thread.join();
    task = nullptr;
    if (thrown)
        std::rethrow_exception(std::exchange(thrown, nullptr));
}
