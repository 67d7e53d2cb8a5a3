/*
** The check of several scripts together (check_together.h): the lines of
** all the scripts in the order of their bytes, and one sweep over them.
*/
#include "check_together.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>

#include "check_spans.h"

namespace {

bool before(const together_line &a, const together_line &b) { return a.first < b.first; }

/* The lines of the scripts, their bytes in the mode the sweep asks for:
** the bytes written and the bytes expected there before. */
struct sweep {
    const std::vector<together_script> &scripts;
    const together_options &o;
    together_findings out;

    /* The `count` bytes from `first` on that `line` writes (or, with
    ** `expected`, expects to find); false when its walks do not give them. */
    bool bytes(const together_line &line, bool expected, std::uint64_t first, std::uint64_t count, std::string *to)
    {
        const checked_script &c = *scripts[line.script].checked;
        const bool old_bytes = (o.mode == patch_mode::restore) != expected;
        scan_step s{};
        if (!old_bytes) {
            s.field_from = line.apply_from;
            s.field_to = line.apply_to;
            return step_bytes(c.view(), s, false, first - line.first, count, to);
        }
        s.field_from = line.restore_from;
        s.field_to = line.restore_to;
        return line.paired && step_bytes(c.view(), s, line.restore_ff, first - line.first, count, to);
    }

    std::size_t line_number(const together_line &line)
    {
        const checked_script &c = *scripts[line.script].checked;
        return position_of(c.lines, line.colon).line;
    }

    /* Lines `x` and `y` of two scripts, `y` starting at or before `x`
    ** and reaching it: the bytes they share told on the later script's
    ** line. */
    void meet(const together_line &x, const together_line &y)
    {
        const together_line &later = x.script > y.script ? x : y;
        const together_line &earlier = x.script > y.script ? y : x;
        if (later.script < o.from)
            return;
        const std::uint64_t last = std::min(x.last, y.last);
        const std::uint64_t count = last - x.first + 1; /* 0: all of the 64-bit addresses */
        std::string written;
        std::string before_written;
        std::string expected;
        const bool got = count != 0 && bytes(later, false, x.first, count, &written) &&
                         bytes(earlier, false, x.first, count, &before_written);
        const bool chain = got && bytes(later, true, x.first, count, &expected) && expected == before_written;
        if (chain && !o.chains)
            return;
        const bool agree = got && written == before_written;
        std::vector<diagnostic> &found = out.findings[later.script];
        if (o.keep != 0 && found.size() >= o.keep) {
            ++out.unkept[later.script];
            return;
        }
        const std::string span = count == 0 ? "the bytes from " + address_text(x.first)
                                            : "the bytes " + range_text(x.first, count);
        const std::string other = scripts[earlier.script].name + ":" + std::to_string(line_number(earlier));
        const severity level = chain ? severity::note : agree ? severity::warning : severity::error;
        std::string message =
            chain ? span + " written by " + other + " are written again by this line, which expects there the bytes "
                                                    "that line writes: it builds on that line, applied after it"
                  : span + " are written by this line and by " + other +
                        (agree ? " with the same bytes" : " with other bytes: the image cannot hold both");
        diagnostic d{later.colon, level, "conflict", std::move(message)};
        const checked_script &e = *scripts[earlier.script].checked;
        d.related.push_back({0, "the line of " + scripts[earlier.script].name + " that writes " + span,
                             scripts[earlier.script].name, position_of(e.lines, earlier.colon)});
        found.push_back(std::move(d));
    }
};

} // namespace

void add_together_lines(const checked_script &c, std::uint32_t script, std::vector<together_line> *lines)
{
    const std::size_t old_end = lines->size();
    bool ordered = true;
    scan_cursor apply;
    scan_cursor restore;
    walk_lines(c.view(), &apply, &restore, [&](const scan_step &a, const scan_step *r) {
        patched_span span{};
        if (!line_range(c.view(), a, 0, &span))
            return;
        ordered &= lines->size() == old_end || lines->back().first <= span.first;
        together_line line{span.first, span.last, script, a.colon, a.field_from, a.field_to, 0, 0, r != nullptr, false};
        if (r != nullptr) {
            line.restore_from = r->field_from;
            line.restore_to = r->field_to;
            line.restore_ff = r->flag;
        }
        lines->push_back(line);
    });
    const auto middle = lines->begin() + static_cast<std::ptrdiff_t>(old_end);
    if (!ordered)
        std::stable_sort(middle, lines->end(), before);
    std::inplace_merge(lines->begin(), middle, lines->end(), before);
}

together_findings check_together(const std::vector<together_script> &scripts, const std::vector<together_line> &lines,
                                 const together_options &o)
{
    sweep s{scripts, o, {std::vector<std::vector<diagnostic>>(scripts.size()), std::vector<std::size_t>(scripts.size())}};
    /* By script, the line met so far that reaches furthest, or null. */
    std::vector<const together_line *> furthest(scripts.size(), nullptr);
    for (const together_line &line : lines) {
        for (std::size_t t = 0; t < furthest.size(); ++t)
            if (t != line.script && furthest[t] != nullptr && furthest[t]->last >= line.first)
                s.meet(line, *furthest[t]);
        const together_line *&mine = furthest[line.script];
        if (mine == nullptr || line.last > mine->last)
            mine = &line;
    }
    for (std::vector<diagnostic> &found : s.out.findings)
        std::stable_sort(found.begin(), found.end(),
                         [](const diagnostic &a, const diagnostic &b) { return a.offset < b.offset; });
    return std::move(s.out);
}

void merge_findings(std::vector<diagnostic> *findings, std::vector<diagnostic> more)
{
    const std::size_t middle = findings->size();
    findings->insert(findings->end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    std::inplace_merge(findings->begin(), findings->begin() + static_cast<std::ptrdiff_t>(middle), findings->end(),
                       [](const diagnostic &a, const diagnostic &b) { return a.offset < b.offset; });
}
