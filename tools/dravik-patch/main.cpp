/*
** dravik-patch: apply patch scripts to a firmware image, each line
** verified byte by byte, and write the image all or nothing; or export a
** script's bytes at their addresses as Intel HEX or Motorola S-records.
**
**   dravik-patch [options] IMAGE SCRIPT.vkp [SCRIPT2.vkp ...]
**   dravik-patch --export ihex|srec -o OUT [options] SCRIPT.vkp
**
** The scripts are read as dravik reads them (patch_read.h), applied one
** after the other, each verified against the image as the scripts before
** it left it, and the image is written only when every line of every
** script verified (or, with --force, with the lines that did).  Every
** line that does not verify is named in the compilers' form
** (diagnostics.h), each script gets a report on standard error, and the
** exit status is 0 (written, or a clean dry run), 1 (a line failed:
** nothing written) or 2 (a file could not be read or written, changed or
** was cut short meanwhile, memory ran out, or the options are wrong).  The
** messages are UTF-8 English.
*/
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "diagnostics.h"
#include "dravik_version.h"
#include "file_save.h"
#include "image_export.h"
#include "patch_files.h"
#include "patch_read.h"
#include "patch_verify.h"
#include "platform.h"

namespace {

const char program[] = "dravik-patch";

const char usage[] =
    "Usage: dravik-patch [options] IMAGE SCRIPT.vkp [SCRIPT2.vkp ...]\n"
    "       dravik-patch --export ihex|srec -o OUT [options] SCRIPT.vkp\n"
    "Apply patch scripts to a firmware image, each line verified byte by byte,\n"
    "and write the image only when every line verifies; or export a script's\n"
    "bytes at their addresses.\n"
    "\n"
    "  -o, --output OUT   write the patched image to OUT instead of replacing IMAGE\n"
    "  -R, --restore      undo the scripts: put their old bytes back\n"
    "      --base ADDR    the address of the image's first byte (hexadecimal, default 0)\n"
    "      --force        write the lines that verify and skip the others\n"
    "      --dry-run      verify and report, write nothing\n"
    "      --export FMT   write the script's bytes as Intel HEX (ihex) or\n"
    "                     Motorola S-records (srec) to OUT\n"
    "  -h, --help         show this text and exit\n"
    "      --version      show the version and exit\n"
    "\n"
    "Exit status: 0 written, nothing to write, or a clean dry run (with --force,\n"
    "also when lines were skipped), 1 a line failed to verify (nothing written),\n"
    "2 a file could not be read or written or changed meanwhile, memory ran out,\n"
    "or wrong options.\n";

enum class export_format { none, ihex, srec };

struct options {
    bool restore = false;
    bool force = false;
    bool dry_run = false;
    bool help = false;
    bool version = false;
    std::uint64_t base = 0;
    std::string output;
    export_format format = export_format::none;
    std::vector<std::string> operands;
};

void say(const std::string &message) { std::fprintf(stderr, "%s: %s\n", program, message.c_str()); }

/* The value of an option that takes one: the rest of its argument after
** '=' (long) or after the letter (short), else the next argument.  False
** with *error set when there is none. */
bool option_value(const char *name, const char *attached, int argc, char **argv, int *i, std::string *value,
                  std::string *error)
{
    if (attached != nullptr) {
        *value = attached;
        return true;
    }
    if (*i + 1 >= argc) {
        *error = std::string("option '") + name + "' needs a value";
        return false;
    }
    *value = argv[++*i];
    return true;
}

/* Apply the option `name` (its value, if it takes one, as option_value
** finds it).  False with *error set for an unknown option or a bad value. */
bool take_option(const std::string &name, const char *attached, int argc, char **argv, int *i, options *o,
                 std::string *error)
{
    bool takes_value = name == "-o" || name == "--output" || name == "--base" || name == "--export";
    if (!takes_value && attached != nullptr) {
        *error = "option '" + name + "' takes no value";
        return false;
    }
    std::string value;
    if (takes_value && !option_value(name.c_str(), attached, argc, argv, i, &value, error))
        return false;
    if (name == "-o" || name == "--output") {
        if (value.empty()) {
            *error = "option '" + name + "' needs a file name";
            return false;
        }
        o->output = value;
    } else if (name == "--base") {
        if (!parse_address(value.data(), value.data() + value.size(), &o->base)) {
            *error = "option '--base' takes a hexadecimal address, not '" + printable(value) + "'";
            return false;
        }
    } else if (name == "--export") {
        if (value == "ihex") {
            o->format = export_format::ihex;
        } else if (value == "srec") {
            o->format = export_format::srec;
        } else {
            *error = "unknown export format '" + printable(value) + "' (ihex or srec)";
            return false;
        }
    } else if (name == "-R" || name == "--restore") {
        o->restore = true;
    } else if (name == "--force") {
        o->force = true;
    } else if (name == "--dry-run") {
        o->dry_run = true;
    } else if (name == "-h" || name == "--help") {
        o->help = true;
    } else if (name == "--version") {
        o->version = true;
    } else {
        *error = "unknown option '" + printable(name) + "'";
        return false;
    }
    return true;
}

/* Options may stand anywhere before "--"; after it every argument is an
** operand, and "-" alone is one anywhere (a file of that name).  Short
** options may be grouped ("-Ro OUT"). */
bool parse_options(int argc, char **argv, options *o, std::string *error)
{
    bool operands_only = false;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (operands_only || arg[0] != '-' || arg[1] == '\0') {
            o->operands.emplace_back(arg);
        } else if (std::strcmp(arg, "--") == 0) {
            operands_only = true;
        } else if (arg[1] == '-') {
            const char *equals = std::strchr(arg, '=');
            std::string name = equals == nullptr ? std::string(arg) : std::string(arg, equals);
            if (!take_option(name, equals == nullptr ? nullptr : equals + 1, argc, argv, &i, o, error))
                return false;
        } else {
            for (const char *letter = arg + 1; *letter != '\0'; ++letter) {
                std::string name = std::string("-") + *letter;
                bool takes_value = *letter == 'o';
                const char *attached = takes_value && letter[1] != '\0' ? letter + 1 : nullptr;
                if (!take_option(name, attached, argc, argv, &i, o, error))
                    return false;
                if (takes_value)
                    break;
            }
        }
    }
    if (o->help || o->version)
        return true;
    if (o->format != export_format::none) {
        if (o->output.empty())
            *error = "--export needs -o OUT";
        else if (o->operands.size() != 1)
            *error = "--export takes one script";
        else if (o->force)
            *error = "--force does not go with --export";
    } else if (o->operands.size() < 2) {
        *error = "an image and at least one script are needed";
    }
    return error->empty();
}

std::string plural(std::uint64_t n, const char *word)
{
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

std::string address_text(std::uint64_t address)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%08" PRIX64, address);
    return text;
}

/* "0x00001000..0x00001003"; a range that would reach past 64 bits is
** told by its count. */
std::string range_text(std::uint64_t from, std::uint64_t count)
{
    if (from > UINT64_MAX - (count - 1))
        return std::to_string(count) + " bytes from " + address_text(from);
    return address_text(from) + ".." + address_text(from + count - 1);
}

/* Bytes as a script writes them, "0A000000"; past 32 bytes the first 32
** and their count. */
std::string hex_text(const std::string &bytes)
{
    const char digits[] = "0123456789ABCDEF";
    constexpr std::size_t shown = 32;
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

/* One script as the run handles it: its name, its text and its lines. */
struct script_run {
    const char *name;
    const char *text;
    std::size_t size;
    script_lines read;
};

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
    const script_run &script;
    bool colour;

    void print(const patch_line &line, std::size_t offset, severity level, const std::string &message)
    {
        source_position at{line.number, offset - line.location + 1};
        std::size_t to = line.location;
        while (to < script.size && script.text[to] != '\n' && script.text[to] != '\r')
            ++to;
        print_diagnostic_at(stderr, script.name, at, script.text + line.location, to - line.location,
                            diagnostic{offset, level, "", message}, colour);
    }
};

/* The message of an invalid line, or "" for one that a later line's
** message names (the line it overlaps). */
std::string invalid_message(const script_run &s, const line_exception &e, std::uint64_t base, std::uint64_t image_size,
                            bool exporting)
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
        return "the address " + address_text(p.address) + " is below the base " + address_text(base);
    case line_fault::outside:
        if (exporting)
            return range_text(p.address - base, line.new_size) + " reaches past the 32-bit addresses of the export";
        if (image_size == 0)
            return range_text(p.address, line.new_size) + " is outside the image, which is empty";
        return range_text(p.address, line.new_size) + " is outside the image, " + range_text(base, image_size);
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

/* The tally of one script. */
struct tally {
    std::uint64_t done_now = 0;
    std::uint64_t already_done = 0;
    std::uint64_t mismatched = 0;
    std::uint64_t invalid = 0;
};

/* The outcome of a script placed the general way: its lines that are not
** done now. */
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

/* Print the diagnostics of the lines of `s` that are not done now, in
** script order, with `image` as it stood before the script, and count the
** verdicts.  Lines that fail are errors, or warnings with "; skipped"
** under --force. */
tally report_lines(const script_run &s, const options &o, const script_outcome &outcome, std::uint64_t image_size,
                   const char *image)
{
    printer out{s, colour_wanted(stderr)};
    bool exporting = o.format != export_format::none;
    severity failure = o.force ? severity::warning : severity::error;
    const char *skipped = o.force ? "; skipped" : "";
    tally t;
    t.done_now = outcome.done_now;
    std::string found;
    std::string before;
    std::string after;
    for (const line_exception &e : outcome.exceptions) {
        const patch_line &line = e.patch;
        const line_place &p = e.place;
        std::size_t at = pointed_at(s, line);
        switch (p.verdict) {
        case line_verdict::done_now:
            continue;
        case line_verdict::invalid: {
            ++t.invalid;
            std::string message = invalid_message(s, e, o.base, image_size, exporting);
            if (message.empty())
                continue;
            out.print(line, at, failure, message + skipped);
            if (p.fault == line_fault::overlap) {
                const patch_line &other = s.read.lines[p.other];
                out.print(other, pointed_at(s, other), severity::note, "the line it overlaps");
            }
            continue;
        }
        case line_verdict::already_done:
        case line_verdict::mismatched:
            break;
        }
        std::size_t n = line.new_size;
        before.resize(n);
        after.resize(n);
        line_bytes(s.read, s.text, line, !o.restore, &before[0]);
        line_bytes(s.read, s.text, line, o.restore, &after[0]);
        std::string old_text = line.old_ff ? hex_text(o.restore ? after : before) + " (no old column: erased)"
                                           : "the old bytes " + hex_text(o.restore ? after : before);
        std::string where = "at " + address_text(p.address) + " the image ";
        if (p.verdict == line_verdict::already_done) {
            ++t.already_done;
            out.print(line, at, severity::note,
                      where + "already holds " + (o.restore ? old_text : "the new bytes " + hex_text(after)));
            continue;
        }
        ++t.mismatched;
        found.assign(image + (p.address - o.base), n);
        std::string neither = o.restore ? "the new bytes " + hex_text(before) + " to undo nor " + old_text
                                        : old_text + " nor the new bytes " + hex_text(after);
        where += "holds " + hex_text(found) + ", neither ";
        where += neither;
        where += skipped;
        out.print(line, at, failure, where);
    }
    return t;
}

/* Whether the save of `name` went well; false after a message when not. */
bool saved(const std::string &name, save_outcome outcome)
{
    const char *what = "";
    switch (outcome.failed) {
    case save_step::done:
        return true;
    case save_step::follow:
        what = "its symbolic links cannot be followed";
        break;
    case save_step::directory:
        what = "it is a directory";
        break;
    case save_step::not_writable:
        what = "it may not be written";
        break;
    case save_step::create:
        what = "no new file can be made beside it";
        break;
    case save_step::write:
        what = "writing its new file failed";
        break;
    case save_step::mode:
        what = "its new file cannot take its permissions";
        break;
    case save_step::flush:
        what = "flushing its new file to the disk failed";
        break;
    case save_step::close:
        what = "closing its new file failed";
        break;
    case save_step::rename:
        what = "its new file cannot be renamed over it";
        break;
    }
    std::string message = "cannot write " + name + ": " + what;
    if (outcome.error != 0)
        message += std::string(": ") + std::strerror(outcome.error);
    say(message + (outcome.existed ? "; it is as it was" : "; nothing written"));
    return false;
}

/* The saves of dravik-patch: all or nothing, flushed to the disk, the
** owner kept where the process may. */
constexpr save_options flushed_save{true, true};

/* Write `bytes` as `name` all or nothing; false after a message. */
bool save_output(const std::string &name, const char *bytes, std::size_t count)
{
    return saved(name, save_file(name.c_str(), bytes, count, flushed_save));
}

/*
** The new image of a run with one script, made part by part from the
** image's read-only view as the lines are verified (image_output), so that
** the image is never copied into memory; `used` while that goes on.  Its
** save begins before the first line (`begun` says how, and is `done` for a
** dry run, which writes nothing), so that a failure to begin it is told
** where the save of a whole image would have been told it.  An output that
** is written directly, and a script whose lines go back or that the quick
** pass declines, are applied into the image in memory instead.
*/
struct streamed_image {
    bool used;
    bool open; /* the save's new file is open */
    save_outcome begun;
    save_in_parts save;
    image_output output;
    /* However the run ends (memory running out part way too), the new
    ** file is not left behind nor the flushing thread running. */
    ~streamed_image();
};

/* Begin the save of a streamed image, before the image is loaded, so that
** the script's reading, begun before it too, knows whether the lines are
** to be streamed. */
void begin_streamed(const std::string &name, const options &o, streamed_image *st)
{
    st->begun = o.dry_run ? save_outcome{save_step::done, 0} : begin_save(name.c_str(), flushed_save, &st->save);
    st->open = !o.dry_run && st->begun.failed == save_step::done && !st->save.direct;
    st->used = o.dry_run || st->begun.failed != save_step::done || st->open;
}

/* Give up the streamed image: the new file, if open, is removed. */
void drop_streamed(streamed_image *st)
{
    end_output(&st->output);
    if (st->open)
        abandon_save(&st->save);
    st->open = false;
    st->used = false;
}

streamed_image::~streamed_image() { drop_streamed(this); }

/* Finish the streamed image and save it; false after a message. */
bool save_streamed(const std::string &name, streamed_image *st)
{
    if (!st->open)
        return saved(name, st->begun);
    st->open = false;
    /* An image not given whole is never renamed over the output. */
    if (!finish_output(&st->output) && st->save.outcome.failed == save_step::done)
        st->save.outcome = {save_step::write, 0};
    return saved(name, end_save(&st->save));
}

/* Load one script; false with *why set. */
bool load_script(const char *name, file_bytes *file, script_run *s, std::string *why)
{
    if (!load_script_text(name, file, why))
        return false;
    s->name = name;
    s->text = file->data;
    s->size = file->size;
    return true;
}

/* The quick reading of a script, in a thread of its own when one can be
** had, so that its lines are applied as they come. */
struct script_reading {
    script_lines quick;
    reading_progress progress;
    std::thread reader; /* joinable while the reading runs beside */
    /* However the run ends (memory running out part way too), the
    ** reading's thread is ended; before its script is released, it is
    ** ended by end_reading. */
    ~script_reading();
};

/* Begin the quick reading of `s` beside its application; with `ring`,
** keeping only the lines that the application has not yet taken, for one
** that writes its lines to an output and so never looks back. */
void begin_reading(const script_run &s, script_reading *r, bool ring = false)
{
    r->progress.ring = ring ? reading_ring : 0;
    try {
        r->reader = std::thread([&s, r] { read_lines_quickly(s.text, s.size, &r->quick, &r->progress); });
    } catch (const std::system_error &) {
        /* No thread to be had: the reading is done with the lines. */
        r->progress.ring = 0;
    }
}

/* Wait for a reading's thread, if it has one, to end. */
void end_reading(script_reading *r)
{
    if (!r->reader.joinable())
        return;
    /* A reading in a ring that waits for room gets it: the application is
    ** done with every line (it has ended, or given up part way). */
    lines_ready(&r->progress, SIZE_MAX, 0, nullptr);
    r->reader.join();
}

script_reading::~script_reading() { end_reading(this); }

/*
** Apply one loaded script, whose reading has begun, to the streamed new
** image when `stream` is used, else to `image` in place: the lines as the
** quick reading hands them over; then, for a script that it does not take,
** the reference walks' lines, and for one whose lines go back or overlap,
** the general steps, placed and reported whole before any line is written,
** so that each mismatch shows the image as it was.  Those go to `image`:
** the stream is dropped and the image made writable first (std::bad_alloc
** when there is no memory for it).  Leaves in s->read the lines that the
** report needs (none after a ring's reading that applied) and returns the
** script's tally, its diagnostics printed, and adds the bytes changed to
** *changed.
*/
tally apply_script(script_run *s, script_reading *r, const options &o, file_bytes *image, streamed_image *stream,
                   std::uint64_t *changed)
{
    script_outcome outcome{};
    in_order result = in_order::not_read;
    image_output *output = stream->used ? &stream->output : nullptr;
    char *in_place = stream->used ? nullptr : image->data;
    if (r->reader.joinable()) {
        result = apply_in_order({r->quick, s->text, o.base, in_place, image->size, o.restore, &r->progress, output},
                                &outcome);
        end_reading(r);
    } else if (read_lines_quickly(s->text, s->size, &r->quick)) {
        result = apply_in_order({r->quick, s->text, o.base, in_place, image->size, o.restore, nullptr, output}, &outcome);
    }
    if (result != in_order::applied && stream->used) {
        drop_streamed(stream);
        if (!make_writable(image))
            throw std::bad_alloc();
        in_place = image->data;
    }
    if (result == in_order::not_read) {
        s->read = read_lines_by_steps(std::string(s->text, s->size));
        result = apply_in_order({s->read, s->text, o.base, in_place, image->size, o.restore, nullptr, nullptr}, &outcome);
    } else if (r->progress.ring != 0) {
        /* A reading in a ring keeps no line: the script is read again, whole,
        ** for the general steps. */
        if (result != in_order::applied && !read_lines_quickly(s->text, s->size, &s->read))
            s->read = read_lines_by_steps(std::string(s->text, s->size));
        if (result == in_order::applied) {
            s->read = std::move(r->quick);
            s->read.lines.clear();
        }
    } else {
        s->read = std::move(r->quick);
    }
    if (result == in_order::applied) {
        *changed += outcome.changed;
        return report_lines(*s, o, outcome, image->size, image->data);
    }
    script_places placed = place_lines(s->read, s->text, o.base, image->size, o.restore, false);
    verify_lines(s->read, s->text, placed, o.base, image->data, o.restore);
    tally t = report_lines(*s, o, outcome_of(s->read, placed), image->size, image->data);
    *changed += apply_lines(s->read, s->text, placed, o.base, image->data, o.restore);
    return t;
}

int run_export(const options &o)
{
    const char *name = o.operands[0].c_str();
    file_bytes file{};
    script_run s{};
    std::string why;
    if (!load_script(name, &file, &s, &why)) {
        say(why);
        return 2;
    }
    s.read = read_patch_lines(s.text, s.size);
    script_places placed = place_lines(s.read, s.text, o.base, std::uint64_t{1} << 32, o.restore, true);
    for (line_place &p : placed.places)
        if (p.verdict != line_verdict::invalid)
            p.verdict = line_verdict::done_now;
    tally t = report_lines(s, o, outcome_of(s.read, placed), std::uint64_t{1} << 32, nullptr);
    std::vector<byte_run> runs = join_runs(s.read, s.text, placed.places, o.base, o.restore);
    std::uint64_t bytes = 0;
    for (const byte_run &run : runs)
        bytes += run.bytes.size();
    std::fprintf(stderr, "%s: exported %" PRIu64 ", invalid %" PRIu64 ", bytes %" PRIu64 "\n", name, t.done_now,
                 t.invalid, bytes);
    bool lost = lost_while_mapped(file);
    release_file(&file);
    if (lost) {
        say(std::string(name) + " was cut short while it was being read: nothing written");
        return 2;
    }
    if (t.invalid != 0) {
        say(plural(t.invalid, "line") + " failed: nothing written");
        return 1;
    }
    if (o.dry_run) {
        say("dry run: nothing written");
        return 0;
    }
    std::string records = o.format == export_format::ihex ? intel_hex_records(runs) : motorola_records(runs);
    if (!save_output(o.output, records.data(), records.size()))
        return 2;
    say("wrote " + o.output);
    return 0;
}

int run_patch(const options &o)
{
    /* The first script is loaded and its reading begun before the image is
    ** read, so that the two go side by side; its failure to load is told
    ** after the image's. */
    file_bytes first_file{};
    script_run first{};
    std::string first_why;
    script_reading first_reading;
    bool first_loaded = load_script(o.operands[1].c_str(), &first_file, &first, &first_why);
    const std::string &output = o.output.empty() ? o.operands[0] : o.output;
    streamed_image stream{};
    if (o.operands.size() == 2 && first_loaded)
        begin_streamed(output, o, &stream);
    if (first_loaded)
        begin_reading(first, &first_reading, stream.used);

    const char *image_name = o.operands[0].c_str();
    file_bytes image{};
    std::string why;
    if (!load_image(image_name, &image, &why)) {
        say(why);
        end_reading(&first_reading);
        release_file(&first_file);
        return 2;
    }
    if (stream.open)
        reserve_parts(&stream.save, image.size);
    if (stream.used)
        begin_output(&stream.output, image.data, image.size, stream.open ? &stream.save : nullptr, !o.force);
    if (!stream.used && !make_writable(&image)) {
        end_reading(&first_reading);
        release_file(&first_file);
        release_file(&image);
        say("out of memory");
        return 2;
    }
    std::uint64_t failed = 0;
    std::uint64_t changed = 0;
    std::string lost; /* why the bytes of a file cannot be trusted */
    int status = 0;
    for (std::size_t k = 1; k < o.operands.size(); ++k) {
        const char *name = o.operands[k].c_str();
        file_bytes file{};
        script_run s{};
        script_reading later;
        script_reading *reading = &later;
        bool loaded = k == 1 ? first_loaded : load_script(name, &file, &s, &why);
        if (k == 1) {
            file = first_file;
            s = first;
            why = first_why;
            reading = &first_reading;
        } else if (loaded) {
            begin_reading(s, &later);
        }
        if (!loaded) {
            say(why);
            release_file(&image);
            return 2;
        }
        std::uint64_t script_changed = 0;
        tally t = apply_script(&s, reading, o, &image, &stream, &script_changed);
        const char *done = o.restore ? "undone" : "applied";
        std::fprintf(stderr,
                     "%s: %s %" PRIu64 ", already %s %" PRIu64 ", mismatched %" PRIu64 ", invalid %" PRIu64
                     ", bytes changed %" PRIu64 "\n",
                     name, done, t.done_now, done, t.already_done, t.mismatched, t.invalid, script_changed);
        failed += t.mismatched + t.invalid;
        changed += script_changed;
        if (lost_while_mapped(file) && lost.empty())
            lost = std::string(name) + " was cut short while it was being read";
        release_file(&file);
    }

    std::string skipping = failed != 0 ? ", skipping " + plural(failed, "line") : "";
    if (lost.empty() && lost_while_mapped(image))
        lost = std::string(image_name) + " was cut short while it was being patched";
    if (!lost.empty()) {
        say(lost + ": nothing written");
        status = 2;
    } else if (failed != 0 && !o.force) {
        say(plural(failed, "line") + " failed: nothing written");
        status = 1;
    } else if (o.dry_run) {
        say("dry run: nothing written" + (failed != 0 ? " (" + plural(failed, "line") + " would be skipped)" : ""));
    } else if (changed == 0 && o.output.empty()) {
        say(output + " unchanged" + skipping);
    } else if (!same_file_still(image_name, image.identity)) {
        say(std::string(image_name) + " changed while it was being patched: nothing written");
        status = 2;
    } else if (stream.used ? !save_streamed(output, &stream) : !save_output(output, image.data, image.size)) {
        status = 2;
    } else {
        say("wrote " + output + skipping);
    }
    release_file(&image);
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    /* A report to a closed pipe fails instead of ending the run before the
    ** image is written. */
#if defined(SIGPIPE)
    std::signal(SIGPIPE, SIG_IGN);
#endif
    binary_standard_streams();
    static char error_buffer[65536];
    std::setvbuf(stderr, error_buffer, _IOFBF, sizeof error_buffer);
    options o;
    std::string error;
    int status = 0;
    if (!parse_options(argc, argv, &o, &error)) {
        say(error);
        std::fprintf(stderr, "Try '%s --help' for more.\n", program);
        status = 2;
    } else if (o.help) {
        std::fputs(usage, stdout);
    } else if (o.version) {
        std::printf("%s %s\n", program, DRAVIK_VERSION);
    } else {
        try {
            status = o.format != export_format::none ? run_export(o) : run_patch(o);
        } catch (const std::bad_alloc &) {
            say("out of memory");
            status = 2;
        }
    }
    std::fflush(stderr);
    if (std::fflush(stdout) != 0 && status == 0)
        status = 2;
    return status;
}
