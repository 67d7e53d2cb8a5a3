/*
** A run of dravik-check (check_run.h): each script read as dravik reads
** it, its checks run, and what they found told as the options ask, with a
** summary line per script.
*/
#include "check_run.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <utility>

#include "check_fix.h"
#include "check_listing.h"
#include "check_sarif.h"
#include "check_together.h"
#include "file_read.h"
#include "file_save.h"
#include "platform.h"

namespace {

/* The `length` bytes of the open file `fd`, measured by its seek, read
** straight into *bytes, so that the script is in memory once; false with
** *error set when they cannot be read (EFBIG for a file longer than a
** script may be, EIO for one that ends before its length). */
bool read_measured(int fd, long long length, std::string *bytes, int *error)
{
    if (static_cast<unsigned long long>(length) > max_file_length) {
        *error = EFBIG;
        return false;
    }
    const auto size = static_cast<std::size_t>(length);
    if (size == 0)
        return true;
    /* Room made first, and backed by huge pages where it can be, so that
    ** the read faults in few pages.  The file is read a piece at a time
    ** into a small block that stays in the cache and added from there:
    ** the text's fresh memory is then written once, where room made to
    ** its length would be cleared first and written again. */
    bytes->reserve(size);
    advise_huge_pages(&(*bytes)[0], bytes->capacity());
    if (seek_file(fd, 0, SEEK_SET) < 0) {
        *error = errno;
        return false;
    }
    constexpr std::size_t piece = std::size_t{1} << 18;
    std::unique_ptr<char[]> block(new char[piece]);
    while (bytes->size() < size) {
        const std::ptrdiff_t got = read_fully(fd, block.get(), std::min(piece, size - bytes->size()));
        if (got <= 0) {
            *error = got < 0 ? errno : EIO;
            return false;
        }
        bytes->append(block.get(), static_cast<std::size_t>(got));
    }
    return true;
}

/* The whole of file `name` ("-": standard input) in *bytes, read as
** dravik reads a script: a file that seeks, for the length its seek
** gives; one that cannot (a pipe, a terminal), to its end, into a block
** that grows, then copied.  What the system says of it in *facts when
** asked.  False with errno set when it cannot be read. */
bool read_file(const std::string &name, std::string *bytes, file_facts *described = nullptr)
{
    int fd = name == "-" ? 0 : open_input(name.c_str());
    if (fd < 0)
        return false;
    file_facts facts;
    int error = !describe_open_file(fd, &facts) ? errno : facts.directory ? EISDIR : 0;
    if (described != nullptr)
        *described = facts;
    const long long end = error == 0 ? seek_file(fd, 0, SEEK_END) : -1;
    if (error == 0 && end >= 0) {
        read_measured(fd, end, bytes, &error);
    } else if (error == 0) {
        std::size_t length = 0;
        char *block = read_open_file_quietly(fd, 0, &length, &error);
        if (block != nullptr) {
            bytes->reserve(length);
            advise_huge_pages(&(*bytes)[0], bytes->capacity());
            bytes->assign(block, length);
            std::free(block);
        }
    }
    if (fd != 0)
        close_file(fd);
    errno = error;
    return error == 0;
}

std::string counted(std::uint64_t n, const char *one, const char *many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

/* A file's name as its messages give it. */
std::string shown(const std::string &file) { return file == "-" ? "<stdin>" : file; }

/* Read `file` and run the checks over it into *script, keeping `keep`
** findings of each check (0: all); false, with the failure told and
** *status 2, when it cannot be read. */
bool check_file(std::FILE *err, const std::string &file, std::size_t keep, checked_script *script, int *status)
{
    std::string text;
    if (!read_file(file, &text)) {
        if (errno == ENOMEM)
            throw std::bad_alloc();
        std::fprintf(err, "dravik-check: cannot read %s: %s\n", shown(file).c_str(),
                     errno == EISDIR ? "it is a directory" : std::strerror(errno));
        *status = 2;
        return false;
    }
    *script = check_script(std::move(text), keep);
    return true;
}

/* What a run has told so far, for the JSON summary and the SARIF log. */
struct run_totals {
    std::size_t files = 0;
    std::size_t errors = 0;
    std::size_t warnings = 0;
    std::size_t notes = 0;
    std::size_t unreported = 0;
    bool results = false; /* a SARIF result written */
};

/* The record that ends a run's JSON Lines. */
std::string json_summary(const run_totals &t)
{
    return "{\"summary\":{\"files\":" + std::to_string(t.files) + ",\"errors\":" + std::to_string(t.errors) +
           ",\"warnings\":" + std::to_string(t.warnings) + ",\"notes\":" + std::to_string(t.notes) +
           ",\"unreported\":" + std::to_string(t.unreported) + "}}\n";
}

/* Tell what the checks found in `script`, named `shown_name`: the
** findings that the options leave on standard output, how many more there
** were and the summary on standard error, all counted in *totals.
** *status becomes 1 for an error where it was 0; false, with errno set,
** when standard output could not be written. */
bool tell_file(std::FILE *out, std::FILE *err, const std::string &shown_name, checked_script *checked,
               const check_request &o, bool colour, int *status, run_totals *totals)
{
    checked_script &script = *checked;
    shown_findings kept = filter_findings(std::move(script.findings), o.checks);
    std::vector<diagnostic> &shown = kept.findings;
    std::size_t errors = kept.errors;
    std::size_t warnings = kept.warnings;
    std::size_t notes = kept.notes;
    /* Past the limit findings are counted, as found, and not shown. */
    std::size_t more = 0;
    for (int i = 0; i < check_kind_count; ++i) {
        const check_kind &k = check_kinds[i];
        std::size_t n = script.unkept[i];
        if (n == 0 || std::find(o.checks.off.begin(), o.checks.off.end(), k.name) != o.checks.off.end())
            continue;
        more += n;
        severity level = k.level == severity::warning && o.checks.warnings_are_errors ? severity::error : k.level;
        (level == severity::error ? errors : level == severity::warning ? warnings : notes) += n;
    }
    if (o.max_findings != 0 && shown.size() > o.max_findings) {
        more += shown.size() - o.max_findings;
        shown.resize(o.max_findings);
    }

    if (o.listing) {
        print_listing(out, shown_name, script, shown, colour, o.encoding);
    } else {
        for (const diagnostic &d : shown) {
            if (o.form == output_form::json) {
                std::fputs(json_diagnostic(shown_name, script.lines, d).c_str(), out);
            } else if (o.form == output_form::sarif) {
                std::fputs(sarif_result(shown_name, script.lines, d, o.encoding, !totals->results).c_str(),
                           out);
                totals->results = true;
            } else {
                print_diagnostic(out, shown_name, script.text, script.lines, d, colour, o.encoding);
                print_fix_it(out, script.text, script.lines, d, colour, o.encoding);
            }
        }
    }
    totals->files += 1;
    totals->errors += errors;
    totals->warnings += warnings;
    totals->notes += notes;
    totals->unreported += more;
    if (std::fflush(out) != 0)
        return false;

    if (more != 0)
        std::fprintf(err, "%s: %s not shown (--max-findings=%zu; 0 shows all)\n", shown_name.c_str(),
                     counted(more, "more finding", "more findings").c_str(), o.max_findings);
    if (!o.quiet) {
        std::string summary = shown_name + ": " + counted(script.patch_lines, "patch line", "patch lines") + ", " +
                              counted(script.apply_bytes, "byte", "bytes") + " (apply), " +
                              counted(script.restore_bytes, "byte", "bytes") + " (restore), " +
                              counted(errors, "error", "errors") + ", " + counted(warnings, "warning", "warnings");
        if (notes != 0)
            summary += ", " + counted(notes, "note", "notes");
        std::fprintf(err, "%s\n", summary.c_str());
    }
    if (errors != 0 && *status == 0)
        *status = 1;
    return true;
}

/* A script being fixed, as it was read: the save's last look finds it
** unwritten since. */
struct script_read {
    const char *name;
    file_facts facts;
};

bool still_as_read(const void *context)
{
    const auto *read = static_cast<const script_read *>(context);
    file_facts now;
    return describe_file(read->name, &now) && now.device == read->facts.device && now.inode == read->facts.inode &&
           now.size == read->facts.size && now.modified == read->facts.modified &&
           now.changed == read->facts.changed;
}

/* The scripts that a dry run has fixed, by file (its device and number,
** or its name where the system gives none), as the fixes leave them: a
** script named twice is found the second time as --fix would find it. */
using dry_fixes = std::map<std::string, std::string>;

/* Fix the script `file` as check_request's `fix` and `dry_run` ask: the
** diff on `out`, what was fixed and a failed save on `err`.  *changes is
** set when the script changes (or would); a dry run keeps the new text in
** *dry.  Returns 2 when the save failed, else 0 (a script that cannot be
** read is left to the checks, which tell it); -1, with errno set, when
** `out` could not be written. */
int fix_file(std::FILE *out, std::FILE *err, const std::string &file, const check_request &o, bool *changes,
             dry_fixes *dry)
{
    script_read read{file.c_str(), {}};
    std::string text;
    if (!read_file(file, &text, &read.facts)) {
        if (errno == ENOMEM)
            throw std::bad_alloc();
        return 0;
    }
    const std::string key = read.facts.device == 0 && read.facts.inode == 0
                                ? "name " + file
                                : std::to_string(read.facts.device) + " " + std::to_string(read.facts.inode);
    auto earlier = dry->find(key);
    if (earlier != dry->end())
        text = earlier->second;
    fixed_script fixed = fix_script(text, o.checks);
    if (fixed.text == text)
        return 0;
    *changes = true;
    if (o.dry_run) {
        std::fputs(unified_diff(file, text, fixed).c_str(), out);
        if (std::fflush(out) != 0)
            return -1;
        std::fprintf(err, "%s: %s\n", file.c_str(), fix_summary(fixed, "would fix").c_str());
        (*dry)[key] = std::move(fixed.text);
        return 0;
    }
    save_outcome saved = save_file(file.c_str(), fixed.text.data(), fixed.text.size(),
                                   save_options{true, true, still_as_read, &read});
    if (saved.failed != save_step::done) {
        std::fprintf(err, "dravik-check: %s\n", save_failure_text(file, saved).c_str());
        return 2;
    }
    std::fprintf(err, "%s: %s\n", file.c_str(), fix_summary(fixed).c_str());
    return 0;
}

} // namespace

namespace {

/* Check every script of `o` as run_checks says, with *totals counting
** what was told. */
int check_all(std::FILE *out, std::FILE *err, const check_request &o, bool colour, run_totals *totals)
{
    const std::size_t keep = o.max_findings == 0 ? 0 : o.max_findings + kept_beyond_shown;
    int status = 0;
    if (o.fix) {
        bool changes = false;
        dry_fixes dry;
        for (const std::string &file : o.files) {
            int fixed = fix_file(out, err, file, o, &changes, &dry);
            if (fixed < 0)
                return -1;
            status = std::max(status, fixed);
        }
        if (o.dry_run) {
            /* A script that cannot be read is told as the checks tell it. */
            for (const std::string &file : o.files) {
                std::string text;
                if (!read_file(file, &text)) {
                    std::fprintf(err, "dravik-check: cannot read %s: %s\n", shown(file).c_str(),
                                 errno == EISDIR ? "it is a directory" : std::strerror(errno));
                    status = 2;
                }
            }
            return status == 2 ? 2 : changes ? 1 : 0;
        }
    }
    if (!o.together) {
        for (const std::string &file : o.files) {
            checked_script script;
            if (check_file(err, file, keep, &script, &status) &&
                !tell_file(out, err, shown(file), &script, o, colour, &status, totals))
                return -1;
        }
        return status;
    }
    /* Together: every script read and checked first, then swept with the
    ** others, then told in the order given. */
    std::vector<checked_script> scripts(o.files.size());
    std::vector<together_script> read;
    std::vector<std::size_t> index; /* by script read, its file */
    for (std::size_t f = 0; f < o.files.size(); ++f)
        if (check_file(err, o.files[f], keep, &scripts[f], &status)) {
            read.push_back({shown(o.files[f]), &scripts[f]});
            index.push_back(f);
        }
    std::vector<together_line> lines;
    for (std::size_t r = 0; r < read.size(); ++r)
        add_together_lines(*read[r].checked, static_cast<std::uint32_t>(r), &lines);
    together_options to;
    to.keep = keep;
    together_findings conflicts = check_together(read, lines, to);
    const auto conflict = static_cast<std::size_t>(find_check("conflict") - check_kinds);
    for (std::size_t r = 0; r < read.size(); ++r) {
        checked_script &script = scripts[index[r]];
        merge_findings(&script.findings, std::move(conflicts.findings[r]));
        script.unkept[conflict] += conflicts.unkept[r];
        silence_conflicts(&script, keep);
        if (!tell_file(out, err, read[r].name, &script, o, colour, &status, totals))
            return -1;
    }
    return status;
}

} // namespace

int run_checks(std::FILE *out, std::FILE *err, const check_request &o, bool colour)
{
    run_totals totals;
    if (o.form == output_form::sarif)
        std::fputs(sarif_begin(o.tool_version).c_str(), out);
    const int status = check_all(out, err, o, colour, &totals);
    if (status < 0)
        return status;
    if (o.form == output_form::json)
        std::fputs(json_summary(totals).c_str(), out);
    else if (o.form == output_form::sarif)
        std::fputs(sarif_end(status != 2).c_str(), out);
    return std::fflush(out) != 0 ? -1 : status;
}
