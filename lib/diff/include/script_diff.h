/*
** The script maker: the patch script that turns one image into another,
** made from the two images' bytes.
**
** The script is one patch line per run of changed bytes, split into lines
** of at most `width` bytes, in ascending order of location; each line is
** the location (base + offset, upper-case hexadecimal, eight digits or as
** many more as the address needs), a colon, one blank, the old field, one
** blank, the new field and CR LF.  Two runs that at most `join` unchanged
** bytes part become one, the unchanged bytes written in both fields.
**
** The header is one comment line, the script's first, where the scan
** looks for a ';' at a line start.  A comment line that holds a colon may
** be decoded as a patch line, and image names may hold one, so the names
** are written with every colon, every byte outside printable ASCII and
** every '<' as <XX>, its value in hexadecimal (a '<' so that <XX> reads
** back one way): the header holds no colon, CR or LF.
**
** A NEW longer than OLD has bytes with no old bytes to check; with an
** erased value they are taken as that value (the flash past OLD's end is
** erased).  Where it is FF, the lines past OLD's end carry their new field
** alone under "#pragma enable old_equal_ff", which must stand at a line
** start, that is directly after a patch line: it follows the last line
** that has its old field, and when no line lies within OLD the first line
** past its end is written with its FF old field so that one does.  For any
** other value the lines past OLD's end carry an old field of that value.
** A run that crosses OLD's end is split there.
*/
#ifndef DRAVIK_SCRIPT_DIFF_H
#define DRAVIK_SCRIPT_DIFF_H

#include <cstddef>
#include <cstdint>
#include <string>

/* How a script is made. */
struct diff_options {
    std::uint64_t base = 0;  /* the location of the images' first byte */
    std::size_t width = 16;  /* most bytes on one line (at least 1) */
    std::size_t join = 0;    /* runs parted by at most this many unchanged bytes are one */
    bool header = true;      /* write the header comment */
    int erased = -1;         /* the value of OLD's missing bytes, or -1: NEW may not be longer */
};

/* What a made script holds. */
struct diff_summary {
    std::uint64_t lines = 0;   /* patch lines */
    std::uint64_t changed = 0; /* bytes that differ */
    std::uint64_t written = 0; /* bytes in the lines' fields (the changed ones and the joined gaps) */
};

/* One image as the maker sees it: its name (as the header shows it), its
** bytes and their count (`bytes` may be null when `size` is 0). */
struct diff_image {
    std::string name;
    const unsigned char *bytes;
    std::uint64_t size;
};

/* Whether a pair of images may be made into a script, and if not why. */
enum class diff_refusal {
    none,
    shorter,      /* NEW is shorter than OLD: a script cannot shorten an image */
    longer,       /* NEW is longer than OLD and no erased value is given */
    past_the_top, /* base + NEW's size - 1 does not fit in 64 bits */
};

diff_refusal refusal(std::uint64_t old_size, std::uint64_t new_size, const diff_options &options);

/* Where the script's text goes, part by part in order: `write(context,
** bytes, count)`.  A part is at most diff_part bytes. */
typedef void (*diff_sink)(void *context, const char *bytes, std::size_t count);
constexpr std::size_t diff_part = std::size_t{1} << 16;

/*
** Make the script that turns `old_image` into `new_image`, as described
** above, and hand its text to `write`; returns what it holds.  The pair
** must not be refused (refusal() gives none).  Reads [bytes, bytes +
** size) of each image and nothing else; keeps at most diff_part bytes of
** text at a time.
*/
diff_summary make_script(const diff_image &old_image, const diff_image &new_image, const diff_options &options,
                         diff_sink write, void *context);

/* The header's form of an image name, as described above. */
std::string header_name(const std::string &name);

#endif
