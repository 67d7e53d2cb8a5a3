/*
** dravik-patch --status (patch_run.h): whether an image holds each script
** applied, asked without writing anything, so that a shell script can ask.
**
** Each script is judged by dravik-check's checks and its lines read,
** placed and verified exactly as a patch run does it (patch_judge.h,
** patch_read.h, patch_verify.h), each against the image as it stands (not
** as the scripts before it would leave it: nothing is applied).  A line
** whose range holds its new bytes is applied, one that holds its old bytes
** (FF under the no-old-column flag) is not, and one that holds neither
** holds other bytes.  A script is applied when every line is; not applied
** when none is; partly applied else, with its lines named.  A script that
** cannot be judged (unreadable, refused by the checks, no patch line, a
** line that cannot be placed in the image) is trouble, told on the stream
** of the messages as a patch run tells it.
*/
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "patch_files.h"
#include "patch_judge.h"
#include "patch_reading.h"
#include "patch_report.h"
#include "patch_run.h"
#include "patch_verify.h"

namespace {

/* What the image holds at a line's range. */
enum class held : std::uint8_t { applied, not_applied, other };

/* The script lines of the patch lines of `read` whose state is `which`,
** as runs of patch lines next to each other: "3-6, 9"; "" for none. */
std::string lines_holding(const script_lines &read, const std::vector<held> &states, held which)
{
    std::string text;
    for (std::size_t i = 0; i < states.size(); ++i) {
        if (states[i] != which)
            continue;
        std::size_t last = i;
        while (last + 1 < states.size() && states[last + 1] == which)
            ++last;
        text += (text.empty() ? "" : ", ") + std::to_string(read.lines[i].number);
        if (last != i)
            text += "-" + std::to_string(read.lines[last].number);
        i = last;
    }
    return text;
}

/* "applied", "not applied", or "partly applied: applied 3-6; not applied
** 7; other bytes 9" (or "not applied: ..." when no line is applied but
** some hold other bytes), for the verified lines of `read`; *all_applied
** says whether every line is. */
std::string verdict(const script_lines &read, const script_places &placed, bool *all_applied)
{
    std::vector<held> states;
    std::size_t count[3] = {0, 0, 0};
    for (const line_place &p : placed.places) {
        held h = p.verdict == line_verdict::already_done ? held::applied
                 : p.verdict == line_verdict::done_now   ? held::not_applied
                                                         : held::other;
        states.push_back(h);
        ++count[static_cast<int>(h)];
    }
    *all_applied = count[0] == states.size();
    if (*all_applied)
        return "applied";
    if (count[1] == states.size())
        return "not applied";
    std::string text = count[0] != 0 ? "partly applied:" : "not applied:";
    const char *names[3] = {"applied", "not applied", "other bytes"};
    const char *separator = " ";
    for (held h : {held::applied, held::not_applied, held::other}) {
        if (count[static_cast<int>(h)] == 0)
            continue;
        text += separator + std::string(names[static_cast<int>(h)]) + " " + lines_holding(read, states, h);
        separator = "; ";
    }
    return text;
}

/* The status of the script `name` in `image` (image_name): 0 applied, 1
** not or partly applied, its verdict on `out`; 2 for trouble, told on
** `to`. */
int script_status(std::FILE *to, std::FILE *out, const patch_request &o, const char *name, const file_bytes &image,
                  const char *image_name)
{
    file_bytes file{};
    script_run s{};
    std::string why;
    if (!load_script(name, &file, &s, &why)) {
        say(to, why);
        return 2;
    }
    script_judgement judgement;
    begin_judging(s.text, s.size, &judgement);
    s.read = read_patch_lines(s.text, s.size);
    std::size_t errors = judge_script(to, s.name, o.checks, &judgement, nullptr, o.quiet);
    s.causes = &judgement.causes;
    auto trouble = [&](const std::string &message) {
        bool cut = lost_while_mapped(file);
        release_file(&file);
        say(to, cut ? std::string(s.name) + " was cut short while it was being read" : message);
        return 2;
    };
    if (errors != 0)
        return trouble("the checks found " + plural(errors, "error") + " in " + s.name);
    if (s.read.lines.empty())
        return trouble(std::string("no patch line could be read from ") + s.name);
    script_places placed = place_lines(s.read, s.text, o.base, image.size, false, false);
    verify_lines(s.read, s.text, placed, o.base, image.data, false);
    /* The lines that cannot be placed are told as a patch run tells them;
    ** the others are the verdict's. */
    script_outcome invalid{{}, 0, 0};
    for (std::uint32_t i = 0; i < placed.places.size(); ++i) {
        if (placed.places[i].verdict == line_verdict::invalid)
            invalid.exceptions.push_back({i, placed.places[i], s.read.lines[i]});
        else
            ++invalid.done_now;
    }
    report_mode mode{o.base, false, false, false, o.encoding, nullptr, o.quiet};
    tally t = report_lines(to, s, mode, invalid, image.size, image.data);
    if (t.invalid != 0)
        return trouble(plural(t.invalid, "line") + " of " + s.name + " cannot be verified in " + image_name);
    bool all_applied = false;
    std::string said = verdict(s.read, placed, &all_applied);
    if (lost_while_mapped(file))
        return trouble("");
    release_file(&file);
    if (!o.quiet)
        std::fprintf(out, "%s: %s\n", s.name, said.c_str());
    return all_applied ? 0 : 1;
}

} // namespace

int run_status(std::FILE *to, std::FILE *out, const patch_request &o)
{
    const char *image_name = o.operands[0].c_str();
    file_bytes image{};
    std::string why;
    if (!load_image(image_name, &image, &why)) {
        say(to, why);
        return 2;
    }
    int status = 0;
    for (std::size_t k = 1; k < o.operands.size(); ++k) {
        int one = script_status(to, out, o, o.operands[k].c_str(), image, image_name);
        status = std::max(status, one);
    }
    bool cut = lost_while_mapped(image);
    release_file(&image);
    if (cut) {
        say(to, std::string(image_name) + " was cut short while it was being read");
        return 2;
    }
    return status;
}
