/*
** The overlap sweep over the patch lines of a script.
*/
#include "line_overlaps.h"

#include <algorithm>

void sweep_overlaps(std::vector<patched_span> &spans, const overlap_meeting &meet)
{
    auto by_first = [](const patched_span &a, const patched_span &b) { return a.first < b.first; };
    if (!std::is_sorted(spans.begin(), spans.end(), by_first))
        std::stable_sort(spans.begin(), spans.end(), by_first);
    const patched_span *furthest = nullptr;
    for (const patched_span &span : spans) {
        if (furthest != nullptr && span.first <= furthest->last && !meet(span, *furthest))
            continue;
        if (furthest == nullptr || span.last > furthest->last)
            furthest = &span;
    }
}
