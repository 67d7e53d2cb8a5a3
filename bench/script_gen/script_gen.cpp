/*
** The patch script generator: a small fixed pseudo-random sequence
** (splitmix64, so that no library's distributions change the bytes) drives
** the choice of field lengths, field bytes, comments and pragma sections.
*/
#include "script_gen.h"

#include <cstdio>

namespace bench {

namespace {

struct random_bits {
    std::uint64_t state;

    std::uint64_t next()
    {
        std::uint64_t z = state += 0x9E3779B97F4A7C15U;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9U;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBU;
        return z ^ (z >> 31);
    }
    /* A number from 0 to n - 1. */
    unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }
};

const char digits[] = "0123456789ABCDEF";

const char *const comment_words[] = {
    "backlight", "timeout", "ring", "volume", "menu", "service", "flag", "word",
    "table", "entry", "little-endian", "firmware", "handset", "default", "limit", "tone",
};

void add_field(std::string &line, random_bits &bits, unsigned length)
{
    for (unsigned i = 0; i < length; ++i) {
        unsigned byte = bits.below(256);
        line += digits[byte >> 4];
        line += digits[byte & 15];
    }
}

/* A comment line, or now and then a block comment on one line, of a few
** words and no colon. */
void add_comment(std::string &line, random_bits &bits)
{
    bool block = bits.below(4) == 0;
    line += block ? "/* " : "; ";
    unsigned words = 2 + bits.below(9);
    for (unsigned i = 0; i < words; ++i) {
        if (i != 0)
            line += ' ';
        line += comment_words[bits.below(16)];
    }
    if (block)
        line += " */";
    line += "\r\n";
}

void add_patch_line(std::string &line, random_bits &bits, std::uint32_t &address, bool one_field)
{
    unsigned length = 1 + bits.below(16);
    char location[16];
    std::snprintf(location, sizeof location, "%08X: ", static_cast<unsigned>(address));
    line += location;
    if (!one_field) {
        add_field(line, bits, length);
        line += ' ';
    }
    add_field(line, bits, length);
    line += "\r\n";
    address += length + bits.below(64);
}

} // namespace

std::string make_patch_script(std::size_t size, std::uint64_t seed)
{
    random_bits bits{seed};
    std::string script;
    script.reserve(size);
    std::string line;
    std::uint32_t address = 0x00100000;
    unsigned pragma_lines_left = 0;
    bool header = true;
    unsigned header_lines = 0;

    for (;;) {
        line.clear();
        if (header) {
            if (header_lines++ == 0)
                line += "#pragma enable warn_no_old\r\n";
            add_comment(line, bits);
            header = header_lines < 4;
        } else if (pragma_lines_left > 0) {
            add_patch_line(line, bits, address, true);
            if (--pragma_lines_left == 0)
                line += "#pragma enable warn_no_old\r\n";
        } else {
            add_patch_line(line, bits, address, false);
            unsigned roll = bits.below(1000);
            if (roll < 40) {
                add_comment(line, bits);
            } else if (roll < 41) {
                line += "#pragma disable warn_no_old\r\n";
                pragma_lines_left = 8 + bits.below(56);
            }
        }
        if (script.size() + line.size() > size)
            break;
        script += line;
    }
    return script;
}

} // namespace bench
