/*
** The scripts of a patch run and their readings beside the application
** (patch_reading.h).
*/
#include "patch_reading.h"

#include <cstdint>
#include <system_error>

bool load_script(const char *name, file_bytes *file, script_run *s, std::string *why)
{
    if (!load_script_text(name, file, why))
        return false;
    s->name = name;
    s->text = file->data;
    s->size = file->size;
    return true;
}

void begin_reading(const script_run &s, script_reading *r, bool ring)
{
    r->progress.ring = ring ? reading_ring : 0;
    try {
        r->reader = std::thread([&s, r] { read_lines_quickly(s.text, s.size, &r->quick, &r->progress); });
    } catch (const std::system_error &) {
        /* No thread to be had: the reading is done with the lines. */
        r->progress.ring = 0;
    }
}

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
