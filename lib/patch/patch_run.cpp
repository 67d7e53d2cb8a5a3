/*
** dravik-patch's runs (patch_run.h): the files loaded, the scripts
** applied or exported, and the one line that ends the run.
*/
#include "patch_run.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>

#include "check_together.h"
#include "image_export.h"
#include "patch_backup.h"
#include "patch_apply.h"
#include "patch_files.h"
#include "patch_reading.h"
#include "patch_report.h"
#include "patch_verify.h"

namespace {

report_mode mode_of(const patch_request &o, std::FILE *listing = nullptr)
{
    return {o.base, o.restore, o.force, o.format != export_format::none, o.encoding, listing, o.quiet};
}

/* The first script of a patch run, loaded and its reading and checks
** begun before the image is read; its failure to load is told after the
** image's. */
struct first_script {
    file_bytes file{};
    script_run s{};
    std::string why;
    bool loaded = false;
    script_reading reading;
    script_judgement judgement;
};

/* End a run whose script `name` the checks refused, having found
** `errors` errors. */
int refuse(std::FILE *to, const char *name, std::size_t errors)
{
    say(to, "the checks found " + plural(errors, "error") + " in " + name + ": nothing written");
    return 1;
}

/* End a run whose script `name` gave no patch line. */
int nothing_read(std::FILE *to, const char *name)
{
    say(to, std::string("no patch line could be read from ") + name + ": nothing written");
    return 1;
}

/* The number of lines a tally counts. */
std::uint64_t lines_of(const tally &t) { return t.done_now + t.already_done + t.mismatched + t.invalid; }

/* Say why the run ends and return its status, after every script went
** through: `lost` (why a file's bytes cannot be trusted) or the failed
** lines end it with nothing written, else the image is saved. */
int end_patch(std::FILE *to, const patch_request &o, const std::string &output, const file_bytes &image,
              streamed_image *stream, std::string lost, std::uint64_t failed, std::uint64_t changed)
{
    const char *image_name = o.operands[0].c_str();
    std::string skipping = failed != 0 ? ", skipping " + plural(failed, "line") : "";
    if (lost.empty() && lost_while_mapped(image))
        lost = std::string(image_name) + " was cut short while it was being patched";
    if (!lost.empty()) {
        say(to, lost + ": nothing written");
        return 2;
    }
    if (failed != 0 && !o.force) {
        say(to, plural(failed, "line") + " failed: nothing written");
        return 1;
    }
    if (o.dry_run) {
        if (!o.quiet)
            say(to, "dry run: nothing written" +
                        (failed != 0 ? " (" + plural(failed, "line") + " would be skipped)" : ""));
        return 0;
    }
    if (changed == 0 && o.output.empty()) {
        if (!o.quiet)
            say(to, output + " unchanged" + skipping);
        return 0;
    }
    const std::string changed_meanwhile = std::string(image_name) + " changed while it was being patched: nothing written";
    int error = 0;
    if (!same_file_still(image_name, image.identity, &error)) {
        if (describe_failures_told && error != 0 && error != ENOENT && error != ENOTDIR)
            say(to, "cannot read " + std::string(image_name) + ": " + std::strerror(error) + ": nothing written");
        else
            say(to, changed_meanwhile);
        return 2;
    }
    image_backup backup;
    file_identity identity = image.identity; /* what a backup by a link leaves it */
    if (!o.backup.empty() &&
        !make_backup(to, image_name, &identity, image_name + o.backup, o.force, changed_meanwhile, &backup))
        return 2;
    /* The image looked at again just before the rename that replaces the
    ** output: a write by another program while the new image was written
    ** and flushed is not lost silently. */
    watched_file watched{image_name, &identity};
    save_options options = flushed_save;
    options.still_same = file_unchanged;
    options.context = &watched;
    save_outcome outcome = stream->used ? save_streamed(stream, options)
                                        : save_file(output.c_str(), image.data, image.size, options);
    if (outcome.failed != save_step::done)
        drop_backup(backup);
    if (outcome.failed == save_step::changed) {
        say(to, changed_meanwhile);
        return 2;
    }
    if (!saved(to, output, outcome))
        return 2;
    if (!o.quiet)
        say(to, "wrote " + output + skipping);
    return 0;
}

} // namespace

int run_export(std::FILE *to, const patch_request &o)
{
    const char *name = o.operands[0].c_str();
    report_mode mode = mode_of(o);
    file_bytes file{};
    script_run s{};
    std::string why;
    if (!load_script(name, &file, &s, &why)) {
        say(to, why);
        return 2;
    }
    script_judgement judgement;
    begin_judging(s.text, s.size, &judgement);
    export_plan plan = plan_export(&s, o.base, o.restore);
    std::size_t errors = judge_script(to, s.name, o.checks, &judgement, nullptr, o.quiet);
    s.causes = &judgement.causes;
    const std::string cut_short = std::string(s.name) + " was cut short while it was being read: nothing written";
    auto end = [&](int status, const std::string &message) {
        release_file(&file);
        say(to, message);
        return status;
    };
    /* The streamed ways of reading keep no lines: what they read is
    ** counted in the plan's outcome. */
    if (errors != 0 || plan.outcome.done_now + plan.outcome.exceptions.size() == 0) {
        if (lost_while_mapped(file))
            return end(2, cut_short);
        release_file(&file);
        return errors != 0 ? refuse(to, s.name, errors) : nothing_read(to, s.name);
    }
    tally t = report_lines(to, s, mode, plan.outcome, std::uint64_t{1} << 32, nullptr);
    if (!o.quiet)
        report_export(to, s.name, t, plan.counted.bytes);
    if (lost_while_mapped(file))
        return end(2, cut_short);
    if (t.invalid != 0)
        return end(1, plural(t.invalid, "line") + " failed: nothing written");
    if (o.dry_run) {
        release_file(&file);
        if (!o.quiet)
            say(to, "dry run: nothing written");
        return 0;
    }
    /* The script's bytes are read again as the records are written. */
    bool lost = false;
    save_outcome outcome = save_export(o.output.c_str(), flushed_save, s, file, plan, o.base, o.restore,
                                       o.format == export_format::ihex, &lost);
    if (lost)
        return end(2, cut_short);
    release_file(&file);
    if (!saved(to, o.output, outcome))
        return 2;
    if (!o.quiet)
        say(to, "wrote " + o.output);
    return 0;
}

namespace {

/* The scripts of a run of several, as the conflict check sees them: the
** checks of every script judged so far, kept for the run, and their
** lines in the order of their bytes. */
struct scripts_together {
    std::deque<checked_script> checked;
    std::vector<together_script> scripts;
    std::vector<together_line> lines;
};

/* Add the findings of `c`, the checks of the next script `name`, where
** its lines write bytes that a script before it writes, as dravik-check
** --together finds them, but for the chains: applied in order, a script
** that builds on the one before is what is asked for. */
void add_conflicts(scripts_together *t, const std::string &name, checked_script *c, bool restore)
{
    const auto index = static_cast<std::uint32_t>(t->scripts.size());
    t->scripts.push_back({name, c});
    add_together_lines(*c, index, &t->lines);
    together_options o;
    o.mode = restore ? patch_mode::restore : patch_mode::apply;
    o.chains = false;
    o.from = index;
    merge_findings(&c->findings, std::move(check_together(t->scripts, t->lines, o).findings[index]));
    silence_conflicts(c);
}

/* The image's lock, held for the whole run (platform.h's lock_file), so
** that two runs on one image take turns and the second verifies against
** what the first wrote. */
struct image_lock {
    int fd;
    explicit image_lock(const char *name) : fd(lock_file(name)) {}
    image_lock(const image_lock &) = delete;
    image_lock &operator=(const image_lock &) = delete;
    ~image_lock()
    {
        if (fd >= 0)
            close_file(fd);
    }
};

} // namespace

int run_patch(std::FILE *to, const patch_request &o, std::FILE *out)
{
    image_lock lock(o.operands[0].c_str());
    const bool listing = (o.dry_run || o.verbose) && !o.quiet;
    report_mode mode = mode_of(o, listing ? out : nullptr);
    first_script first;
    first.loaded = load_script(o.operands[1].c_str(), &first.file, &first.s, &first.why);
    const std::string &output = o.output.empty() ? o.operands[0] : o.output;
    streamed_image stream{};
    if (o.operands.size() == 2 && first.loaded && (o.backup.empty() || o.dry_run))
        begin_streamed(output, o.dry_run, &stream);
    if (first.loaded) {
        begin_judging(first.s.text, first.s.size, &first.judgement);
        begin_reading(first.s, &first.reading, stream.used);
    }

    file_bytes image{};
    std::string why;
    if (!load_image(o.operands[0].c_str(), &image, &why)) {
        say(to, why);
        end_reading(&first.reading);
        end_judging(&first.judgement);
        release_file(&first.file);
        return 2;
    }
    if (stream.open)
        reserve_parts(&stream.save, image.size);
    if (stream.used)
        begin_output(&stream.output, image.data, image.size, stream.open ? &stream.save : nullptr, !o.force);
    if (!stream.used && !make_writable(&image)) {
        end_reading(&first.reading);
        end_judging(&first.judgement);
        release_file(&first.file);
        release_file(&image);
        say(to, "out of memory");
        return 2;
    }
    std::uint64_t failed = 0;
    std::uint64_t changed = 0;
    std::string lost; /* why the bytes of a file cannot be trusted */
    scripts_together together;
    const bool several = o.operands.size() > 2;
    for (std::size_t k = 1; k < o.operands.size(); ++k) {
        const char *name = o.operands[k].c_str();
        file_bytes file{};
        script_run s{};
        script_reading later;
        script_reading *reading = &later;
        script_judgement later_judgement;
        script_judgement *judgement = &later_judgement;
        bool loaded = k == 1 ? first.loaded : load_script(name, &file, &s, &why);
        if (k == 1) {
            file = first.file;
            s = first.s;
            why = first.why;
            reading = &first.reading;
            judgement = &first.judgement;
        } else if (loaded) {
            begin_judging(s.text, s.size, &later_judgement);
            begin_reading(s, &later);
        }
        if (!loaded) {
            say(to, why);
            release_file(&image);
            return 2;
        }
        std::uint64_t script_changed = 0;
        std::size_t errors = 0;
        auto judged = [&] {
            std::function<void(checked_script *)> conflicts;
            if (several)
                conflicts = [&](checked_script *c) { add_conflicts(&together, s.name, c, o.restore); };
            errors = judge_script(to, s.name, o.checks, judgement, conflicts, o.quiet);
            s.causes = &judgement->causes;
            return errors == 0;
        };
        tally t = apply_script(to, &s, reading, mode, &image, &stream, &script_changed, judged);
        if (t.refused || lines_of(t) == 0) {
            bool cut = lost_while_mapped(file);
            release_file(&file);
            release_file(&image);
            if (cut) {
                say(to, std::string(s.name) + " was cut short while it was being read: nothing written");
                return 2;
            }
            return t.refused ? refuse(to, s.name, errors) : nothing_read(to, s.name);
        }
        if (!o.quiet)
            report_script(to, s.name, o.restore, t, script_changed);
        if (several) {
            /* The checks now kept for the run, where the next script's
            ** conflicts find them. */
            judgement->checked.keep_text();
            together.checked.push_back(std::move(judgement->checked));
            together.scripts.back().checked = &together.checked.back();
        }
        failed += t.mismatched + t.invalid;
        changed += script_changed;
        if (lost_while_mapped(file) && lost.empty())
            lost = std::string(s.name) + " was cut short while it was being read";
        release_file(&file);
    }
    int status = end_patch(to, o, output, image, &stream, lost, failed, changed);
    release_file(&image);
    return status;
}
