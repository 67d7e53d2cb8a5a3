/*
** Which patch lines patch the same bytes: the overlap sweep that the
** checker and the patcher share.
**
** The lines are met in the order of their first bytes (in script order
** among lines that start at the same byte) and swept once, keeping the
** line that reaches furthest so far: every earlier line that overlaps the
** next one overlaps it within that line's range, so one comparison per
** line finds whether it overlaps any.  Scripts nearly always give their
** lines in that order already; only others are sorted, into room of
** their own.
*/
#ifndef DRAVIK_LINE_OVERLAPS_H
#define DRAVIK_LINE_OVERLAPS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

/* One line's bytes: the first and the last that it patches (the last
** inclusive, so that a span may end at the top of 64 bits), as addresses
** or as offsets, and the caller's name for the line. */
struct patched_span {
    std::uint64_t first;
    std::uint64_t last;
    std::uint32_t line;
};

/*
** Sweep the spans of `count` lines, given in script order by
** span_of(n, &span), which returns false for a line that has none (it
** takes no part).  meet(span, furthest) is called for each span that
** starts at or before the last byte of the furthest-reaching span met
** before it, in the order met; it returns whether the span stays in the
** sweep (it may then become the furthest) or is left out.
**
** The spans are swept as they come while they come in order, each asked
** for once.  At the first that comes out of order, the meetings so far
** are void: restart() is called, for the caller to undo what they did,
** and the sweep starts again over all the spans, asked for again (they
** must be the same) and sorted.  A template, so that the few
** instructions per line need no call: it is built only for the companion
** tools' baseline processor.
*/
template <typename span_source, typename meeting, typename restarting>
void sweep_overlaps(std::size_t count, const span_source &span_of, const meeting &meet, const restarting &restart)
{
    patched_span furthest{};
    bool any = false;
    auto sweep = [&](const patched_span &span) {
        if (any && span.first <= furthest.last && !meet(span, furthest))
            return;
        if (!any || span.last > furthest.last)
            furthest = span;
        any = true;
    };
    patched_span span{};
    std::uint64_t last_first = 0;
    std::size_t n = 0;
    for (; n < count; ++n) {
        if (!span_of(n, &span))
            continue;
        if (span.first < last_first)
            break;
        last_first = span.first;
        sweep(span);
    }
    if (n == count)
        return;
    restart();
    std::vector<patched_span> spans;
    for (n = 0; n < count; ++n)
        if (span_of(n, &span))
            spans.push_back(span);
    std::stable_sort(spans.begin(), spans.end(),
                     [](const patched_span &a, const patched_span &b) { return a.first < b.first; });
    any = false;
    for (const patched_span &s : spans)
        sweep(s);
}

#endif
