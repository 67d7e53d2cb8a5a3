/*
** The patch script generator: a small fixed pseudo-random sequence
** (splitmix64, so that no library's distributions change the bytes) drives
** the choice of field lengths, field bytes, comments and pragma sections.
*/
#include "script_gen.h"

#include <cstdio>
#include <cstring>

namespace bench {

// The order is relied on outside: convert_bench passes an index into this table as its benchmark
// argument, and shape_named finds only shapes listed here. The count of 9 is repeated in the
// header's declaration.
const script_shape all_shapes[9] = {
    script_shape::typical,         script_shape::one_byte_fields, script_shape::sixteen_byte_fields,
    script_shape::long_fields,     script_shape::old_equal_ff,    script_shape::lf_line_ends,
    script_shape::mostly_comments, script_shape::odd_digit_counts, script_shape::single_line,
};

const char *shape_name(script_shape shape)
{
    switch (shape) {
    case script_shape::typical:
        return "typical";
    case script_shape::one_byte_fields:
        return "1-byte";
    case script_shape::sixteen_byte_fields:
        return "16-byte";
    case script_shape::long_fields:
        return "64-byte";
    case script_shape::old_equal_ff:
        return "old-equal-ff";
    case script_shape::lf_line_ends:
        return "lf-ends";
    case script_shape::mostly_comments:
        return "comments";
    case script_shape::odd_digit_counts:
        return "odd-digits";
    case script_shape::single_line:
        return "one-line";
    }
    // Reached only by a value that is no enumerator.
    return "";
}

// Compares against shape_name's own strings, so each spelling is kept in one place. The match is
// exact, case included, and *shape is left as it was when nothing matches.
bool shape_named(const char *name, script_shape *shape)
{
    for (script_shape s : all_shapes) {
        if (std::strcmp(name, shape_name(s)) == 0) {
            *shape = s;
            return true;
        }
    }
    return false;
}

namespace {

// The seed is the starting state, and every choice draws from this one sequence. Adding, removing
// or reordering a draw therefore changes all the bytes that follow it.
struct random_bits {
    std::uint64_t state;

    std::uint64_t next()
    {
        // Only the sum is kept as state, wrapping modulo 2^64; the mixing below works on the copy.
        std::uint64_t z = state += 0x9E3779B97F4A7C15U;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9U;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBU;
        return z ^ (z >> 31);
    }
    /* A number from 0 to n - 1. */
    unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }
};

const char digits[] = "0123456789ABCDEF";

// add_comment picks with below(16), so the table must keep 16 entries, and none may hold a colon.
const char *const comment_words[] = {
    "backlight", "timeout", "ring", "volume", "menu", "service", "flag", "word",
    "table", "entry", "little-endian", "firmware", "handset", "default", "limit", "tone",
};

/* How the lines of one shape are made. */
struct line_form {
    unsigned field_bytes;   /* every field this long; 0: 1 to 16 bytes at random */
    bool odd_digits;        /* one digit less in every field */
    const char *line_end;
};

// Shapes that fall to the default differ from the typical script, if at all, in make_patch_script
// and not in the form of their lines.
line_form form_of(script_shape shape)
{
    switch (shape) {
    case script_shape::one_byte_fields:
        return {1, false, "\r\n"};
    case script_shape::sixteen_byte_fields:
        return {16, false, "\r\n"};
    case script_shape::long_fields:
        return {64, false, "\r\n"};
    case script_shape::lf_line_ends:
        return {0, false, "\n"};
    case script_shape::odd_digit_counts:
        return {0, true, "\r\n"};
    default:
        return {0, false, "\r\n"};
    }
}

// Writes two digits a byte, high half first, so 0x3C becomes "3C". With odd set the last digit is
// dropped: 3 bytes give 5 digits. That needs a length of at least 1, or the character before the
// field would go instead.
void add_field(std::string &line, random_bits &bits, unsigned length, bool odd)
{
    for (unsigned i = 0; i < length; ++i) {
        unsigned byte = bits.below(256);
        line += digits[byte >> 4];
        line += digits[byte & 15];
    }
    if (odd)
        line.pop_back();
}

/* A comment line, or now and then a block comment on one line, of a few
** words and no colon. */
void add_comment(std::string &line, random_bits &bits, const line_form &form)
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
    line += form.line_end;
}

void add_patch_line(std::string &line, random_bits &bits, std::uint32_t &address, bool one_field,
                    const line_form &form)
{
    // Drawn even when the form fixes the length, so the fixed-length shapes use up this number
    // too.
    unsigned length = 1 + bits.below(16);
    if (form.field_bytes != 0)
        length = form.field_bytes;
    char location[16];
    std::snprintf(location, sizeof location, "%08X: ", static_cast<unsigned>(address));
    line += location;
    if (!one_field) {
        add_field(line, bits, length, form.odd_digits);
        line += ' ';
    }
    add_field(line, bits, length, form.odd_digits);
    line += form.line_end;
    // The gap of 0 to 63 bytes starts after the full field length, even when a digit was dropped:
    // 4 bytes at 00100000 and a gap of 10 put the next line at 0010000E.
    address += length + bits.below(64);
}

/* One patch line whose two fields of equal length fill `size` bytes. */
std::string make_single_line(std::size_t size, random_bits &bits)
{
    const std::string location = "00100000: ";
    // The location, the blank between the fields and the CR LF: 10 + 1 + 2 = 13 characters.
    const std::size_t around = location.size() + 1 + 2;
    std::string script;
    if (size < around + 4)
        return script;
    // A byte costs two digits in each of two fields. For a size of 100, (100 - 13) / 4 gives 21
    // bytes and a line of 97 characters; up to 3 stay unused.
    const std::size_t field_bytes = (size - around) / 4;
    script.reserve(size);
    script += location;
    add_field(script, bits, static_cast<unsigned>(field_bytes), false);
    script += ' ';
    add_field(script, bits, static_cast<unsigned>(field_bytes), false);
    script += "\r\n";
    return script;
}

} // namespace

std::string make_patch_script(std::size_t size, std::uint64_t seed, script_shape shape)
{
    random_bits bits{seed};
    if (shape == script_shape::single_line)
        return make_single_line(size, bits);
    const line_form form = form_of(shape);
    const bool ff = shape == script_shape::old_equal_ff;
    std::string script;
    script.reserve(size);
    std::string line;
    std::uint32_t address = 0x00100000;
    unsigned pragma_lines_left = 0;
    bool header = true;
    unsigned header_lines = 0;

    for (;;) {
        // One pass builds a unit that may span several lines, such as a patch line with its
        // comments, and it is added whole or not at all.
        line.clear();
        if (header) {
            if (header_lines++ == 0) {
                line += ff ? "#pragma enable old_equal_ff" : "#pragma enable warn_no_old";
                line += form.line_end;
            }
            add_comment(line, bits, form);
            // The count was already raised above, so the header ends after its fourth comment.
            header = header_lines < 4;
        } else if (pragma_lines_left > 0) {
            add_patch_line(line, bits, address, true, form);
            if (--pragma_lines_left == 0) {
                line += "#pragma enable warn_no_old";
                line += form.line_end;
            }
        } else {
            add_patch_line(line, bits, address, ff, form);
            unsigned roll = bits.below(1000);
            if (shape == script_shape::mostly_comments) {
                // 0 to 8 comments, on average 4 for each patch line.
                for (unsigned n = bits.below(9); n > 0; --n)
                    add_comment(line, bits, form);
            } else if (roll < 40) {
                add_comment(line, bits, form);
            } else if (roll < 41 && !ff) {
                // Only a roll of exactly 40 gets here, one in 1000. The old_equal_ff shape is left
                // out, as its lines have one field already.
                line += "#pragma disable warn_no_old";
                line += form.line_end;
                pragma_lines_left = 8 + bits.below(56);
            }
        }
        // A unit that fills the size exactly is still taken. When even the first does not fit, the
        // script is empty.
        if (script.size() + line.size() > size)
            break;
        script += line;
    }
    return script;
}

} // namespace bench
