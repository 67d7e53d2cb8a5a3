/*
** The script maker's one pass: the two images compared from their first
** byte up, each run of changed bytes written out as its lines as soon as
** it ends, through a buffer of diff_part bytes.
*/
#include "script_diff.h"

#include <cstring>
#include <memory>

#include "script_format.h"

namespace {

/* The digits of a field, by value: each is one that the format reads back
** as its value. */
constexpr char digits[] = "0123456789ABCDEF";

constexpr bool digits_read_back()
{
    for (int i = 0; i < 16; ++i)
        if (!field_digit(static_cast<unsigned char>(digits[i])) || hex_nibble(static_cast<unsigned char>(digits[i])) != i)
            return false;
    return true;
}
static_assert(digits_read_back(), "a field's digits must read back as their values");

/* The text of the script, handed to the sink whenever the buffer fills. */
struct writer {
    diff_sink sink;
    void *context;
    std::size_t used = 0;
    char buffer[diff_part];

    writer(diff_sink to, void *with) : sink(to), context(with) {}

    void flush()
    {
        if (used != 0)
            sink(context, buffer, used);
        used = 0;
    }
    void put(const char *bytes, std::size_t count)
    {
        while (count != 0) {
            if (used == diff_part)
                flush();
            std::size_t k = count < diff_part - used ? count : diff_part - used;
            std::memcpy(buffer + used, bytes, k);
            used += k;
            bytes += k;
            count -= k;
        }
    }
    void put(const std::string &text) { put(text.data(), text.size()); }
    /* The `count` bytes at `bytes` as digit pairs; or, when `bytes` is
    ** null, `count` pairs of the byte `fill`. */
    void put_pairs(const unsigned char *bytes, std::size_t count, unsigned char fill)
    {
        while (count != 0) {
            if (diff_part - used < 2)
                flush();
            std::size_t room = (diff_part - used) / 2;
            std::size_t k = count < room ? count : room;
            char *to = buffer + used;
            for (std::size_t i = 0; i < k; ++i) {
                unsigned char b = bytes != nullptr ? bytes[i] : fill;
                to[2 * i] = digits[b >> 4];
                to[2 * i + 1] = digits[b & 15];
            }
            used += 2 * k;
            if (bytes != nullptr)
                bytes += k;
            count -= k;
        }
    }
};

/* The two images side by side, OLD taken as `erased` past its end. */
struct image_pair {
    const unsigned char *old_bytes;
    std::size_t old_size;
    const unsigned char *new_bytes;
    std::size_t new_size;
    unsigned char erased;
    unsigned char fill[256];
};

constexpr std::size_t chunk = 256;

/* The first offset in [from, to) where NEW differs from OLD, or `to`.
** Whole chunks are compared by memcmp, which is quicker than a byte loop;
** reads only [from, to) of NEW and of OLD below its end. */
std::size_t next_change(const image_pair &p, std::size_t from, std::size_t to)
{
    std::size_t common = to < p.old_size ? to : p.old_size;
    while (from < common) {
        if (common - from >= chunk && std::memcmp(p.old_bytes + from, p.new_bytes + from, chunk) == 0) {
            from += chunk;
            continue;
        }
        std::size_t stop = common - from >= chunk ? from + chunk : common;
        for (; from < stop; ++from)
            if (p.old_bytes[from] != p.new_bytes[from])
                return from;
    }
    while (from < to) {
        if (to - from >= chunk && std::memcmp(p.fill, p.new_bytes + from, chunk) == 0) {
            from += chunk;
            continue;
        }
        std::size_t stop = to - from >= chunk ? from + chunk : to;
        for (; from < stop; ++from)
            if (p.new_bytes[from] != p.erased)
                return from;
    }
    return to;
}

/* The making of one script: where the lines stand and what is written. */
struct maker {
    const image_pair &pair;
    const diff_options &options;
    writer &out;
    diff_summary summary;
    bool had_old_field = false; /* a line with both fields has been written */
    bool flag_on = false;       /* the pragma for one-field lines has been written */

    void location(std::uint64_t address)
    {
        char text[17];
        int count = 8;
        while (count < 16 && (address >> (4 * count)) != 0)
            ++count;
        for (int i = count - 1; i >= 0; --i, address >>= 4)
            text[i] = digits[address & 15];
        text[count] = ':';
        out.put(text, static_cast<std::size_t>(count) + 1);
    }

    /* The line of the bytes [from, to), all within OLD or all past it. */
    void line(std::size_t from, std::size_t to)
    {
        bool past = from >= pair.old_size;
        if (past && options.erased == 0xFF && !flag_on && had_old_field) {
            out.put(pragma_texts[1].text, std::strlen(pragma_texts[1].text));
            out.put("\r\n", 2);
            flag_on = true;
        }
        location(options.base + from);
        out.put(" ", 1);
        if (!flag_on) {
            out.put_pairs(past ? nullptr : pair.old_bytes + from, to - from, pair.erased);
            out.put(" ", 1);
            had_old_field = true;
        }
        out.put_pairs(pair.new_bytes + from, to - from, 0);
        out.put("\r\n", 2);
        summary.lines++;
        summary.written += to - from;
    }

    void lines(std::size_t from, std::size_t to)
    {
        for (; to - from > options.width; from += options.width)
            line(from, from + options.width);
        if (to > from)
            line(from, to);
    }

    /* The run [from, to): split at OLD's end when it crosses it. */
    void run(std::size_t from, std::size_t to)
    {
        std::size_t end = pair.old_size;
        if (from < end && end < to) {
            lines(from, end);
            lines(end, to);
        } else {
            lines(from, to);
        }
    }
};

std::string decimal(std::uint64_t value) { return std::to_string(value); }

std::string sized(const diff_image &image)
{
    return header_name(image.name) + " (" + decimal(image.size) + (image.size == 1 ? " byte)" : " bytes)");
}

std::string header(const diff_image &old_image, const diff_image &new_image, const diff_options &options)
{
    std::string text = "; made by dravik-diff from " + sized(old_image) + " to " + sized(new_image);
    if (options.base != 0) {
        char base[17];
        int count = 0;
        for (std::uint64_t b = options.base; b != 0; b >>= 4)
            ++count;
        for (int i = count - 1; i >= 0; --i)
            base[count - 1 - i] = digits[(options.base >> (4 * i)) & 15];
        text += ", first byte at 0x" + std::string(base, static_cast<std::size_t>(count));
    }
    if (new_image.size > old_image.size) {
        text += ", the old image's missing bytes taken as ";
        text += digits[(options.erased >> 4) & 15];
        text += digits[options.erased & 15];
    }
    return text + "\r\n";
}

} // namespace

std::string header_name(const std::string &name)
{
    std::string text;
    for (char c : name) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b > 0x7E || b == ':' || b == '<') {
            text += '<';
            text += digits[b >> 4];
            text += digits[b & 15];
            text += '>';
        } else {
            text += c;
        }
    }
    return text;
}

diff_refusal refusal(std::uint64_t old_size, std::uint64_t new_size, const diff_options &options)
{
    if (new_size < old_size)
        return diff_refusal::shorter;
    if (new_size > old_size && options.erased < 0)
        return diff_refusal::longer;
    if (new_size != 0 && new_size - 1 > UINT64_MAX - options.base)
        return diff_refusal::past_the_top;
    return diff_refusal::none;
}

diff_summary make_script(const diff_image &old_image, const diff_image &new_image, const diff_options &options,
                         diff_sink write, void *context)
{
    image_pair pair{old_image.bytes,
                    static_cast<std::size_t>(old_image.size),
                    new_image.bytes,
                    static_cast<std::size_t>(new_image.size),
                    static_cast<unsigned char>(options.erased),
                    {}};
    std::memset(pair.fill, pair.erased, sizeof pair.fill);
    auto out = std::make_unique<writer>(write, context);
    maker m{pair, options, *out, {}};
    if (options.header)
        out->put(header(old_image, new_image, options));
    const std::size_t size = pair.new_size;
    std::size_t at = 0;
    for (;;) {
        std::size_t from = next_change(pair, at, size);
        if (from == size)
            break;
        std::size_t to = from + 1;
        m.summary.changed++;
        /* Take in the next change while it is at most `join` bytes on. */
        for (;;) {
            std::size_t window = size - to > options.join ? to + options.join + 1 : size;
            std::size_t next = next_change(pair, to, window);
            if (next == window)
                break;
            to = next + 1;
            m.summary.changed++;
        }
        m.run(from, to);
        at = to;
    }
    out->flush();
    return m.summary;
}
