/*
** A patch script read for placing its bytes: each patch line with its
** location and the bytes that dravik gives for it in both modes, the new
** bytes (apply) and the old ones (restore, FF under the no-old-column
** flag).
**
** The bytes are exactly dravik's, line by line: the script is read through
** the reference scanner (script_scan.h), once per mode, and the patch
** steps of the two walks are paired by where they start and where their
** colon search ended.  The walks can part: an odd digit count makes one of
** them read on from another character, so a step may be found in one walk
** only; such a line is kept and marked, and the tools refuse it, since the
** script then reads differently in the two modes.
**
** A plain script (the common form: CR LF line ends, fields of whole digit
** pairs, a blank after the old field, block comments closed on their own
** line, no zero byte) is read by a quick line-by-line pass instead, which
** gives the same lines for it and declines every other script, which then
** goes through the scanner.  The tests and a fuzz target hold the two
** readings equal.
**
** A line's location is the text before its colon on the colon's own line
** (a line ends at an LF, a CR LF or a CR, as an editor shows it), whatever
** part of it the colon search passed over: the line that a search after a
** comment reaches, the rest of a line after a closing star and slash, or
** the whole line after a lone CR took its first character.
*/
#ifndef DRAVIK_PATCH_READ_H
#define DRAVIK_PATCH_READ_H

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "script_scan.h"

/* Which walks found a line: both, or only one (the script reads
** differently in the two modes there). */
enum class line_walks : std::uint8_t { both, apply_only, restore_only };

/*
** One patch line.  Offsets count from the script's first byte: the
** location's text is [location, colon), the colon being the ':' (or the
** zero byte) that ended the search.  It has new_size new bytes and
** old_size old ones (a walk that did not find the line gave it none);
** new_from and old_from say where they are, as line_bytes reads them.
** `location` is also the first byte of the colon's line, whose number
** (from 1) is `number`.  The location read as an address is `address`,
** when it is one (`located`: parse_address of [location, colon)).
*/
struct patch_line {
    std::uint64_t address;
    std::uint32_t location;
    std::uint32_t colon;
    std::uint32_t number;
    std::uint32_t new_from;
    std::uint32_t new_size;
    std::uint32_t old_from;
    std::uint32_t old_size;
    bool old_ff; /* the no-old-column flag was on: its old bytes are FF */
    bool located;
    line_walks walks;
};

/* The patch lines of a script, in script order.  Steps that yield no byte
** in either walk (a colon search that ran to the end of the text, a
** location with no field) are left out: they place nothing.  The bytes are
** those of the walks, new_bytes[new_from, new_from + new_size) and
** old_bytes[old_from, ...); or, for a script read by the quick pass
** (`in_text`), the digit pairs of the text from offset new_from and
** old_from on, which line_bytes decodes as they are needed, and FF for old
** bytes under the flag. */
struct script_lines {
    std::vector<patch_line> lines;
    bool in_text;
    std::size_t text_size; /* in_text: the length of the text, which its pairs lie in */
    std::string new_bytes;
    std::string old_bytes;
};

/* Read the script `text` of `size` bytes (at most 2 GiB - 1) as described
** above.  Reads only [text, text + size). */
script_lines read_patch_lines(const char *text, std::size_t size);

/* Write the new bytes of `line` (its old ones when `old`) to `out`, which
** has room for them; `text` is the script that `read` was read from.
** Inline: the patch decodes every line's bytes this way, twice. */
inline void line_bytes(const script_lines &read, const char *text, const patch_line &line, bool old, char *out)
{
    std::uint32_t count = old ? line.old_size : line.new_size;
    std::uint32_t from = old ? line.old_from : line.new_from;
    if (!read.in_text) {
        if (count != 0)
            std::memcpy(out, (old ? read.old_bytes : read.new_bytes).data() + from, count);
    } else if (old && line.old_ff) {
        std::memset(out, 0xFF, count);
    } else {
        const auto *pairs = reinterpret_cast<const unsigned char *>(text) + from;
        decode_pairs(pairs, count, reinterpret_cast<unsigned char *>(out));
    }
}

/*
** How far a quick reading that runs beside its consumer (in another
** thread) has got: the consumer may read lines[0, ready), which the
** reading never moves (it makes room for every line it can find before
** the first).  `finished` once the reading has ended, `taken` then when
** the quick pass took the script; a consumer of one that was not taken
** must put back what it did with the lines it saw.
**
** With a `ring` (a power of two, set before the reading begins), the
** reading keeps only that many lines, line i at lines[i % ring], and
** writes line i only once the consumer has said that it is done with line
** i - ring (`done`): the lines of a large script then never need fresh
** memory.  When the reading ends, the ring holds only its last lines, in
** their slots: a consumer that needs every line reads the script again.
*/
struct reading_progress {
    std::mutex lock;
    std::condition_variable moved;
    const patch_line *lines = nullptr;
    std::size_t ready = 0;
    bool finished = false;
    bool taken = false;
    std::size_t ring = 0;
    std::size_t done = 0;
};

/* A ring of this many lines is some two megabytes. */
constexpr std::size_t reading_ring = std::size_t{1} << 16;

/* Say that the lines before `done` are done with, and wait until at least
** `want` lines are ready or the reading has finished; returns the number
** ready, with *lines (unless `lines` is null) set to where they are. */
std::size_t lines_ready(reading_progress *progress, std::size_t done, std::size_t want, const patch_line **lines);

/* The two readings behind read_patch_lines: by the reference scanner's
** walks, for any script; and the quick pass, which returns false, leaving
** *lines in any state, for a script that is not plain, telling `progress`
** (when not null) as it goes.  They give the same lines with the same
** bytes, though not kept in the same place. */
script_lines read_lines_by_steps(const std::string &script);
bool read_lines_quickly(const char *text, std::size_t size, script_lines *lines,
                        reading_progress *progress = nullptr);


#endif
