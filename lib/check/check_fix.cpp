/*
** The fixer (check_fix.h): rounds of checks and fixes over one script,
** what they did in words, and the unified diff of the change.
*/
#include "check_fix.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace {

/* The ends of the lines of `text`, each after its LF, and the text's end
** for a last line without one. */
std::vector<std::size_t> lf_line_ends(const std::string &text)
{
    std::vector<std::size_t> ends;
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
        ends.push_back(at + 1);
    if (ends.empty() ? !text.empty() : ends.back() != text.size())
        ends.push_back(text.size());
    return ends;
}

/* Move each of `ends` past the bytes that `edits` put before it: every
** edit that begins before an end (at it, for the text's end) lies wholly
** before it, since no fix replaces an LF. */
void move_ends(std::vector<std::size_t> *ends, const std::vector<const fix_edit *> &edits, std::size_t size)
{
    std::size_t next = 0;
    long long shift = 0;
    for (std::size_t &end : *ends) {
        while (next < edits.size() && (edits[next]->offset < end || (end == size && edits[next]->offset == end))) {
            shift += static_cast<long long>(edits[next]->text.size()) - static_cast<long long>(edits[next]->length);
            ++next;
        }
        end = static_cast<std::size_t>(static_cast<long long>(end) + shift);
    }
}

/* A hunk's range of lines as diff writes it: "START,COUNT", "START" for
** one line, and the line before for none. */
std::string hunk_range(std::size_t start, std::size_t count)
{
    if (count == 1)
        return std::to_string(start);
    return std::to_string(count == 0 ? start - 1 : start) + "," + std::to_string(count);
}

/* The lines of `bytes` (cut after each LF), each after `mark`, with
** diff's line for a last line without an LF. */
void add_lines(std::string *out, char mark, const std::string &bytes)
{
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t lf = bytes.find('\n', at);
        std::size_t end = lf == std::string::npos ? bytes.size() : lf + 1;
        *out += mark;
        out->append(bytes, at, end - at);
        if (lf == std::string::npos)
            *out += "\n\\ No newline at end of file\n";
        at = end;
    }
}

std::size_t lines_in(const std::string &bytes)
{
    return static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')) +
           (bytes.empty() || bytes.back() == '\n' ? 0 : 1);
}

/* `text` with the edits that `edits` points to applied, as apply_edits. */
std::string apply_edit_list(const std::string &text, const std::vector<const fix_edit *> &edits)
{
    std::string out;
    out.reserve(text.size() + edits.size());
    std::size_t at = 0;
    for (const fix_edit *e : edits) {
        out.append(text, at, e->offset - at);
        out += e->text;
        at = e->offset + e->length;
    }
    out.append(text, at, std::string::npos);
    return out;
}

/* An edit of a round's findings: its bytes, with both ends, and the
** finding it belongs to. */
struct offered_edit {
    std::size_t from;
    std::size_t to;
    std::size_t finding;
    const fix_edit *edit;
};

/* The edits of the findings of `found` that a round makes, in the order
** of the text, with the findings whose fixes they are marked in *taken:
** of findings whose edits touch (overlap, or meet end to end, so that an
** insertion at either end of another edit counts), directly or through
** others, only the first makes its fix; the others wait for the next
** round.  Pointers into `found`, which must outlive them. */
std::vector<const fix_edit *> round_edits(const std::vector<diagnostic> &found, std::vector<bool> *taken)
{
    std::vector<offered_edit> offered;
    for (std::size_t i = 0; i < found.size(); ++i)
        for (const fix_edit &e : found[i].fix)
            offered.push_back({e.offset, e.offset + e.length, i, &e});
    std::stable_sort(offered.begin(), offered.end(),
                     [](const offered_edit &a, const offered_edit &b) { return a.from < b.from; });
    taken->assign(found.size(), false);
    for (const offered_edit &e : offered)
        (*taken)[e.finding] = true;
    /* Each run of edits that touch one another, one after the other. */
    for (std::size_t run = 0; run < offered.size();) {
        std::size_t end = offered[run].to;
        std::size_t first = offered[run].finding;
        std::size_t next = run + 1;
        for (; next < offered.size() && offered[next].from <= end; ++next) {
            end = std::max(end, offered[next].to);
            first = std::min(first, offered[next].finding);
        }
        for (std::size_t i = run; i < next; ++i)
            if (offered[i].finding != first)
                (*taken)[offered[i].finding] = false;
        run = next;
    }
    std::vector<const fix_edit *> edits;
    for (const offered_edit &e : offered)
        if ((*taken)[e.finding])
            edits.push_back(e.edit);
    return edits;
}

} // namespace

std::string apply_edits(const std::string &text, const std::vector<fix_edit> &edits)
{
    std::vector<const fix_edit *> list;
    list.reserve(edits.size());
    for (const fix_edit &e : edits)
        list.push_back(&e);
    return apply_edit_list(text, list);
}

fixed_script fix_script(const std::string &text, const check_options &o, std::size_t batch)
{
    fixed_script f{text, std::vector<std::size_t>(check_kind_count), 0, lf_line_ends(text)};
    /* Rounds cut short by the batch, at most so many (a thousand million
    ** findings of the default batch), should fixes ever feed each other. */
    int cut_rounds = 1024;
    for (int round = 0; round < fix_rounds;) {
        /* The walks and the copy of the text go before the edits are made:
        ** the edits and the new text take their room. */
        bool cut = false;
        shown_findings shown;
        {
            checked_script checked = check_script(f.text, batch);
            for (int i = 0; i < check_kind_count; ++i)
                cut |= checked.unkept[i] != 0 &&
                       std::find(o.off.begin(), o.off.end(), check_kinds[i].name) == o.off.end();
            shown = filter_findings(std::move(checked.findings), o);
        }
        std::vector<bool> taken;
        const std::vector<const fix_edit *> edits = round_edits(shown.findings, &taken);
        for (std::size_t i = 0; i < taken.size(); ++i)
            if (taken[i]) {
                ++f.fixed[static_cast<std::size_t>(find_check(shown.findings[i].check) - check_kinds)];
                ++f.count;
            }
        if (edits.empty() && cut && batch != 0) {
            /* The batch held no finding with a fix: those past it are
            ** looked at all together. */
            batch = 0;
            continue;
        }
        if (edits.empty()) {
            f.settled = true;
            break;
        }
        move_ends(&f.line_ends, edits, f.text.size());
        f.text = apply_edit_list(f.text, edits);
        if (!cut || --cut_rounds < 0)
            ++round;
    }
    return f;
}

std::string fix_summary(const fixed_script &f, const char *verb)
{
    std::string said = std::string(verb) + " " + std::to_string(f.count) + (f.count == 1 ? " finding" : " findings");
    const char *between = " (";
    for (int i = 0; i < check_kind_count; ++i) {
        if (f.fixed[i] == 0)
            continue;
        said += between + std::string(check_kinds[i].name) + " x" + std::to_string(f.fixed[i]);
        between = ", ";
    }
    return f.count == 0 ? said : said + ")";
}

std::string unified_diff(const std::string &name, const std::string &before, const fixed_script &after)
{
    const std::vector<std::size_t> old_ends = lf_line_ends(before);
    const std::vector<std::size_t> &new_ends = after.line_ends;
    const std::size_t count = old_ends.size();
    auto old_line = [&](std::size_t i) {
        std::size_t from = i == 0 ? 0 : old_ends[i - 1];
        return before.substr(from, old_ends[i] - from);
    };
    auto new_line = [&](std::size_t i) {
        std::size_t from = i == 0 ? 0 : new_ends[i - 1];
        return after.text.substr(from, new_ends[i] - from);
    };
    std::vector<std::size_t> changed;
    for (std::size_t i = 0; i < count; ++i)
        if (before.compare(i == 0 ? 0 : old_ends[i - 1], old_ends[i] - (i == 0 ? 0 : old_ends[i - 1]), new_line(i)) !=
            0)
            changed.push_back(i);
    if (changed.empty())
        return "";

    constexpr std::size_t context = 3;
    std::string out = "--- a/" + name + "\n+++ b/" + name + "\n";
    /* The first line of the new text that each old line's counterpart
    ** begins on, counted as the hunks go. */
    std::size_t new_number = 1;
    std::size_t counted_to = 0;
    auto new_start = [&](std::size_t i) {
        for (; counted_to < i; ++counted_to)
            new_number += lines_in(new_line(counted_to));
        return new_number;
    };
    for (std::size_t c = 0; c < changed.size();) {
        std::size_t last = c;
        while (last + 1 < changed.size() && changed[last + 1] - changed[last] - 1 <= 2 * context)
            ++last;
        const std::size_t from = changed[c] > context ? changed[c] - context : 0;
        const std::size_t to = std::min(count, changed[last] + context + 1);
        std::string body;
        std::size_t new_count = 0;
        for (std::size_t i = from; i < to;) {
            if (!std::binary_search(changed.begin() + static_cast<std::ptrdiff_t>(c),
                                    changed.begin() + static_cast<std::ptrdiff_t>(last) + 1, i)) {
                add_lines(&body, ' ', old_line(i));
                ++new_count;
                ++i;
                continue;
            }
            /* A run of changed lines: all its old lines, then all its new. */
            std::size_t run = i;
            while (run < to && std::binary_search(changed.begin(), changed.end(), run))
                ++run;
            for (std::size_t j = i; j < run; ++j)
                add_lines(&body, '-', old_line(j));
            for (std::size_t j = i; j < run; ++j) {
                std::string now = new_line(j);
                add_lines(&body, '+', now);
                new_count += lines_in(now);
            }
            i = run;
        }
        out += "@@ -" + hunk_range(from + 1, to - from) + " +" + hunk_range(new_start(from), new_count) + " @@\n";
        out += body;
        c = last + 1;
    }
    return out;
}
