/*
** What the fuzz targets share; see fuzz_support.h.
*/
#include "fuzz_support.h"

#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace fuzz {

namespace {

/* The console's stderr, kept for the report of a failed check. */
std::FILE *console_stderr = stderr;

// open_memstream keeps the addresses of bytes and size and updates both on a flush, so neither is
// current before one, and the block may move as it grows.
struct memory_stream {
    char *bytes = nullptr;
    std::size_t size = 0;
    std::FILE *stream = nullptr;
};

memory_stream captured_out;
memory_stream captured_err;

std::string directory;
std::string file;

// The file goes first because rmdir removes only an empty directory.
void remove_temp_file()
{
    unlink(file.c_str());
    rmdir(directory.c_str());
}

} // namespace

void fail(const char *what, const char *file_name, int line)
{
    // Once messages are captured, stderr is a memory stream whose text would be lost in the abort,
    // so the report goes to the saved stream.
    std::fprintf(console_stderr, "\nfuzz check failed: %s at %s:%d\n", what, file_name, line);
    std::fflush(console_stderr);
    std::abort();
}

char *exact_copy(const std::uint8_t *data, std::size_t size, std::size_t extra)
{
    auto *block = static_cast<char *>(std::malloc(size + extra));
    // malloc may return null for a request of zero bytes, so null counts as a failure only when
    // bytes were asked for.
    FUZZ_CHECK(block != nullptr || size + extra == 0);
    if (size != 0)
        std::memcpy(block, data, size);
    if (extra != 0)
        std::memset(block + size, 0, extra);
    return block;
}

std::size_t text_length(const std::uint8_t *data, std::size_t size)
{
    const void *zero = size != 0 ? std::memchr(data, 0, size) : nullptr;
    return zero != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t *>(zero) - data) : size;
}

void capture_messages()
{
    // Must come before stderr is replaced below, or fail() would write into the capture.
    console_stderr = stderr;
    captured_out.stream = open_memstream(&captured_out.bytes, &captured_out.size);
    captured_err.stream = open_memstream(&captured_err.bytes, &captured_err.size);
    FUZZ_CHECK(captured_out.stream != nullptr && captured_err.stream != nullptr);
    stdout = captured_out.stream;
    stderr = captured_err.stream;
}

/* A memory stream reports its current position as its size on a flush, so
** seeking back to the start drops what was written. */
std::string take_messages(std::FILE *stream)
{
    // A stream that is neither capture also selects captured_err, and the check below then rejects
    // it.
    memory_stream &m = stream == captured_out.stream ? captured_out : captured_err;
    FUZZ_CHECK(stream == m.stream);
    std::fflush(m.stream);
    std::string bytes = m.size != 0 ? std::string(m.bytes, m.size) : std::string();
    std::fseek(m.stream, 0, SEEK_SET);
    return bytes;
}

const char *temp_file()
{
    // A non-empty path marks the directory as made, so later calls return the same path and the
    // exit handler is registered once.
    if (file.empty()) {
        const char *base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/dravik-fuzz-XXXXXX";
        // mkdtemp writes the chosen name over the X's in pattern, so directory is copied from it
        // only afterwards.
        FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
        directory = pattern;
        file = directory + "/input";
        std::atexit(remove_temp_file);
    }
    return file.c_str();
}

void write_temp_file(const std::uint8_t *data, std::size_t size)
{
    int fd = open(temp_file(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    FUZZ_CHECK(fd >= 0);
    // write may take fewer bytes than asked, so the loop resumes at done; for size 0 it is skipped
    // and O_TRUNC leaves an empty file.
    for (std::size_t done = 0; done < size;) {
        ssize_t n = write(fd, data + done, size - done);
        FUZZ_CHECK(n > 0);
        done += static_cast<std::size_t>(n);
    }
    FUZZ_CHECK(close(fd) == 0);
}

std::string format_message(const char *format, const char *first, const char *second)
{
    int length = std::snprintf(nullptr, 0, format, first, second);
    FUZZ_CHECK(length >= 0);
    // The extra byte holds snprintf's terminator: "a %s" with "bc" measures 4, needs 5, and is cut
    // back to 4.
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, first, second);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

} // namespace fuzz

/* libFuzzer calls this once before the first input. */
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::capture_messages();
    return 0;
}
