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
*/
#ifndef DRAVIK_IMAGE_EXPORT_H
#define DRAVIK_IMAGE_EXPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "patch_read.h"
#include "patch_verify.h"

/* Bytes from `address` on; addresses and ends fit in 32 bits. */
struct byte_run {
    std::uint32_t address;
    std::string bytes;
};

/* The valid lines of `places` (placed with `base` and checked to agree
** where they overlap) joined into runs in ascending order, at their
** addresses less the base: their new bytes, or their old ones when
** `restore`. */
std::vector<byte_run> join_runs(const script_lines &read, const char *text, const std::vector<line_place> &places,
                                std::uint64_t base, bool restore);

std::string intel_hex_records(const std::vector<byte_run> &runs);
std::string motorola_records(const std::vector<byte_run> &runs);

#endif
