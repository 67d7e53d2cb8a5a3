/*
** Number, string and buffer routines, and key input.
**
** The string and buffer routines are single passes over memory that the
** caller owns; the standard library's string search does the searching.
**
** Key input on a POSIX system reads standard input one byte at a time.
** From a terminal it works in raw mode and turns the escape sequences of
** keys that have no single-byte code back into the two codes a PC
** keyboard gives for them: 0 and the key's scan code.  The console read
** below hands out one code per call and keeps the scan code of such a key
** for the next call; the bytes of a sequence that breaks off wait in a
** short queue to be read again as keys of their own.
**
** On Windows the console itself gives the PC's codes: _getch reads a key
** without echo, and an extended key as 0 or 0xE0 and then its scan code
** (0xE0 for the keys of the separate cursor block).  The library's
** contract has only 0 for the first code, so key_from_pc_console turns
** 0xE0 into 0.
*/
#include "dravik/textlib.h"

#include <cstring>

#include "pc_keys.h"

#if defined(_WIN32)
#include <conio.h>
#else
#include <cerrno>

#include <poll.h>
#include <termios.h>
#include <unistd.h>
#endif

std::int32_t extended_key_flag = 0;

std::int32_t decimal_value(const char *text)
{
    std::uint32_t value = 0;
    for (auto *p = reinterpret_cast<const unsigned char *>(text); *p >= '0' && *p <= '9'; ++p)
        value = value * 10 + (*p - '0');
    return static_cast<std::int32_t>(value);
}

void number_to_field5(std::int32_t value, char *field)
{
    std::memcpy(field, "    0", 6);
    for (char *at = field + 5; value > 0 && at > field; value /= 10)
        *--at = static_cast<char>('0' + value % 10);
}

const char *find_extension(const char *name)
{
    std::size_t n = std::strlen(name);
    const char *end = name + n;
    if (n < 4)
        return end;
    const void *dot = std::memchr(end - 4, '.', 4);
    return dot != nullptr ? static_cast<const char *>(dot) : end;
}

char *find_extension(char *name)
{
    return const_cast<char *>(find_extension(static_cast<const char *>(name)));
}

std::int32_t list_length(const std::uint32_t *list, std::int32_t max)
{
    std::int32_t count = 0;
    while (count < max && list[count] != 0)
        ++count;
    return count;
}

int is_prefix_of(const char *prefix, const char *text)
{
    if (prefix == nullptr || *prefix == '\0' || text == nullptr || *text == '\0')
        return 0;
    return std::strncmp(prefix, text, std::strlen(prefix)) == 0 ? 1 : 0;
}

std::int32_t char_position(const char *text, int c)
{
    const char *found = std::strchr(text, static_cast<unsigned char>(c));
    return found != nullptr ? static_cast<std::int32_t>(found - text + 1) : 0;
}

char *trim_blanks(char *text)
{
    if (*text == '\0')
        return text;
    while (*text == ' ' || *text == '\t')
        ++text;
    char *zero = text + std::strlen(text);
    char *end = zero;
    while (end > text && (end[-1] == ' ' || end[-1] == '\t'))
        --end;
    if (end != zero)
        *end = '\0';
    return text;
}

int compare_byte_runs(const void *a, const void *b, std::int32_t length)
{
    const auto *x = static_cast<const unsigned char *>(a);
    const auto *y = static_cast<const unsigned char *>(b);
    for (std::int32_t i = 0; i < length; ++i)
        if (x[i] != y[i])
            return x[i] - y[i];
    return 0;
}

std::int32_t longest_string_length(const char *const *list, std::int32_t max)
{
    if (list == nullptr)
        return 0;
    std::size_t longest = 0;
    for (std::int32_t i = 0; i < max && list[i] != nullptr; ++i) {
        std::size_t length = std::strlen(list[i]);
        if (length > longest)
            longest = length;
    }
    return static_cast<std::int32_t>(longest);
}

char *triples_to_words(char *out, const char *in, std::int32_t count)
{
    for (std::int32_t i = 0; i < count; ++i, in += 3, out += 4) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        out[3] = 0;
    }
    return out;
}

char *words_to_triples(char *out, const char *in, std::int32_t count)
{
    for (std::int32_t i = 0; i < count; ++i, in += 4, out += 3) {
        char b1 = in[1];
        char b2 = in[2];
        char b3 = in[3];
        out[0] = b1;
        out[1] = b2;
        out[2] = b3;
    }
    return out;
}

/* ---- Key input -------------------------------------------------------- */

int key_from_pc_console(int (*next_code)(), std::int32_t *flag)
{
    constexpr int cursor_block_prefix = 0xE0;
    if (flag != nullptr)
        *flag = 0;
    int code = next_code();
    if (code != 0 && code != cursor_block_prefix)
        return code;
    code = next_code();
    if (flag != nullptr && code >= 0)
        *flag = 1;
    return code;
}

#if defined(_WIN32)

int read_key() { return key_from_pc_console(_getch, nullptr); }

int read_key_with_flag() { return key_from_pc_console(_getch, &extended_key_flag); }

#else

namespace {

constexpr int end_of_input = -1;
constexpr int timed_out = -2;
constexpr int escape = 0x1B;

/* How long the rest of an escape sequence may take to follow its ESC.  A
** terminal sends a key's sequence in one write, so its bytes are there at
** once; an ESC alone is the Escape key. */
constexpr int sequence_wait_ms = 100;

/* The PC keyboard's scan codes of the keys that have no single-byte
** code, and the code a NUL byte stands for (Ctrl+2, that is Ctrl+@). */
constexpr int scan_ctrl_at = 3;
constexpr int scan_shift_tab = 15;
constexpr int scan_f1 = 59;
constexpr int scan_f6 = 64;
constexpr int scan_home = 71;
constexpr int scan_up = 72;
constexpr int scan_page_up = 73;
constexpr int scan_left = 75;
constexpr int scan_right = 77;
constexpr int scan_end = 79;
constexpr int scan_down = 80;
constexpr int scan_page_down = 81;
constexpr int scan_insert = 82;
constexpr int scan_delete = 83;
constexpr int scan_f11 = 133;
constexpr int scan_f12 = 134;

/* The longest sequence decoded; a longer one breaks off. */
constexpr int sequence_limit = 16;

/* Second code of the extended key whose 0 the console read gave last, or
** -1 when there is none. */
int pending_code = -1;

/* Bytes read from the terminal and given back, oldest first. */
unsigned char given_back[sequence_limit];
int given_back_count = 0;

/* One byte of standard input, waiting for it.  Returns the byte, or
** end_of_input at end of input or when a read fails.  A non-blocking
** standard input is waited on rather than spun on. */
int read_byte()
{
    for (;;) {
        unsigned char byte = 0;
        ssize_t n = read(STDIN_FILENO, &byte, 1);
        if (n == 1)
            return byte;
        if (n == 0)
            return end_of_input;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd in{STDIN_FILENO, POLLIN, 0};
            if (poll(&in, 1, -1) < 0 && errno != EINTR)
                return end_of_input;
        } else if (errno != EINTR) {
            return end_of_input;
        }
    }
}

/* The next byte from the terminal: a given-back byte first, else one read
** from standard input.  With `wait_ms` of 0 or more, returns timed_out
** when no byte comes within that time (or the wait itself fails).
** end_of_input as read_byte. */
int next_byte(int wait_ms)
{
    if (given_back_count > 0) {
        int byte = given_back[0];
        --given_back_count;
        std::memmove(given_back, given_back + 1, static_cast<std::size_t>(given_back_count));
        return byte;
    }
    if (wait_ms >= 0) {
        pollfd in{STDIN_FILENO, POLLIN, 0};
        int ready = 0;
        do
            ready = poll(&in, 1, wait_ms);
        while (ready < 0 && errno == EINTR);
        if (ready <= 0)
            return timed_out;
    }
    return read_byte();
}

/* Put the bytes of a sequence that broke off in front of the given-back
** ones, so that they are read again in order.  They fit: a sequence reads
** from the terminal only once the queue is empty, and then holds at most
** sequence_limit bytes; before that it only takes bytes off the queue. */
void give_back(const unsigned char *bytes, int count)
{
    std::memmove(given_back + count, given_back, static_cast<std::size_t>(given_back_count));
    std::memcpy(given_back, bytes, static_cast<std::size_t>(count));
    given_back_count += count;
}

/* Scan code of the key that a CSI sequence ending in `final` names, its
** first parameter being `number` (0 when it has none); 0 for no key. */
int csi_key(int final, int number)
{
    switch (final) {
    case 'A': return scan_up;
    case 'B': return scan_down;
    case 'C': return scan_right;
    case 'D': return scan_left;
    case 'H': return scan_home;
    case 'F': return scan_end;
    case 'P': case 'Q': case 'R': case 'S': return scan_f1 + (final - 'P');
    case 'Z': return scan_shift_tab;
    case '~': break;
    default: return 0;
    }
    switch (number) {
    case 1: case 7: return scan_home;
    case 2: return scan_insert;
    case 3: return scan_delete;
    case 4: case 8: return scan_end;
    case 5: return scan_page_up;
    case 6: return scan_page_down;
    case 11: case 12: case 13: case 14: case 15: return scan_f1 + (number - 11);
    case 17: case 18: case 19: case 20: case 21: return scan_f6 + (number - 17);
    case 23: return scan_f11;
    case 24: return scan_f12;
    default: return 0;
    }
}

/*
** Decode what follows an ESC from the terminal.  Returns a scan code above
** 0 for an extended key, the negated code of an ordinary key for the
** application keypad's keys, 0 for a complete sequence of no known key,
** and escape when the ESC stands alone or its sequence breaks off (a
** byte outside the sequence's grammar, a wait that runs out, end of
** input, too many bytes); the bytes read after the ESC are then given
** back.
*/
int decode_escape()
{
    unsigned char seen[sequence_limit];
    int count = 0;
    auto take = [&]() {
        if (count == sequence_limit)
            return timed_out;
        int byte = next_byte(sequence_wait_ms);
        if (byte >= 0)
            seen[count++] = static_cast<unsigned char>(byte);
        return byte;
    };
    auto broken = [&]() {
        give_back(seen, count);
        return escape;
    };

    int introducer = take();
    if (introducer != '[' && introducer != 'O')
        return broken();
    int byte = take();
    if (introducer == '[' && byte == '[') {
        byte = take();
        if (byte >= 'A' && byte <= 'E')
            return scan_f1 + (byte - 'A');
        return byte >= 0x40 && byte <= 0x7E ? 0 : broken();
    }
    int number = 0;
    bool first = true;
    for (; byte >= 0x30 && byte <= 0x3F; byte = take()) {
        if (byte == ';' || byte < '0' || byte > '9')
            first = false;
        else if (first && number < 1000)
            number = number * 10 + (byte - '0');
    }
    if (introducer == '[')
        while (byte >= 0x20 && byte <= 0x2F)
            byte = take();
    if (byte < 0x40 || byte > 0x7E)
        return broken();
    if (introducer == '[')
        return csi_key(byte, number);
    if (byte == 'M' || (byte >= 'j' && byte <= 'y'))
        return -(byte - 0x40);
    if (byte == 'H' || byte == 'F' || (byte >= 'A' && byte <= 'D') || (byte >= 'P' && byte <= 'S'))
        return csi_key(byte, 0);
    return 0;
}

/* One code from the terminal, which is in raw mode: see console_read. */
int terminal_code()
{
    for (;;) {
        int byte = next_byte(-1);
        if (byte == 0) {
            pending_code = scan_ctrl_at;
            return 0;
        }
        if (byte != escape)
            return byte;
        int key = decode_escape();
        if (key == escape)
            return escape;
        if (key < 0)
            return -key;
        if (key > 0) {
            pending_code = key;
            return 0;
        }
    }
}

/*
** The console read under both key routines: one code from 0 to 255
** without echo, waiting for it, or end_of_input.  After a code of 0 the
** next call gives the second code of the same key.  A terminal is put in
** raw mode for the read and given back its own mode after it, whatever the
** read gave.
*/
int console_read()
{
    if (pending_code >= 0) {
        int code = pending_code;
        pending_code = -1;
        return code;
    }
    termios saved{};
    if (tcgetattr(STDIN_FILENO, &saved) != 0)
        return next_byte(-1);
    termios raw = saved;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    bool changed = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    int code = terminal_code();
    if (changed)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return code;
}

} // namespace

int read_key()
{
    int code = console_read();
    if (code == 0)
        code = console_read();
    return code;
}

int read_key_with_flag()
{
    extended_key_flag = 0;
    int code = console_read();
    if (code == 0) {
        code = console_read();
        if (code >= 0)
            extended_key_flag = 1;
    }
    return code;
}

#endif
