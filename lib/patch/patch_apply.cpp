/*
** The application of a script to an image, streamed or in memory
** (patch_apply.h).
*/
#include "patch_apply.h"

#include <new>
#include <utility>

void begin_streamed(const std::string &name, bool dry_run, streamed_image *st)
{
    st->begun = dry_run ? save_outcome{save_step::done, 0} : begin_save(name.c_str(), flushed_save, &st->save);
    st->open = !dry_run && st->begun.failed == save_step::done && !st->save.direct;
    st->used = dry_run || st->begun.failed != save_step::done || st->open;
}

void drop_streamed(streamed_image *st)
{
    end_output(&st->output);
    if (st->open)
        abandon_save(&st->save);
    st->open = false;
    st->used = false;
}

streamed_image::~streamed_image() { drop_streamed(this); }

bool save_streamed(std::FILE *to, const std::string &name, streamed_image *st)
{
    return saved(to, name, save_streamed(st, flushed_save));
}

save_outcome save_streamed(streamed_image *st, const save_options &last_look)
{
    if (!st->open)
        return st->begun;
    st->open = false;
    if (!finish_output(&st->output) && st->save.outcome.failed == save_step::done)
        st->save.outcome = {save_step::write, 0};
    st->save.options.still_same = last_look.still_same;
    st->save.options.context = last_look.context;
    return end_save(&st->save);
}

namespace {

/* The one-pass application `job` of the lines that `r` reads, beside
** the reading when it runs, else after the quick pass, here; `not_read`
** when that declines the script. */
in_order apply_quickly(const script_run &s, script_reading *r, in_order_job job, script_outcome *outcome)
{
    if (reading_beside(*r)) {
        job.progress = &r->progress;
        in_order result = apply_in_order(job, outcome);
        end_reading(r);
        return result;
    }
    if (!read_lines_quickly(s.text, s.size, &r->quick))
        return in_order::not_read;
    return apply_in_order(job, outcome);
}

/* Leave in s->read the lines that the rest of the script's handling needs
** after a one-pass application that came to `result`: the reference
** walks' lines when the quick pass declined the script; the quick
** reading's, read again whole when its ring kept only the last ones and
** the general steps need every line; none after a ring's reading that
** applied. */
void keep_lines(script_run *s, script_reading *r, in_order result)
{
    if (result == in_order::not_read) {
        s->read = read_lines_by_steps(std::string(s->text, s->size));
    } else if (r->progress.ring != 0) {
        if (result != in_order::applied && !read_lines_quickly(s->text, s->size, &s->read))
            s->read = read_lines_by_steps(std::string(s->text, s->size));
        if (result == in_order::applied) {
            s->read = std::move(r->quick);
            s->read.lines.clear();
        }
    } else {
        s->read = std::move(r->quick);
    }
}

/* List the changes of `s` that `outcome` finds done now, as list_changes
** lists them, from its lines read again a ring at a time: those of a
** reading with a ring are gone once applied, and keeping them all would
** take some 40 bytes a line. */
void list_read_again(std::FILE *to, const script_run &s, const report_mode &mode, const script_outcome &outcome)
{
    line_source l;
    begin_lines(s, &l);
    std::size_t next = 0;
    std::uint32_t i = 0;
    for (const patch_line *line; (line = line_at(&l, i)) != nullptr; ++i)
        if (done_now_at(outcome, &next, i))
            list_change(to, s, mode, *line);
    end_lines(&l);
}

} // namespace

tally apply_script(std::FILE *to, script_run *s, script_reading *r, const report_mode &mode, file_bytes *image,
                   streamed_image *stream, std::uint64_t *changed, const std::function<bool()> &judged)
{
    script_outcome outcome{};
    image_output *output = stream->used ? &stream->output : nullptr;
    char *in_place = stream->used ? nullptr : image->data;
    in_order result = apply_quickly(
        *s, r, {r->quick, s->text, mode.base, in_place, image->size, mode.restore, nullptr, output}, &outcome);
    if (result != in_order::applied && stream->used) {
        drop_streamed(stream);
        if (!make_writable(image))
            throw std::bad_alloc();
        in_place = image->data;
    }
    const bool lines_gone = r->progress.ring != 0 && result == in_order::applied;
    keep_lines(s, r, result);
    if (result == in_order::not_read)
        result = apply_in_order({s->read, s->text, mode.base, in_place, image->size, mode.restore, nullptr, nullptr},
                                &outcome);
    auto refused = [stream] {
        drop_streamed(stream);
        tally t;
        t.refused = true;
        return t;
    };
    if (result == in_order::applied) {
        if (!judged())
            return refused();
        *changed += outcome.changed;
        if (!lines_gone)
            return report_lines(to, *s, mode, outcome, image->size, image->data);
        report_mode unlisted = mode;
        unlisted.listing = nullptr;
        tally t = report_lines(to, *s, unlisted, outcome, image->size, image->data);
        if (mode.listing != nullptr)
            list_read_again(mode.listing, *s, mode, outcome);
        return t;
    }
    script_places placed = place_lines(s->read, s->text, mode.base, image->size, mode.restore, false);
    verify_lines(s->read, s->text, placed, mode.base, image->data, mode.restore);
    if (!judged())
        return refused();
    tally t = report_lines(to, *s, mode, outcome_of(s->read, placed), image->size, image->data);
    *changed += apply_lines(s->read, s->text, placed, mode.base, image->data, mode.restore);
    return t;
}
