/*
** dravik-patch's words (patch_report.h): what a line's diagnostic says,
** where it points, and the reports of the scripts and of the saves.
*/
#include "patch_report.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "diagnostics.h"

const char patch_program[] = "dravik-patch";

namespace {

/* Where a line's diagnostics point: its location's first byte that is not
** a blank, or its colon when it has none. */
std::size_t pointed_at(const script_run &s, const patch_line &line)
{
    std::size_t at = line.location;
    while (at < line.colon && (s.text[at] == ' ' || s.text[at] == '\t'))
        ++at;
    return at;
}

/* The diagnostics of one script, each at a place on a patch line, whose
** number and first byte the line gives. */
struct printer {
    std::FILE *to;
    const script_run &script;
    bool colour;
    text_encoding encoding;

    void print(const patch_line &line, std::size_t offset, severity level, const std::string &message)
    {
        source_position at{line.number, offset - line.location + 1};
        std::size_t end = line.location;
        while (end < script.size && script.text[end] != '\n' && script.text[end] != '\r')
            ++end;
        print_diagnostic_at(to, script.name, at, script.text + line.location, end - line.location,
                            diagnostic{offset, level, "", message}, colour, encoding);
    }
};

/* The message of a line that holds neither its bytes before nor after
** (or, `already`, the note of one that holds its bytes after), with
** `found` the image's bytes there. */
std::string verified_message(const script_run &s, const patch_line &line, const line_place &p,
                             const report_mode &mode, const char *image, bool already)
{
    std::size_t n = line.new_size;
    std::string before(n, '\0');
    std::string after(n, '\0');
    line_bytes(s.read, s.text, line, !mode.restore, &before[0]);
    line_bytes(s.read, s.text, line, mode.restore, &after[0]);
    std::string old_text = line.old_ff ? hex_text(mode.restore ? after : before) + " (no old column: erased)"
                                       : "the old bytes " + hex_text(mode.restore ? after : before);
    std::string where = "at " + address_text(p.address) + " the image ";
    if (already)
        return where + "already holds " + (mode.restore ? old_text : "the new bytes " + hex_text(after));
    std::string found(image + (p.address - mode.base), n);
    std::string neither = mode.restore ? "the new bytes " + hex_text(before) + " to undo nor " + old_text
                                       : old_text + " nor the new bytes " + hex_text(after);
    return where + "holds " + hex_text(found) + ", neither " + neither;
}

/* The check that names the cause of `fault`, one the checker reports too;
** null for the image's own faults. */
const char *check_of(line_fault fault)
{
    switch (fault) {
    case line_fault::lengths:
        return "length-mismatch";
    case line_fault::location:
        return "not-address";
    case line_fault::overlap:
        return "overlap";
    default:
        return nullptr;
    }
}

/* What the checks found on `line` that the message of a line failing
** for another reason names as its cause, or "". */
std::string cause_of(const script_run &s, const patch_line &line)
{
    const line_cause *cause = s.causes != nullptr ? cause_on(*s.causes, line.number) : nullptr;
    return cause != nullptr ? "; the checks say: " + cause->text : "";
}

/* The cause that the message of an invalid line with `fault` names: the
** check of the fault itself, unless the checks found another cause on
** the line first (an odd digit count behind fields of different lengths);
** the checks' cause of a line read by one walk only; none for a line that
** the image refuses. */
std::string named_cause(const script_run &s, const patch_line &line, line_fault fault)
{
    const char *check = check_of(fault);
    if (check == nullptr)
        return fault == line_fault::one_walk ? cause_of(s, line) : "";
    const std::string tag = std::string(" [-W") + check + "]";
    std::string cause = cause_of(s, line);
    bool other = cause.size() >= tag.size() && cause.compare(cause.size() - tag.size(), tag.size(), tag) != 0;
    return other ? cause : tag;
}

/* When every line of the outcome lies outside the image and past its end,
** the locations are very likely flash addresses given without --base: the
** base that places the lowest line at the image's start. */
void hint_base(std::FILE *to, const script_run &s, const report_mode &mode, const script_outcome &outcome,
               std::uint64_t image_size)
{
    if (mode.exporting || outcome.done_now != 0 || outcome.exceptions.empty())
        return;
    std::uint64_t lowest = UINT64_MAX;
    for (const line_exception &e : outcome.exceptions) {
        if (e.place.fault != line_fault::outside || e.place.address - mode.base < image_size)
            return;
        lowest = std::min(lowest, e.place.address);
    }
    say(to, std::string("every line of ") + s.name + " lies past the end of the image, the lowest at " +
                address_text(lowest) + ": the locations look like flash addresses; --base " + address_text(lowest) +
                " would place the lowest line at the image's start");
}

} // namespace

std::string plural(std::uint64_t n, const char *word)
{
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

std::string hex_text(const std::string &bytes, std::size_t shown)
{
    const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < bytes.size() && i < shown; ++i) {
        auto c = static_cast<unsigned char>(bytes[i]);
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    if (bytes.size() > shown)
        text += "... (" + std::to_string(bytes.size()) + " bytes)";
    return text;
}

std::string invalid_message(const script_run &s, const line_exception &e, const report_mode &mode,
                            std::uint64_t image_size)
{
    const patch_line &line = e.patch;
    const line_place &p = e.place;
    switch (p.fault) {
    case line_fault::one_walk:
        return std::string("this line is read in ") + (line.walks == line_walks::apply_only ? "apply" : "restore") +
               " mode only: the script reads differently in the two modes here (dravik-check tells why)";
    case line_fault::lengths:
        return "the old field gives " + plural(line.old_size, "byte") + " and the new one " +
               std::to_string(line.new_size) + ": a patch line replaces as many bytes as it checks";
    case line_fault::location: {
        std::size_t from = pointed_at(s, line);
        std::size_t to = line.colon;
        while (to > from && (s.text[to - 1] == ' ' || s.text[to - 1] == '\t'))
            --to;
        if (from == to)
            return "the line has no location before its colon";
        return "the location '" + printable(std::string(s.text + from, to - from)) +
               "' is not a hexadecimal address";
    }
    case line_fault::below_base:
        return "the address " + address_text(p.address) + " is below the base " + address_text(mode.base);
    case line_fault::past_top:
        return range_text(p.address, line.new_size) + " run past the last 64-bit address, 0xFFFFFFFFFFFFFFFF";
    case line_fault::outside:
        if (mode.exporting)
            return range_text(p.address - mode.base, line.new_size) +
                   " reaches past the 32-bit addresses of the export";
        if (image_size == 0)
            return range_text(p.address, line.new_size) + " is outside the image, which is empty";
        return range_text(p.address, line.new_size) + " is outside the image, " + range_text(mode.base, image_size);
    case line_fault::overlap: {
        const patch_line &other = s.read.lines[p.other];
        return range_text(p.address, line.new_size) + " overlaps line " + std::to_string(other.number) + ", " +
               range_text(other.address, other.new_size) + ", with other bytes";
    }
    case line_fault::none:
    case line_fault::overlapped:
        break;
    }
    return "";
}

script_outcome outcome_of(const script_lines &read, const script_places &placed)
{
    script_outcome outcome{{}, 0, 0};
    for (std::uint32_t i = 0; i < placed.places.size(); ++i) {
        if (placed.places[i].verdict == line_verdict::done_now)
            ++outcome.done_now;
        else
            outcome.exceptions.push_back({i, placed.places[i], read.lines[i]});
    }
    return outcome;
}

tally report_lines(std::FILE *to, const script_run &s, const report_mode &mode, const script_outcome &outcome,
                   std::uint64_t image_size, const char *image)
{
    printer out{to, s, colour_wanted(to), mode.encoding};
    severity failure = mode.force ? severity::warning : severity::error;
    /* Under -q a failure skipped under --force is a warning, not told. */
    const bool failures_told = !mode.quiet || failure == severity::error;
    tally t;
    t.done_now = outcome.done_now;
    for (const line_exception &e : outcome.exceptions) {
        const patch_line &line = e.patch;
        const line_place &p = e.place;
        std::size_t at = pointed_at(s, line);
        switch (p.verdict) {
        case line_verdict::done_now:
            break;
        case line_verdict::invalid: {
            ++t.invalid;
            std::string message = invalid_message(s, e, mode, image_size);
            if (message.empty() || !failures_told)
                break;
            message += named_cause(s, line, p.fault);
            out.print(line, at, failure, message + (mode.force ? "; skipped" : ""));
            if (p.fault == line_fault::overlap) {
                const patch_line &other = s.read.lines[p.other];
                out.print(other, pointed_at(s, other), severity::note, "the line it overlaps");
            }
            break;
        }
        case line_verdict::already_done:
            ++t.already_done;
            if (!mode.quiet)
                out.print(line, at, severity::note,
                          verified_message(s, line, p, mode, image, true) + cause_of(s, line));
            break;
        case line_verdict::mismatched:
            ++t.mismatched;
            if (failures_told)
                out.print(line, at, failure,
                          verified_message(s, line, p, mode, image, false) + cause_of(s, line) +
                              (mode.force ? "; skipped" : ""));
            break;
        }
    }
    if (!mode.quiet)
        hint_base(to, s, mode, outcome, image_size);
    if (mode.listing != nullptr)
        list_changes(mode.listing, s, mode, outcome);
    return t;
}

namespace {

/* The first listed_bytes of the bytes of `line` before the script (its
** bytes after, `after`), and their count past that. */
std::string listed(const script_run &s, const patch_line &line, const report_mode &mode, bool after)
{
    patch_line head = line;
    head.new_size = std::min<std::uint32_t>(line.new_size, listed_bytes);
    head.old_size = std::min<std::uint32_t>(line.old_size, listed_bytes);
    std::string bytes(head.new_size, '\0');
    if (!bytes.empty())
        line_bytes(s.read, s.text, head, after == mode.restore, &bytes[0]);
    std::string text = hex_text(bytes, listed_bytes);
    if (line.new_size > listed_bytes)
        text += "... (" + std::to_string(line.new_size) + " bytes)";
    return text;
}

} // namespace

bool done_now_at(const script_outcome &outcome, std::size_t *next, std::uint32_t i)
{
    const std::vector<line_exception> &e = outcome.exceptions;
    for (; *next < e.size() && e[*next].line < i; ++*next) {
    }
    return *next == e.size() || e[*next].line != i || e[*next].place.verdict == line_verdict::done_now;
}

void list_change(std::FILE *to, const script_run &s, const report_mode &mode, const patch_line &line)
{
    std::fprintf(to, "%s: %s -> %s (%s:%" PRIu32 ")\n", address_text(line.address).c_str(),
                 listed(s, line, mode, false).c_str(), listed(s, line, mode, true).c_str(), s.name, line.number);
}

void list_changes(std::FILE *to, const script_run &s, const report_mode &mode, const script_outcome &outcome)
{
    std::size_t next = 0;
    for (std::uint32_t i = 0; i < s.read.lines.size(); ++i)
        if (done_now_at(outcome, &next, i))
            list_change(to, s, mode, s.read.lines[i]);
}

void report_script(std::FILE *to, const char *name, bool restore, const tally &t, std::uint64_t changed)
{
    const char *done = restore ? "undone" : "applied";
    std::fprintf(to,
                 "%s: %s %" PRIu64 ", already %s %" PRIu64 ", mismatched %" PRIu64 ", invalid %" PRIu64
                 ", bytes changed %" PRIu64 "\n",
                 name, done, t.done_now, done, t.already_done, t.mismatched, t.invalid, changed);
}

void report_export(std::FILE *to, const char *name, const tally &t, std::uint64_t bytes)
{
    std::fprintf(to, "%s: exported %" PRIu64 ", invalid %" PRIu64 ", bytes %" PRIu64 "\n", name, t.done_now,
                 t.invalid, bytes);
}

void say(std::FILE *to, const std::string &message) { std::fprintf(to, "%s: %s\n", patch_program, message.c_str()); }

bool saved(std::FILE *to, const std::string &name, save_outcome outcome)
{
    std::string message = save_failure_text(name, outcome);
    if (message.empty())
        return true;
    say(to, message);
    return false;
}
