/*
** What the fuzz targets share: a failed check, copies of the input in
** buffers of an exact size, the messages that a routine writes, and one
** temporary file for the routines that read a file.
**
** A routine's messages never reach the console: capture_messages() puts
** memory streams in place of the C library's stdout and stderr, so that a
** target reads back what a routine wrote and checks it (or that there was
** none).  libFuzzer keeps the stderr stream it saved at start-up for its
** own output, and the sanitizers write their reports straight to file
** descriptor 2, so both stay on the console; no -close_fd_mask is needed.
*/
#ifndef DRAVIK_FUZZ_SUPPORT_H
#define DRAVIK_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace fuzz {

/* Inputs longer than this are passed over: the scanners' counts are 32-bit
** and long inputs only slow the search. */
constexpr std::size_t max_input = 65536;

/* Report the failed check `what` at `file`:`line` on the console and
** abort, so that libFuzzer keeps the input. */
[[noreturn]] void fail(const char *what, const char *file, int line);

/* A new malloc block of exactly `size` + `extra` bytes: the `size` bytes
** of `data`, then `extra` zero bytes.  Free it with std::free. */
char *exact_copy(const std::uint8_t *data, std::size_t size, std::size_t extra);

/* Number of bytes of `data` before its first zero byte, `size` if none. */
std::size_t text_length(const std::uint8_t *data, std::size_t size);

/* Replace stdout and stderr by memory streams.  Every target linked with
** this library does so at start-up: its LLVMFuzzerInitialize, defined here,
** calls it. */
void capture_messages();

/* The bytes written to `stream` (stdout or stderr, once captured) since the
** last call, which are then dropped. */
std::string take_messages(std::FILE *stream);

/* The path of the target's temporary file, in a directory made under
** $TMPDIR (or /tmp) at the first call and removed at exit (a crash, which
** ends the process without exit handlers, leaves it behind). */
const char *temp_file();

/* Write the `size` bytes of `data` as the whole of the temporary file. */
void write_temp_file(const std::uint8_t *data, std::size_t size);

/* The message `format`, whose "%s" conversions take `first` and `second`,
** as the C library's formatted output writes it. */
std::string format_message(const char *format, const char *first, const char *second = nullptr);

} // namespace fuzz

#define FUZZ_CHECK(condition) ((condition) ? (void)0 : fuzz::fail(#condition, __FILE__, __LINE__))

#endif
