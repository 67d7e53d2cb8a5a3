/*
** The web page's C interface over the libraries, for the page's worker.
**
** The worker writes the files that the user chose into the module's file
** system in memory, calls one of these routines with their names, and
** reads back what it wrote there.  Each routine is the run of one of the
** command-line tools, made of the same library calls (the checks'
** run_checks, the patcher's run_patch and run_export, the script maker's
** run_diff), with the tool's messages kept in memory instead of written
** to a console; the conversion works on a block that the worker filled,
** as dravik converts the block it loaded.  What a routine told is read
** with web_text (its first stream) and web_messages (its second).
*/
#include <emscripten.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "check_run.h"
#include "convert.h"
#include "diagnostics.h"
#include "diff_run.h"
#include "messages.h"
#include "output_name.h"
#include "patch_read.h"
#include "patch_report.h"
#include "patch_run.h"
#include "patch_verify.h"
#include "script_scan.h"
#include "wholefile.h"

namespace {

std::string text_told;     /* a run's first stream: findings, the listing, the rows */
std::string messages_told; /* its second: the summaries and the tool's messages */
std::string name_made;

/* Two streams in memory, read into text_told and messages_told once the
** run is over. */
struct captured {
    char *text = nullptr;
    std::size_t text_size = 0;
    char *messages = nullptr;
    std::size_t messages_size = 0;
    std::FILE *out = open_memstream(&text, &text_size);
    std::FILE *err = open_memstream(&messages, &messages_size);
    ~captured()
    {
        if (out != nullptr)
            std::fclose(out);
        if (err != nullptr)
            std::fclose(err);
        text_told.assign(text != nullptr ? text : "", text_size);
        messages_told.assign(messages != nullptr ? messages : "", messages_size);
        std::free(text);
        std::free(messages);
    }
};

const char *verdict_name(line_verdict v)
{
    switch (v) {
    case line_verdict::done_now:
        return "applies";
    case line_verdict::already_done:
        return "already applied";
    case line_verdict::mismatched:
        return "mismatched";
    case line_verdict::invalid:
        return "invalid";
    }
    return "";
}

/* The base address `text` (hexadecimal, as --base takes it) into *base;
** false after telling `to` as the tool tells a bad --base. */
bool take_base(std::FILE *to, const char *program, const char *text, std::uint64_t *base)
{
    std::string value = text;
    if (parse_address(value.data(), value.data() + value.size(), base))
        return true;
    std::fprintf(to, "%s: option '--base' takes a hexadecimal address, not '%s'\n", program, printable(value).c_str());
    return false;
}

} // namespace

extern "C" {

/* What the last run wrote on its streams, and the length of each. */
EMSCRIPTEN_KEEPALIVE const char *web_text() { return text_told.c_str(); }
EMSCRIPTEN_KEEPALIVE std::size_t web_text_size() { return text_told.size(); }
EMSCRIPTEN_KEEPALIVE const char *web_messages() { return messages_told.c_str(); }
EMSCRIPTEN_KEEPALIVE std::size_t web_messages_size() { return messages_told.size(); }

/* The conversion's kernel, by the name that DRAVIK_KERNEL gives it. */
EMSCRIPTEN_KEEPALIVE const char *web_kernel() { return kernel_name(current_conversion_kernel()); }

/* Use the kernel named `name` ("portable", "sse2"); false when this build
** has none of that name. */
EMSCRIPTEN_KEEPALIVE int web_force_kernel(const char *name)
{
    for (conversion_kernel k : {conversion_kernel::portable, conversion_kernel::sse2, conversion_kernel::avx2})
        if (std::string(name) == kernel_name(k))
            return force_conversion_kernel(k) ? 1 : 0;
    return 0;
}

/* The slack that dravik's blocks carry after a script's bytes. */
EMSCRIPTEN_KEEPALIVE unsigned web_slack() { return 4; }

/* Convert the block at `block` (a script's bytes, then web_slack() zero
** bytes) in place, in restore mode when `restore`; returns the number of
** output bytes, which then stand at the front of the block. */
EMSCRIPTEN_KEEPALIVE std::size_t web_convert(char *block, int restore)
{
    return convert_patch_script(block, restore != 0 ? patch_mode::restore : patch_mode::apply);
}

/* The name that dravik saves the script `name`'s bytes under. */
EMSCRIPTEN_KEEPALIVE const char *web_output_name(const char *name)
{
    name_made = output_name(name);
    return name_made.c_str();
}

/* dravik's messages, code page 1251, with "%s" for the name: 0 the saved
** output, 1 a script too large for memory. */
EMSCRIPTEN_KEEPALIVE const char *web_dravik_message(int which)
{
    return which == 0 ? msg_file_created : msg_no_memory_for_file;
}

/* dravik-check over the script `path`: its findings as JSON Lines (or
** the annotated listing when `listing`) in web_text, the summary in
** web_messages.  Returns dravik-check's exit status. */
EMSCRIPTEN_KEEPALIVE int web_check(const char *path, int listing)
{
    captured c;
    check_request o;
    if (listing == 0)
        o.form = output_form::json;
    o.listing = listing != 0;
    o.files = {path};
    try {
        return run_checks(c.out, c.err, o, false);
    } catch (const std::bad_alloc &) {
        std::fputs("dravik-check: out of memory\n", c.err);
        return 2;
    }
}

/* dravik-patch --base BASE IMAGE SCRIPT, with -R when `restore` and
** --dry-run when `dry_run`; its messages in web_messages.  Returns its
** exit status: IMAGE is replaced only when it is 0 and not a dry run. */
EMSCRIPTEN_KEEPALIVE int web_patch(const char *image, const char *script, const char *base, int restore,
                                   int dry_run)
{
    captured c;
    patch_request o;
    if (!take_base(c.err, patch_program, base, &o.base))
        return 2;
    o.restore = restore != 0;
    o.dry_run = dry_run != 0;
    o.operands = {image, script};
    try {
        return run_patch(c.err, o, c.out);
    } catch (const std::bad_alloc &) {
        say(c.err, "out of memory");
        return 2;
    }
}

/* dravik-patch --export ihex|srec -o OUTPUT SCRIPT. */
EMSCRIPTEN_KEEPALIVE int web_export(const char *script, const char *output, int srec)
{
    captured c;
    patch_request o;
    o.format = srec != 0 ? export_format::srec : export_format::ihex;
    o.output = output;
    o.operands = {script};
    try {
        return run_export(c.err, o);
    } catch (const std::bad_alloc &) {
        say(c.err, "out of memory");
        return 2;
    }
}

/* dravik-diff --base BASE OLD NEW -o OUTPUT. */
EMSCRIPTEN_KEEPALIVE int web_diff(const char *old_image, const char *new_image, const char *output, const char *base)
{
    captured c;
    diff_request r;
    if (!take_base(c.err, diff_program, base, &r.options.base))
        return 2;
    r.old_name = old_image;
    r.new_name = new_image;
    r.output = output;
    try {
        return run_diff(c.err, c.out, r);
    } catch (const std::bad_alloc &) {
        diff_say(c.err, "out of memory");
        return 2;
    }
}

/* The dry run's table: each patch line of the script `path` placed and
** verified against the image `image`, whose first byte is at `base_text`
** (hexadecimal), as the patch places and verifies it,
** one JSON object a line in web_text ({"line":N,"address":"0x0012A4F0",
** "old":"..","new":"..","verdict":".."}).  Returns 0, or 2 when a file
** cannot be read. */
EMSCRIPTEN_KEEPALIVE int web_table(const char *image, const char *script, const char *base_text, int restore)
{
    text_told.clear();
    std::uint64_t base = 0;
    std::string value = base_text;
    if (!parse_address(value.data(), value.data() + value.size(), &base))
        return 2;
    std::size_t image_size = 0;
    std::size_t script_size = 0;
    char *image_bytes = read_whole_file(image, 0, &image_size);
    char *text = image_bytes != nullptr ? read_whole_file(script, 0, &script_size) : nullptr;
    if (text == nullptr) {
        std::free(image_bytes);
        return 2;
    }
    try {
        script_lines read = read_patch_lines(text, script_size);
        script_places placed = place_lines(read, text, base, image_size, restore != 0, false);
        verify_lines(read, text, placed, base, image_bytes, restore != 0);
        std::string row;
        for (std::size_t i = 0; i < read.lines.size(); ++i) {
            const patch_line &line = read.lines[i];
            const line_place &place = placed.places[i];
            std::string old_bytes(line.old_size, '\0');
            std::string new_bytes(line.new_size, '\0');
            line_bytes(read, text, line, true, &old_bytes[0]);
            line_bytes(read, text, line, false, &new_bytes[0]);
            text_told += "{\"line\":" + std::to_string(line.number) + ",\"address\":" +
                         json_string(line.located ? address_text(line.address) : "") + ",\"old\":" + json_string(hex_text(old_bytes)) +
                         ",\"new\":" + json_string(hex_text(new_bytes)) + ",\"verdict\":\"" +
                         verdict_name(place.verdict) + "\"}\n";
        }
    } catch (const std::bad_alloc &) {
        std::free(image_bytes);
        std::free(text);
        return 2;
    }
    std::free(image_bytes);
    std::free(text);
    return 0;
}

} // extern "C"
