/*
** Which patch lines patch the same bytes: the overlap sweep that the
** checker and the patcher share.
**
** The lines are met in the order of their first bytes (in script order
** among lines that start at the same byte) and swept once, keeping the
** line that reaches furthest so far: every earlier line that overlaps the
** next one overlaps it within that line's range, so one comparison per
** line finds whether it overlaps any.
*/
#ifndef DRAVIK_LINE_OVERLAPS_H
#define DRAVIK_LINE_OVERLAPS_H

#include <cstdint>
#include <functional>
#include <vector>

/* One line's bytes: the first and the last that it patches (the last
** inclusive, so that a span may end at the top of 64 bits), as addresses
** or as offsets, and the caller's name for the line. */
struct patched_span {
    std::uint64_t first;
    std::uint64_t last;
    std::uint32_t line;
};

/* The spans' choice for a span that overlaps the furthest so far: whether
** it stays in the sweep (it may then become the furthest) or is left out
** from there on. */
using overlap_meeting = std::function<bool(const patched_span &span, const patched_span &furthest)>;

/* Put `spans` (given in script order) in the order of their first bytes,
** script order among equal ones (one look tells when they already are, as
** nearly always), then sweep them: `meet` is called for each span that
** starts at or before the last byte of the furthest-reaching span so far,
** in the order met. */
void sweep_overlaps(std::vector<patched_span> &spans, const overlap_meeting &meet);

#endif
