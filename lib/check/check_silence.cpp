/*
** Disable comments (check_silence.h): where the scan reads one as a
** comment, what it silences; where it does not, why.
**
** A directive is obeyed only where dravik reads a comment: a ';' in the
** first column at a line start that the scan looks at, which is the
** script's first line and the line after a patch line.  Elsewhere (after
** another comment, where the colon search passes over it; inside a block
** comment; indented) it is text like any other, and says so.  The walks
** are not kept: what they say of the directives is gathered as they go,
** and the steps that matter kept, one or two for each directive line.
*/
#include "check_silence.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "script_directive.h"
#include "check_together.h"

namespace {

std::size_t kind_index(const std::string &name)
{
    const check_kind *k = find_check(name);
    return k == nullptr ? SIZE_MAX : static_cast<std::size_t>(k - check_kinds);
}

std::size_t line_of(const checked_script &c, std::size_t offset) { return position_of(c.lines, offset).line; }

/* Where the line that holds `offset` begins next after it, or the text's
** length for the last line. */
std::size_t next_line_start(const checked_script &c, std::size_t offset)
{
    const std::string_view t = c.view();
    std::size_t from = 0;
    std::size_t to = 0;
    line_span_at(c.lines, offset, &from, &to);
    if (to >= t.size())
        return t.size();
    return to + (t[to] == '\r' && to + 1 < t.size() && t[to + 1] == '\n' ? 2 : 1);
}

/* The end of the line that holds `at`, without its line end: the first
** CR or LF from `at` on, or the text's length. */
std::size_t text_end(std::string_view t, std::size_t at)
{
    while (at < t.size() && t[at] != '\n' && t[at] != '\r')
        ++at;
    return at;
}

/* The step of `steps` that begins last at or before `offset`, else
** `before` (which may be null). */
const scan_step *step_at(const std::vector<scan_step> &steps, const scan_step *before, std::size_t offset)
{
    auto after = std::upper_bound(steps.begin(), steps.end(), offset,
                                  [](std::size_t o, const scan_step &s) { return o < s.start; });
    return after == steps.begin() ? before : &*(after - 1);
}

bool comment_step_at(const std::vector<scan_step> &steps, std::size_t offset)
{
    const scan_step *s = step_at(steps, nullptr, offset);
    return s != nullptr && s->start == offset && s->role == scan_role::comment;
}

/* Why the scan does not read the directive of line `l` as a comment,
** with the apply walk ended at `stop`. */
std::string why_not_read(const checked_script &c, const unread_directive_line &l, std::size_t stop)
{
    const std::string_view t = c.view();
    const std::string not_obeyed = "this disable comment is not obeyed: ";
    if (l.lead >= stop)
        return not_obeyed + "the scan ends before it, at the zero byte on line " + std::to_string(line_of(c, stop));
    const scan_step *s = l.has_step ? &l.step : nullptr;
    if (s != nullptr && s->role == scan_role::block_comment && l.lead < s->end)
        return not_obeyed + "it stands inside the block comment that begins on line " +
               std::to_string(line_of(c, s->start));
    if (l.lead > l.line_from)
        return not_obeyed + "a comment begins only in a line's first column";
    /* A colon at or after the line's start and before its end is on it. */
    if (s != nullptr && s->role == scan_role::patch && s->colon >= l.line_from && s->colon < l.line_to &&
        t[s->colon] == ':')
        return not_obeyed + "the scan decodes this line as a patch line from its colon";
    return not_obeyed + "the scan passes over this line while it looks for a colon; a comment is read only on the "
                        "first line or directly after a patch line";
}

/* The silences of one run of the checks, by check: the ranges in the
** order of the text, and the first name for the whole file. */
struct silence_index {
    std::vector<std::vector<std::size_t>> ranges;
    std::vector<std::size_t> whole;
};

silence_index index_silences(const std::vector<silence> &silences)
{
    silence_index x{std::vector<std::vector<std::size_t>>(check_kind_count),
                    std::vector<std::size_t>(check_kind_count, SIZE_MAX)};
    for (std::size_t i = 0; i < silences.size(); ++i) {
        const silence &s = silences[i];
        if (s.check < 0)
            continue;
        if (s.file) {
            if (x.whole[s.check] == SIZE_MAX)
                x.whole[s.check] = i;
        } else if (s.from < s.to) {
            x.ranges[s.check].push_back(i);
        }
    }
    return x;
}

/* Whether `d` is silenced; the silence that does it is marked used. */
bool silenced(std::vector<silence> &silences, const silence_index &x, const diagnostic &d)
{
    const std::size_t k = kind_index(d.check);
    if (k == SIZE_MAX)
        return false;
    if (x.whole[k] != SIZE_MAX) {
        silences[x.whole[k]].used = true;
        return true;
    }
    const std::vector<std::size_t> &r = x.ranges[k];
    auto after = std::upper_bound(r.begin(), r.end(), d.offset,
                                  [&](std::size_t o, std::size_t i) { return o < silences[i].from; });
    if (after == r.begin() || d.offset >= silences[*(after - 1)].to)
        return false;
    silences[*(after - 1)].used = true;
    return true;
}

/* Leave out the findings of `found` that `silences` silence and that
** `judged` picks. */
template <typename pick> void leave_out(std::vector<silence> &silences, std::vector<diagnostic> *found, pick judged)
{
    const silence_index x = index_silences(silences);
    found->erase(std::remove_if(found->begin(), found->end(),
                                [&](const diagnostic &d) { return judged(d) && silenced(silences, x, d); }),
                 found->end());
}

std::string name_text(const checked_script &c, const directive_name &n)
{
    return printable(std::string(c.view().substr(n.from, n.to - n.from)));
}

/* The unused-disable finding of a name that silenced nothing. */
diagnostic unused(const checked_script &c, const silence &s)
{
    const std::string name = "'" + name_text(c, s.name) + "'";
    std::string message;
    if (s.file)
        message = name + " is disabled for the whole file, which has no such finding: the comment silences nothing";
    else if (s.from >= s.to)
        message = "no patch line follows this comment: its " + name + " silences nothing";
    else
        message = name + " is disabled for the next patch line, line " + std::to_string(line_of(c, s.to - 1)) +
                  ", which has no such finding: the comment silences nothing";
    return {s.name.from, severity::warning, "unused-disable", message, false,
            std::max<std::size_t>(1, s.name.to - s.name.from)};
}

/* Add `warnings` (in the order of the text) to the script's findings,
** but those that a directive naming unused-disable silences, and at most
** `keep` of them (0: all). */
void add_warnings(checked_script *c, std::vector<diagnostic> warnings, std::size_t keep)
{
    const std::size_t index = kind_index("unused-disable");
    leave_out(c->silences, &warnings, [](const diagnostic &) { return true; });
    if (keep != 0 && warnings.size() > keep) {
        c->unkept[index] += warnings.size() - keep;
        warnings.resize(keep);
    }
    std::stable_sort(warnings.begin(), warnings.end(),
                     [](const diagnostic &a, const diagnostic &b) { return a.offset < b.offset; });
    merge_findings(&c->findings, std::move(warnings));
}

bool is_conflict(const std::string &check) { return check == "conflict"; }

} // namespace

void gather_directives(std::string_view text, const std::vector<std::size_t> &starts, std::size_t to,
                       const std::vector<scan_step> &apply, const scan_step *apply_before,
                       const std::vector<scan_step> &restore, directive_walk *w)
{
    if (w->waiting && !apply.empty()) {
        w->read.back().next = apply.front();
        w->read.back().has_next = true;
        w->waiting = false;
    }
    const std::size_t from = starts.front();
    const std::size_t end = std::min(to, text.size());
    /* The words are looked for where they may begin, in this piece: a
    ** search to the text's end from every piece would read the rest of
    ** the text again for each. */
    const std::string_view here = text.substr(0, std::min(text.size(), end + sizeof directive_word - 2));
    std::size_t hit = here.find(directive_word, from);
    if (hit >= end)
        return;
    /* The directives that the scan reads as comments, in both walks. */
    const std::size_t read_before = w->read.size();
    for (std::size_t i = 0; i < apply.size(); ++i) {
        const scan_step &s = apply[i];
        if (s.role != scan_role::comment || s.start >= text.size() || !comment_step_at(restore, s.start))
            continue;
        const std::size_t line_to = text_end(text, s.start);
        comment_directive d = read_directive(text.data(), s.start, line_to);
        if (d.scope == directive_scope::none)
            continue;
        const bool has_next = i + 1 < apply.size();
        w->read.push_back({s, line_to, std::move(d), has_next ? apply[i + 1] : scan_step{}, has_next});
        w->waiting = !has_next;
    }
    /* The lines with a directive's words that the scan does not read so:
    ** each begins in this piece, as the words do, and ends in it. */
    for (; hit < end; hit = here.find(directive_word, hit)) {
        const std::size_t words = hit;
        const std::size_t line_from =
            *(std::upper_bound(starts.begin(), starts.end(), hit) - 1);
        const std::size_t line_to = text_end(text, hit);
        hit = line_to < text.size() && text[line_to] == '\r' && line_to + 1 < text.size() && text[line_to + 1] == '\n'
                  ? line_to + 2
                  : line_to + 1;
        auto blank = [&text](std::size_t at) { return text[at] == ' ' || text[at] == '\t'; };
        std::size_t lead = line_from;
        while (lead < line_to && blank(lead))
            ++lead;
        /* Where the words do not open the line, the ';' just before them
        ** (after a patch line's fields, or inside a block comment) begins
        ** what the writer meant as the comment. */
        if (read_directive(text.data(), lead, line_to).scope == directive_scope::none) {
            std::size_t semicolon = words;
            while (semicolon > lead && blank(semicolon - 1))
                --semicolon;
            if (semicolon > lead && text[semicolon - 1] == ';')
                lead = semicolon - 1;
        }
        const bool read = std::any_of(w->read.begin() + static_cast<std::ptrdiff_t>(read_before), w->read.end(),
                                      [lead](const read_directive_comment &r) { return r.comment.start == lead; });
        if (read || read_directive(text.data(), lead, line_to).scope == directive_scope::none)
            continue;
        const scan_step *s = step_at(apply, apply_before, lead);
        w->lines.push_back({line_from, lead, line_to, s != nullptr ? *s : scan_step{}, s != nullptr});
    }
}

void silence_findings(checked_script *script, const directive_walk &w, std::size_t apply_stop, std::size_t keep)
{
    checked_script &c = *script;
    if (w.read.empty() && w.lines.empty())
        return;
    const std::string_view t = c.view();
    std::vector<diagnostic> warnings;
    for (const read_directive_comment &r : w.read) {
        const scan_step &s = r.comment;
        const comment_directive &d = r.directive;
        std::size_t from = 0;
        std::size_t to = SIZE_MAX;
        if (d.scope == directive_scope::next_line) {
            const scan_step *next = r.has_next ? &r.next : nullptr;
            const bool patch =
                next != nullptr && next->role == scan_role::patch && next->colon < t.size() && t[next->colon] == ':';
            from = patch ? s.end : 0;
            to = patch ? next_line_start(c, next->colon) : 0;
        }
        if (d.names.empty())
            warnings.push_back({s.start, severity::warning, "unused-disable",
                                "this disable comment names no check: it silences nothing", false,
                                r.line_to - s.start});
        for (const directive_name &n : d.names) {
            const std::size_t k = kind_index(std::string(t.substr(n.from, n.to - n.from)));
            if (k == SIZE_MAX)
                warnings.push_back({n.from, severity::warning, "unused-disable",
                                    n.from == n.to ? "an empty name: the names are separated by commas alone, with "
                                                     "no blank after a comma, and what follows a blank is free text"
                                                   : "no check is named '" + name_text(c, n) +
                                                         "': the comment silences nothing",
                                    false, std::max<std::size_t>(1, n.to - n.from)});
            else
                c.silences.push_back({from, to, n, static_cast<int>(k), d.scope == directive_scope::file, false});
        }
    }
    for (const unread_directive_line &l : w.lines)
        warnings.push_back({l.lead, severity::warning, "unused-disable", why_not_read(c, l, apply_stop), false,
                            l.line_to - l.lead});

    leave_out(c.silences, &c.findings, [](const diagnostic &d) { return !is_conflict(d.check); });
    /* Past the number kept a finding is only counted: the whole file's
    ** silence takes those counts too. */
    for (silence &s : c.silences)
        if (s.file && c.unkept[s.check] != 0) {
            c.unkept[s.check] = 0;
            s.used = true;
        }
    for (const silence &s : c.silences)
        if (!s.used && !is_conflict(check_kinds[s.check].name) &&
            std::string(check_kinds[s.check].name) != "unused-disable")
            warnings.push_back(unused(c, s));
    add_warnings(&c, std::move(warnings), keep);
}

void silence_conflicts(checked_script *script, std::size_t keep)
{
    checked_script &c = *script;
    if (c.silences.empty())
        return;
    leave_out(c.silences, &c.findings, [](const diagnostic &d) { return is_conflict(d.check); });
    std::vector<diagnostic> warnings;
    for (const silence &s : c.silences)
        if (!s.used && is_conflict(check_kinds[s.check].name))
            warnings.push_back(unused(c, s));
    add_warnings(&c, std::move(warnings), keep);
}
