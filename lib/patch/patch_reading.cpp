/*
** The scripts of a patch run and their readings beside the application
** (patch_reading.h).
*/
#include "patch_reading.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "file_read.h"
#include "platform.h"

namespace {

/* Read the script on standard input to its end into *file, as a pipe is
** read (a directory refused as reading it would be); false with *why set. */
bool read_standard_input(file_bytes *file, std::string *why)
{
    *file = file_bytes{};
    file_facts facts;
    int error = !describe_open_file(0, &facts) ? errno : facts.directory ? EISDIR : 0;
    if (error == 0)
        file->data = read_open_file_quietly(0, 0, &file->size, &error);
    if (error == 0)
        return true;
    *why = error == EFBIG ? std::string(stdin_name) + " is larger than 2 GiB - 1 bytes"
                          : std::string("cannot read ") + stdin_name + ": " + std::strerror(error);
    return false;
}

} // namespace

bool load_script(const char *name, file_bytes *file, script_run *s, std::string *why)
{
    bool from_stdin = std::strcmp(name, "-") == 0;
    if (from_stdin ? !read_standard_input(file, why) : !load_script_text(name, file, why))
        return false;
    s->name = from_stdin ? stdin_name : name;
    s->text = file->data;
    s->size = file->size;
    return true;
}

void begin_reading(const script_run &s, script_reading *r, bool ring)
{
    r->progress.ring = ring ? reading_ring : 0;
    /* No thread to be had: the reading is done with the lines. */
    if (!r->reader.start_beside([&s, r] { read_lines_quickly(s.text, s.size, &r->quick, &r->progress); }))
        r->progress.ring = 0;
}

void end_reading(script_reading *r)
{
    if (!r->reader.beside())
        return;
    /* A reading in a ring that waits for room gets it: the application is
    ** done with every line (it has ended, or given up part way). */
    lines_ready(&r->progress, SIZE_MAX, 0, nullptr);
    r->reader.wait();
}

/* A run that ends by an exception has its own to report; what the reading
** threw then is dropped with it. */
script_reading::~script_reading()
{
    try {
        end_reading(this);
    } catch (...) {
    }
}

void begin_lines(const script_run &s, line_source *l)
{
    begin_reading(s, &l->reading, true);
    if (reading_beside(l->reading)) {
        l->mask = l->reading.progress.ring - 1;
        return;
    }
    l->taken = read_lines_quickly(s.text, s.size, &l->reading.quick);
    l->lines = l->reading.quick.lines.data();
    l->ready = l->taken ? l->reading.quick.lines.size() : 0;
}

const patch_line *line_at(line_source *l, std::size_t i)
{
    if (i == l->ready && reading_beside(l->reading))
        l->ready = lines_ready(&l->reading.progress, i, i + 1, &l->lines);
    return i == l->ready ? nullptr : &l->lines[i & l->mask];
}

void end_lines(line_source *l)
{
    if (!reading_beside(l->reading))
        return;
    end_reading(&l->reading);
    l->taken = l->reading.progress.taken;
}
