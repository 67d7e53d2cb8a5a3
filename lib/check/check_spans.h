/*
** The byte ranges of a script's patch lines and their bytes in each walk,
** as the checks of one script (overlap) and of several scripts together
** (conflict) compare them.
*/
#ifndef DRAVIK_CHECK_SPANS_H
#define DRAVIK_CHECK_SPANS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "line_overlaps.h"
#include "script_scan.h"

/* The byte range of patch step `s` of `text` in *r, named by the caller's
** `name` for it; false for a step with no bytes, no colon or a location
** that is not a hexadecimal number, as the patcher reads it.  A range
** that would reach past 64 bits ends at the last address. */
bool line_range(std::string_view text, const scan_step &s, std::uint32_t name, patched_span *r);

/* For each step of (a piece of) the apply walk, the index of the restore walk's step
** that is the same line (the same start and colon), or SIZE_MAX.  Both
** walks go forward, so the steps pair up in one merge; the pieces must
** hold the steps that begin in one stretch of the text. */
std::vector<std::size_t> restore_partners(const std::vector<scan_step> &apply, const std::vector<scan_step> &restore);

/* The `count` bytes from `skip` on of the bytes that step `s` yielded
** from `text` (all FF when `all_ff`: restore mode under the flag) in
** *out, decoded again from its field, or false when it yielded fewer. */
bool step_bytes(std::string_view text, const scan_step &s, bool all_ff, std::uint64_t skip, std::uint64_t count,
                std::string *out);

/* Walk `text` in both modes a piece at a time, as the checks do, and give
** each step of the apply walk to each(step, partner), with the restore
** walk's step that is the same line (restore_partners), or null.  The
** cursors end where the walks ended.  The steps' out_from is not kept:
** step_bytes gives a step's bytes. */
void walk_lines(std::string_view text, scan_cursor *apply_end, scan_cursor *restore_end,
                const std::function<void(const scan_step &, const scan_step *)> &each);

#endif
