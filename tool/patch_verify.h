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

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "patch_read.h"

/* Why a line is invalid. */
enum class line_fault : std::uint8_t {
    none,
    one_walk,   /* found by one walk only: the script reads differently in the two modes */
    lengths,    /* its old and new fields give different numbers of bytes */
    location,   /* its location is not a hexadecimal address */
    below_base, /* its address is below the base */
    outside,    /* its range does not fit in the image (or in 32 bits, for an export) */
    overlap,    /* it overlaps an earlier line (by address) with other bytes */
    overlapped, /* a later line overlaps it with other bytes */
};

/* What a line comes to. */
enum class line_verdict : std::uint8_t { done_now, already_done, mismatched, invalid };

/* One line's place and verdict.  `address` is valid from line_fault
** below_base on; `offset` (address less the base) from outside on; `other`
** is the line of the first overlap found, for overlap and overlapped. */
struct line_place {
    std::uint64_t address;
    std::uint64_t offset;
    line_verdict verdict;
    line_fault fault;
    std::uint32_t other;
};

/*
** Place the lines of `read` (read from `text`) with `base`, for an image
** of `image_size` bytes, and check that lines which overlap agree: on both
** their old and new bytes, or, when `exported_only`, on the bytes of the
** mode `restore` chooses alone.  Every line comes out invalid with its
** fault, or as mismatched for now, to be verified.
*/
std::vector<line_place> place_lines(const script_lines &read, const char *text, std::uint64_t base,
                                    std::uint64_t image_size, bool restore, bool exported_only);

/* Verify every placed line against `image` (the image's bytes, as
** place_lines was told), in the mode that `restore` chooses, and set its
** verdict; then write the lines that are done now into `image`.  Returns
** the number of image bytes that changed. */
std::uint64_t verify_and_apply(const script_lines &read, const char *text, std::vector<line_place> &places,
                               char *image, bool restore);

/* The lines in the order of their offsets (script order among equal
** ones), leaving out those whose fault stands before overlap. */
std::vector<std::uint32_t> lines_by_offset(const std::vector<line_place> &places);

#endif
