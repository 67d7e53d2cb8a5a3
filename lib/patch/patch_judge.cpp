/*
** The checks of a script run beside its application, and their findings
** told (patch_judge.h).
*/
#include "patch_judge.h"

#include <algorithm>
#include <utility>

#include "diagnostics.h"

void begin_judging(const char *text, std::size_t size, script_judgement *j)
{
    /* The checks read the script where it is, and copy nothing of it. */
    j->checker.start([j, text, size] { j->checked = check_text(text, size); });
}

void end_judging(script_judgement *j)
{
    try {
        j->checker.wait();
    } catch (...) {
        /* The run ends for another reason, told already. */
    }
}

std::size_t judge_script(std::FILE *to, const std::string &name, const check_options &o, script_judgement *j,
                         const std::function<void(checked_script *)> &more, bool errors_only)
{
    j->checker.wait();
    if (more)
        more(&j->checked);
    const checked_script &c = j->checked;
    for (const diagnostic &d : c.findings) {
        if (d.level == severity::note)
            continue;
        std::size_t line = position_of(c.lines, d.offset).line;
        if (!j->causes.empty() && j->causes.back().line >= line)
            continue;
        j->causes.push_back({line, d.message + " [-W" + d.check + "]"});
    }
    j->shown = filter_findings(c.findings, o);
    const bool colour = colour_wanted(to);
    bool told = true; /* the last finding that was not a note was told */
    for (const diagnostic &d : j->shown.findings) {
        if (d.level != severity::note)
            told = !errors_only || d.level == severity::error;
        if (told)
            print_diagnostic(to, name, c.lines, d, colour);
    }
    return j->shown.errors;
}

const line_cause *cause_on(const std::vector<line_cause> &causes, std::size_t line)
{
    auto at = std::lower_bound(causes.begin(), causes.end(), line,
                               [](const line_cause &c, std::size_t l) { return c.line < l; });
    return at != causes.end() && at->line == line ? &*at : nullptr;
}
