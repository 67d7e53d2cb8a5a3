/*
** The byte ranges of a script's patch lines and their bytes in each walk,
** as the checks of one script (overlap) and of several scripts together
** (conflict) compare them.
*/
#ifndef DRAVIK_CHECK_SPANS_H
#define DRAVIK_CHECK_SPANS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "line_overlaps.h"
#include "script_scan.h"

/* The byte range of patch step `s` of `text` in *r, named by the caller's
** `name` for it; false for a step with no bytes, no colon or a location
** that is not a hexadecimal number, as the patcher reads it.  A range
** that would reach past 64 bits ends at the last address. */
bool line_range(const std::string &text, const scan_step &s, std::uint32_t name, patched_span *r);

/* For each step of the apply walk, the index of the restore walk's step
** that is the same line (the same start and colon), or SIZE_MAX.  Both
** walks go forward, so the steps pair up in one merge. */
std::vector<std::size_t> restore_partners(const script_scan &apply, const script_scan &restore);

/* The `count` bytes from `skip` on of the bytes that step `s` of `scan`
** yielded in *out, or false when it yielded fewer. */
bool step_bytes(const script_scan &scan, const scan_step &s, std::uint64_t skip, std::uint64_t count,
                std::string *out);

#endif
