/*
** Work run beside the calling thread: on a thread of its own where the
** system gives one, else in turn, on the calling thread, so that a program
** that may start no more threads (its user's process limit reached) does
** the same work and gives the same results, one part after the other.
** Every thread of the programs is started here.
**
** The usual use: start the work, do one's own, then wait for it:
**     side_work other;
**     other.start([&] { ... });
**     ... the caller's own part ...
**     other.wait();
** Work whose results the caller's own part needs is not started so.
*/
#ifndef DRAVIK_SIDE_WORK_H
#define DRAVIK_SIDE_WORK_H

#include <exception>
#include <functional>
#include <thread>

class side_work {
  public:
    side_work() = default;
    side_work(const side_work &) = delete;
    side_work &operator=(const side_work &) = delete;
    /* Waits for work that runs beside, as wait() does, but drops what it
    ** threw. */
    ~side_work();

    /* Start `work` on a thread of its own and return true; or, when no
    ** thread can be had, run it now, on the calling thread, and return
    ** false once it has ended (what it throws then comes out of start).
    ** One work at a time: work started before is waited for first. */
    bool start(std::function<void()> work);

    /* Start `work` on a thread of its own and return true; return false,
    ** having run nothing, when no thread can be had.  For work that only
    ** serves the caller while both run (a loop that waits to be asked),
    ** which run in turn would never end.  Work started before is waited
    ** for first. */
    bool start_beside(std::function<void()> work);

    /* Whether work started here runs beside and has not been waited for. */
    bool beside() const { return thread.joinable(); }

    /* Wait for the work that runs beside to end (nothing when none does),
    ** then throw what it threw, if it threw. */
    void wait();

  private:
    /* Keep `work` as the task and start its thread; false, the task kept,
    ** when no thread is had. */
    bool begin(std::function<void()> work);

    std::function<void()> task;
    std::thread thread;
    std::exception_ptr thrown;
};

/* How many threads the machine runs at once, at least 1: how much work
** is worth starting beside. */
int processor_count();

/* While false (it is true at the start), side_work is given no thread, as
** when the system refuses one: start runs every work in turn and
** start_beside runs none.  For the tests of that fallback. */
void allow_threads(bool allowed);

#endif
