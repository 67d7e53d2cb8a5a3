/*
** dravik's conversion of a script and the save of its output, the save's
** writes made beside the pass for a large script.
**
** The save of a large output into the page cache costs some milliseconds
** of copying and of placing pages, which need not wait for the end of the
** pass: the output's front is final as soon as the pass has moved past it
** (every write of the pass lands at or after its output's end).  So for a
** script of overlap_from bytes or more the save's new file is made before
** the pass (begin_save, file_save.h), the pass publishes its output's end
** about once a MiB of text (conversion_progress, an atomic count stored
** with release order: a compare per window in the pass, a store per
** MiB), and a writer on a thread of its own (side_work) looks at that
** count every poll_interval, writing the output that it finds final to the
** new file in whole write_units, each unit's space reserved just before it
** is written.  Once the pass ends
** the writer is told so and waited for, and the converting thread writes
** the rest and ends the save as save_file does.  The pass itself stays on
** the converting thread, with its faults (a lost page of a mapped script, a
** write that grows the block's front) handled there; the writer reads only
** output bytes that the pass has published, in the block's front, memory
** of the process's own, never a mapped page of the script.
**
** What the user sees stays as with the conversion followed by the save:
**   - the space is reserved as it comes, up to the output's length at the
**     end, as save_file reserves it at once: a disk that fills up makes a
**     write fail in both, with the write error message;
**   - a save that fails part way keeps its outcome, writes no more, and is
**     reported once the conversion has ended, with save_whole_file's
**     message for that step, after any message of the conversion;
**   - a conversion that convert_script refuses (a script changed while it
**     was converted, a lost page) abandons the save, whose new file is
**     removed, the output untouched: its read error message is the only
**     one, as before;
**   - an output that begin_save refuses, or one written directly (a device),
**     a run where no thread can be had (a process limit), and the builds
**     for the web (no threads) and for Windows (whose saves this has not
**     been measured on), take the plain way: conversion, then
**     save_whole_file, as for a smaller script.
** Until the save ends, the stop signals remove its new file, as during
** any save.
*/
#include "convert_save.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "file_save.h"
#include "script_load.h"
#include "side_work.h"
#include "wholefile.h"

#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)
#define DRAVIK_OVERLAPPED_SAVE 1
#else
#define DRAVIK_OVERLAPPED_SAVE 0
#endif

namespace {

/* The plain way: the conversion, then the save. */
convert_saved convert_then_save(char *block, patch_mode mode, const char *script, const char *output)
{
    std::size_t count = 0;
    if (!convert_script(block, mode, script, &count))
        return convert_saved::refused;
    return save_whole_file(output, block, count) == 0 ? convert_saved::saved : convert_saved::not_saved;
}

#if DRAVIK_OVERLAPPED_SAVE

/* How often the writer looks for more output: the pass publishes some
** 100 KiB to 1 MiB of output in that time. */
constexpr std::chrono::microseconds poll_interval{100};

/* The writer writes whole units at offsets that are multiples of one, so
** that the page cache takes them in pages as large as a whole write would
** get (the system sizes its pages after the write and its offset), which
** cost less to fill now and to free when the output is replaced. */
constexpr std::size_t write_unit = std::size_t{2} << 20;

/* A save that runs beside its conversion.  `written` is the writer's
** until it has been waited for; `ended` is set, under `lock`, once the
** pass has ended. */
struct overlapped_save {
    save_in_parts save;
    const char *block;
    conversion_progress progress;
    std::size_t written = 0;
    std::mutex lock;
    std::condition_variable wake;
    bool ended = false;
};

/* Write out what the pass publishes, in whole units, until the pass ends
** or a write fails. */
void write_beside(overlapped_save *o)
{
    std::unique_lock<std::mutex> held(o->lock);
    for (;;) {
        const std::size_t done = o->progress.done.load(std::memory_order_acquire) / write_unit * write_unit;
        if (done > o->written) {
            held.unlock();
            reserve_parts(&o->save, done);
            save_part(&o->save, o->block + o->written, done - o->written);
            o->written = done;
            if (o->save.outcome.failed != save_step::done)
                return;
            held.lock();
        } else if (o->ended) {
            return;
        } else {
            o->wake.wait_for(held, poll_interval);
        }
    }
}

#endif

} // namespace

convert_saved convert_and_save(char *block, patch_mode mode, const char *script, const char *output)
{
#if DRAVIK_OVERLAPPED_SAVE
    if (loaded_size < 0 || static_cast<std::size_t>(loaded_size) < overlap_from)
        return convert_then_save(block, mode, script, output);
    overlapped_save o;
    o.block = block;
    if (begin_save(output, save_options{false, true}, &o.save).failed != save_step::done || o.save.direct)
        return convert_then_save(block, mode, script, output);
    side_work writer;
    if (!writer.start_beside([&o] { write_beside(&o); })) {
        abandon_save(&o.save);
        return convert_then_save(block, mode, script, output);
    }
    std::size_t count = 0;
    const bool converted = convert_script(block, mode, script, &count, &o.progress);
    {
        std::lock_guard<std::mutex> held(o.lock);
        o.ended = true;
    }
    o.wake.notify_one();
    writer.wait();
    if (!converted) {
        abandon_save(&o.save);
        return convert_saved::refused;
    }
    reserve_parts(&o.save, count);
    save_part(&o.save, block + o.written, count - o.written);
    const save_outcome outcome = end_save(&o.save);
    return report_whole_file_save(output, outcome.failed) == 0 ? convert_saved::saved : convert_saved::not_saved;
#else
    return convert_then_save(block, mode, script, output);
#endif
}
