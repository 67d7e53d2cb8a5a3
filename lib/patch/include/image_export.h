/*
** A script's bytes at their addresses, in the two text formats that
** device programmers load: Intel HEX and Motorola S-records.
**
** Lines whose ranges touch or overlap (overlapping lines agree, or the
** export is refused before it gets here) join into one run of bytes, and
** each run is written as data records of up to 16 bytes that end on
** multiples of 16, so that no record crosses a 64 KiB boundary.  Records
** are upper-case hexadecimal, one a line, each ended by an LF.
**
** Intel HEX: data records (type 00) with 16-bit addresses, an extended
** linear address record (type 04) before the first record of every 64 KiB
** segment but the first one, at 0 (only images past 64 KiB have any), and
** the end-of-file record.  Each record's checksum is the two's complement
** of the sum of its bytes.
**
** Motorola S-records: an S0 header with no data, data records with 16,
** 24 or 32-bit addresses (S1, S2 or S3, as the highest address needs), a
** count record (S5, or S6 past 65535 records; none past 16777215), and
** the termination record that goes with the data records (S9, S8 or S7)
** with the start address 0.  Each record's checksum is the ones'
** complement of the low byte of the sum of its count, address and data.
**
** The text is made as the lines come, in the order of their addresses,
** and given away a few megabytes at a time, so that an export never holds
** its runs nor its whole text: a script whose lines stand in that order
** already (nearly every one) is read twice, once to be checked and
** counted and once to be written, keeping only a ring of lines.  One whose
** lines go back keeps 12 bytes a valid line, sorted: where the line's
** bytes are in its text, and their offset and count.  Only a script that
** the quick reading declines, or one with lines that overlap with other
** bytes (which is refused), is read whole and its lines placed.
*/
#ifndef DRAVIK_IMAGE_EXPORT_H
#define DRAVIK_IMAGE_EXPORT_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "file_save.h"
#include "patch_files.h"
#include "patch_read.h"
#include "patch_report.h"
#include "patch_verify.h"

/* Where the text of an export goes, part by part, in order. */
typedef void (*export_sink)(void *context, const char *text, std::size_t count);

/*
** The records of an export as its lines come, in ascending address order.
** A writer that is only `counting` makes no text: it counts what the text
** would hold.  The run being joined ends at `run_end`; its bytes from
** `record_at` on (fewer than 16, up to the next multiple of 16) wait in
** `record` for the record that they begin.
*/
struct export_writer {
    bool counting;
    bool intel;
    unsigned address_bytes; /* S-records: 2, 3 or 4 */
    export_sink sink;
    void *context;
    std::string text; /* not yet given to the sink */

    bool any; /* a run has begun */
    std::uint64_t run_end;
    std::uint64_t record_at;
    std::size_t pending;
    char record[16];
    std::uint32_t segment; /* Intel HEX: the upper 16 bits of the records so far */

    std::uint64_t bytes;    /* the runs' bytes so far */
    std::uint64_t highest;  /* the highest address of a run so far */
    std::uint64_t records;  /* data records */
    std::uint64_t segments; /* extended linear address records */
};

/* A writer that counts: the bytes, the highest address and the records
** of an export, which writing_export and export_size need. */
export_writer counting_export();

/* A writer that makes the text of `intel` (else S-records) records for
** an export whose highest address is `highest` (0 for one with no byte),
** given to `sink`; its first records are made at once. */
export_writer writing_export(bool intel, std::uint64_t highest, export_sink sink, void *context);

/* Add the `count` bytes at `offset` (less the base), at or past the
** offset of the bytes added before; bytes that overlap those agree with
** them.  A counting writer does not read `bytes`. */
void export_bytes(export_writer *w, std::uint64_t offset, const char *bytes, std::size_t count);

/* End the export: its last records, and the rest of its text given. */
void end_export(export_writer *w);

/* The length of the `intel` (else S-record) text of the export that the
** ended counting writer `w` counted. */
std::uint64_t export_size(const export_writer &w, bool intel);

/* A valid line of a script whose lines go back, for the sort and the
** writing of its export: its offset (less the base), where its exported
** bytes' digit pairs are in the script's text, and their count, whose top
** bit is set when the bytes are FF (old bytes under the no-old-column
** flag).  `from` grows with the lines' order in the script. */
struct indexed_line {
    std::uint32_t offset;
    std::uint32_t from;
    std::uint32_t size;
};

/* How an export's lines are gone through again to be written: read again
** (streamed), in the order of `index`, or, when the script went through
** place_lines and s->read holds every line, in `order` among `places`. */
enum class export_way { streamed, indexed, placed };

/* What the lines of a script come to in an export: the lines that are
** not exported (invalid), in script order, and the count of those that
** are, as report_lines takes them; what a counting writer counted of the
** exported lines; and the way to write them. */
struct export_plan {
    script_outcome outcome;
    export_writer counted;
    export_way way;
    std::deque<indexed_line> index;
    std::vector<line_place> places;
    std::vector<std::uint32_t> order;
};

/* The export, placed with `base`, of the bytes that `restore` chooses of
** the lines of `s`, which is loaded and not yet read. */
export_plan plan_export(script_run *s, std::uint64_t base, bool restore);

/* Give `w` the exported lines of `plan`, in address order; false when the
** script read differently this time (it was changed meanwhile). */
bool write_export(const script_run &s, const export_plan &plan, std::uint64_t base, bool restore, export_writer *w);

/*
** Save the `intel` (else S-record) export of `plan`, whose lines were
** all valid, as `name`, all or nothing with `options`, and return the
** outcome; the text is written part by part into the new file as it is
** made, and, for an output written directly, made whole first.  The
** script is read again for its bytes: when `script` is cut short or reads
** differently meanwhile, nothing is written and *lost is set.
*/
save_outcome save_export(const char *name, const save_options &options, const script_run &s,
                         const file_bytes &script, const export_plan &plan, std::uint64_t base, bool restore,
                         bool intel, bool *lost);

#endif
