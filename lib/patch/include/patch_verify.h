/*
** The patch lines of a script placed in an image: each line's address,
** whether it fits the image, whether it agrees with the lines it overlaps,
** and what the image holds at its range, compared with the bytes that
** stand there before the patch and after it.
**
** A line patches the image at its address less the base (the address of
** the image's first byte).  In apply mode it goes from its old bytes (FF
** under the no-old-column flag) to its new ones; in restore mode the
** other way.  A line whose range holds its bytes "after" is already done
** and left alone; one that holds its bytes "before" is done now; one that
** holds neither is a mismatch.  Lines are verified against the image as it
** stands before any line of the script is written, so lines that overlap
** and agree byte for byte on their common part (both old and new bytes)
** verify alike.  Lines that overlap and disagree, and lines that cannot
** be placed, are invalid.
*/
#ifndef DRAVIK_PATCH_VERIFY_H
#define DRAVIK_PATCH_VERIFY_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "file_save.h"
#include "patch_read.h"
#include "side_work.h"

/* Why a line is invalid. */
enum class line_fault : std::uint8_t {
    none,
    one_walk,   /* found by one walk only: the script reads differently in the two modes */
    lengths,    /* its old and new fields give different numbers of bytes */
    location,   /* its location is not a hexadecimal address */
    below_base, /* its address is below the base */
    past_top,   /* its bytes run past the last 64-bit address */
    outside,    /* its range does not fit in the image (or in 32 bits, for an export) */
    overlap,    /* it overlaps an earlier line (by address) with other bytes */
    overlapped, /* a later line overlaps it with other bytes */
};

/* What a line comes to. */
enum class line_verdict : std::uint8_t { done_now, already_done, mismatched, invalid };

/* One line's place and verdict.  `address` is valid from line_fault
** below_base on, and the line's offset in the image is its address less
** the base from outside on; `other` is the line of the first overlap
** found, for overlap and overlapped. */
struct line_place {
    std::uint64_t address;
    std::uint32_t other;
    line_verdict verdict;
    line_fault fault;
};

/* Why `line` cannot be placed in an image of `image_size` bytes whose
** first byte is at `base`, or line_fault::none with *address set (set
** from below_base on). */
line_fault line_fault_of(const patch_line &line, std::uint64_t base, std::uint64_t image_size,
                         std::uint64_t *address);

/* The places of a script's lines. */
struct script_places {
    std::vector<line_place> places;
};

/*
** Place the lines of `read` (read from `text`) with `base`, for an image
** of `image_size` bytes, and check that lines which overlap agree: on both
** their old and new bytes, or, when `exported_only`, on the bytes of the
** mode `restore` chooses alone.  Every line comes out invalid with its
** fault, or as mismatched for now, to be verified.
*/
script_places place_lines(const script_lines &read, const char *text, std::uint64_t base, std::uint64_t image_size,
                          bool restore, bool exported_only);

/* Verify every placed line against `image` (the image's bytes, as
** place_lines was told), in the mode that `restore` chooses, and set its
** verdict. */
void verify_lines(const script_lines &read, const char *text, script_places &placed, std::uint64_t base,
                  const char *image, bool restore);

/* Write the lines that are done now into `image`; returns the number of
** image bytes that changed (a byte that overlapping lines both write
** changes once). */
std::uint64_t apply_lines(const script_lines &read, const char *text, const script_places &placed,
                          std::uint64_t base, char *image, bool restore);

/* A line that is not done now (the `line`th patch line of its script),
** its place, and the line itself. */
struct line_exception {
    std::uint32_t line;
    line_place place;
    patch_line patch;
};

/* What a script came to: the lines that are not done now, in script
** order, the count of those that are, and the image bytes they changed. */
struct script_outcome {
    std::vector<line_exception> exceptions;
    std::uint64_t done_now;
    std::uint64_t changed;
};

/*
** A new image made as a one-pass application goes up the image, without
** writing into the image: `view` is the image as it stands; the bytes
** before `part_at` have been given to `save`, and `part` holds the image's
** bytes [part_at, part_end), with the lines written there so far.  Once
** `writing` is false (a part could not be written, or, when
** `all_or_nothing`, a line failed), nothing more is written.
**
** The parts of a large image are flushed to the disk on the way, by a
** thread of its own (`flusher`, when one can be had) each time another
** flush_every bytes have been given to the save, so that the disk takes
** them while the lines are verified and the flush at the end has little
** left.  `lock` guards what the two threads share: the flush asked for,
** the end, and the first error of the flushes.
*/
struct image_output {
    const char *view;
    std::uint64_t size;
    save_in_parts *save;
    bool all_or_nothing;
    bool writing;
    std::vector<char> part;
    std::uint64_t part_at;
    std::uint64_t part_end;

    std::uint64_t flush_asked_at; /* part_at when the last flush was asked for */
    side_work flusher;
    std::mutex lock;
    std::condition_variable moved;
    bool flush_asked;
    bool stopping;
    int flush_error;
};

/* Start a new image of the `size` bytes of `view`, to be written to
** `save`, which has begun (or to be written nowhere, when `save` is null:
** the lines are then only verified). */
void begin_output(image_output *output, const char *view, std::uint64_t size, save_in_parts *save,
                  bool all_or_nothing);

/* Give `save` the rest of the image, after the last line written, and end
** the output; returns whether every part was written (false also when
** writing stopped at a failed line). */
bool finish_output(image_output *output);

/* End the output, writing nothing more; its save may then be abandoned. */
void end_output(image_output *output);

/* How a one-pass application ended. */
enum class in_order { applied, went_back, not_read };

/* The inputs of a one-pass application: the lines `read` from `text`,
** placed with `base` in an image of `image_size` bytes, `image` (null
** with an output), the mode `restore` chooses, and, when not null, the
** reading beside it and the output. */
struct in_order_job {
    const script_lines &read;
    const char *text;
    std::uint64_t base;
    char *image;
    std::uint64_t image_size;
    bool restore;
    reading_progress *progress;
    image_output *output;
};

/*
** Place, verify and write every line of a script in one pass, as the
** general steps above do, for the common script whose valid lines stand
** in ascending address order and do not overlap: each is verified and
** written as it comes, since none reads what another writes.  Returns
** `applied`, with *outcome set; or `went_back`, with the image as it was,
** at the first valid line that starts before the end of the one before
** it: the script must then go through place_lines, verify_lines and
** apply_lines.
**
** With a `progress`, the lines are those of a quick reading that runs
** beside this pass (read.lines is not looked at, since it grows
** meanwhile), taken as they become ready; when the reading ends without
** taking the script, the image is put back and the result is `not_read`.
** A reading with a ring keeps no line that this pass is done with, so it
** goes only with an output, where nothing is put back.
**
** With an `output`, `image` is null: the lines are verified against
** output->view and written to the output, and the view is never written;
** after `went_back` or `not_read` the output is of no use.
*/
in_order apply_in_order(const in_order_job &job, script_outcome *outcome);

/* The lines in the order of their addresses (script order among equal
** ones), leaving out those whose fault stands before overlap. */
std::vector<std::uint32_t> lines_by_address(const std::vector<line_place> &places);

#endif
