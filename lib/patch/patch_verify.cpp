/*
** Placing a script's lines in an image, the overlap check, and the
** verification and writing of each line.
**
** The overlap check is the format's sweep (line_overlaps.h): every
** earlier line that overlaps the next one overlaps the furthest-reaching
** line within its range, and all of them agree with it there, so one
** comparison per line decides.
*/
#include "patch_verify.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "hex_decode.h"
#include "line_overlaps.h"
#include "platform.h"

namespace {

std::uint64_t size_of(const patch_line &line) { return line.new_size; }

/* Whether the line was found invalid before the overlap check: it has no
** place to overlap at. */
bool fault_before_overlap(const line_place &p) { return p.fault != line_fault::none && p.fault < line_fault::overlap; }

/* A vector of `count` places whose storage is backed by huge pages: one
** per line of a large script. */
std::vector<line_place> new_places(std::size_t count)
{
    std::vector<line_place> places;
    places.reserve(count);
    advise_huge_pages(reinterpret_cast<char *>(places.data()), count * sizeof(line_place));
    places.resize(count);
    return places;
}

/* The bytes of `line` that overlaps must agree on: its old and new bytes
** one after the other, or only those of the mode's output. */
void compared_bytes(const script_lines &read, const char *text, const patch_line &line, bool restore,
                    bool exported_only, std::string &out)
{
    std::size_t n = line.new_size;
    out.resize(exported_only ? n : 2 * n);
    if (exported_only) {
        line_bytes(read, text, line, restore, &out[0]);
    } else {
        line_bytes(read, text, line, true, &out[0]);
        line_bytes(read, text, line, false, &out[n]);
    }
}

/* Whether lines x and y, which start at offsets x_start and y_start and
** whose compared bytes are xb and yb (old and new halves unless
** `one_half`), agree on the offsets [from, to) they share. */
bool agree(std::uint64_t x_start, const std::string &xb, std::uint64_t y_start, const std::string &yb,
           std::uint64_t from, std::uint64_t to, bool one_half)
{
    std::size_t xn = one_half ? xb.size() : xb.size() / 2;
    std::size_t yn = one_half ? yb.size() : yb.size() / 2;
    std::size_t count = to - from;
    for (std::size_t half = 0; half < (one_half ? 1U : 2U); ++half)
        if (std::memcmp(xb.data() + half * xn + (from - x_start), yb.data() + half * yn + (from - y_start), count) !=
            0)
            return false;
    return true;
}

/* Verify one line of `n` bytes, whose bytes before and after are `before`
** and `after`, against the image's bytes at `at`. */
line_verdict verdict_of(const char *at, const char *before, const char *after, std::size_t n)
{
    if (std::memcmp(at, after, n) == 0)
        return line_verdict::already_done;
    if (std::memcmp(at, before, n) == 0)
        return line_verdict::done_now;
    return line_verdict::mismatched;
}

/* verdict_of for the short lines that nearly every script is made of:
** both comparisons in one loop, with no call. */
line_verdict short_verdict_of(const char *at, const char *before, const char *after, std::size_t n)
{
    if (n > 16)
        return verdict_of(at, before, after, n);
    bool is_before = true;
    bool is_after = true;
    for (std::size_t k = 0; k < n; ++k) {
        is_before = is_before && at[k] == before[k];
        is_after = is_after && at[k] == after[k];
    }
    return is_after ? line_verdict::already_done : is_before ? line_verdict::done_now : line_verdict::mismatched;
}

/* Write the line's `n` bytes `after` at `at`; returns the number of bytes
** that changed (a byte that overlapping lines both write changes once). */
std::uint64_t write_line(char *at, const char *after, std::size_t n)
{
    std::uint64_t changed = 0;
    for (std::size_t k = 0; k < n; ++k) {
        if (at[k] != after[k]) {
            at[k] = after[k];
            ++changed;
        }
    }
    return changed;
}

/* The number of the `n` bytes `after` that differ from those at `at`. */
std::uint64_t count_changes(const char *at, const char *after, std::size_t n)
{
    std::uint64_t changed = 0;
    for (std::size_t k = 0; k < n; ++k)
        changed += static_cast<unsigned>(at[k] != after[k]);
    return changed;
}

/* The parts of a new image are this long: a part stays in the cache while
** its lines are written into it. */
constexpr std::size_t output_part = std::size_t{256} * 1024;

/* A large image is flushed every so many bytes on the way: enough for
** the disk to take large pieces, few enough that it keeps up. */
constexpr std::uint64_t flush_every = std::uint64_t{8} << 20;

/* The flusher's loop: a flush each time one is asked for, until the
** output ends. */
void flush_parts_asked(image_output *o)
{
    std::unique_lock<std::mutex> hold(o->lock);
    for (;;) {
        o->moved.wait(hold, [o] { return o->flush_asked || o->stopping; });
        if (!o->flush_asked)
            return;
        o->flush_asked = false;
        hold.unlock();
        bool flushed = flush_parts(o->save);
        int error = errno;
        hold.lock();
        if (!flushed && o->flush_error == 0)
            o->flush_error = error;
    }
}

/* Give the save `count` bytes from `bytes`; false once a write fails. */
bool give(image_output *o, const char *bytes, std::size_t count)
{
    save_part(o->save, bytes, count);
    return o->save->outcome.failed == save_step::done;
}

/* Give the save the part so far and the view's bytes from its end up to
** `at`, and take the view's bytes from `at` on as the next part. */
void move_part(image_output *o, std::uint64_t at)
{
    o->writing = give(o, o->part.data(), o->part_end - o->part_at) &&
                 (at <= o->part_end || give(o, o->view + o->part_end, at - o->part_end));
    if (!o->writing)
        return;
    if (o->flusher.beside() && at - o->flush_asked_at >= flush_every) {
        std::lock_guard<std::mutex> hold(o->lock);
        o->flush_asked = true;
        o->flush_asked_at = at;
        o->moved.notify_all();
    }
    o->part_at = at;
    o->part_end = std::min<std::uint64_t>(o->size, at + output_part);
    std::memcpy(o->part.data(), o->view + at, o->part_end - at);
}

/* Write the `n` bytes `bytes` at offset `at` of the new image, which no
** line written so far reaches (nor, but for a line written just before
** it, any part before the present one). */
void put_bytes(image_output *o, std::uint64_t at, const char *bytes, std::size_t n)
{
    while (n != 0 && o->writing) {
        if (at >= o->part_end) {
            move_part(o, at);
            continue;
        }
        std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, o->part_end - at));
        std::memcpy(o->part.data() + (at - o->part_at), bytes, k);
        at += k;
        bytes += k;
        n -= k;
    }
}

/*
** The short lines of a script read by the quick pass, up to 16 bytes,
** are verified and written with 16-byte vectors: both fields decoded 16
** pairs at a time, whatever their width, the image's 16 bytes compared
** under a mask of the line's, and the new bytes blended into the 16 of
** their place, so that no step waits on a byte count.  That reads 32 bytes
** from each field's start and 16 from the line's place in the image and
** in its target, so a line is taken so only where those lie inside the
** text, the image and the target; every other line goes the byte-wise way.
*/
typedef hex_bytes16 bytes16;

constexpr std::size_t wide_line = 16;

/* A pair is read as a 16-bit lane whose low byte is its first digit: on a
** little-endian machine (every one that the tools are built for), else
** every line goes the byte-wise way. */
constexpr bool wide_lines = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

bytes16 load16(const char *at)
{
    bytes16 v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

/* The bytes of the 16 digit pairs at `at` (32 bytes read). */
bytes16 pairs16(const char *at) { return hex_pairs16(reinterpret_cast<const unsigned char *>(at)); }

/* Whether every byte of `v` is zero. */
bool all_zero(bytes16 v)
{
    std::uint64_t half[2];
    std::memcpy(half, &v, sizeof half);
    return (half[0] | half[1]) == 0;
}

/* The number of bytes of `v` that are not zero. */
std::uint64_t nonzero_bytes(bytes16 v)
{
    bytes16 ones = reinterpret_cast<bytes16>(v != 0) & 1;
    std::uint64_t half[2];
    std::memcpy(half, &ones, sizeof half);
    constexpr std::uint64_t spread = 0x0101010101010101ULL;
    return ((half[0] * spread) >> 56) + ((half[1] * spread) >> 56);
}

/* The bytes of `line` before and after, as line_bytes gives them, decoded
** 16 at a time; the line is in_text, and both fields may be read so. */
void wide_bytes(const char *text, const patch_line &line, bool restore, bytes16 *before, bytes16 *after)
{
    bytes16 fresh = pairs16(text + line.new_from);
    bytes16 old = line.old_ff ? bytes16{} + 0xFF : pairs16(text + line.old_from);
    *before = restore ? fresh : old;
    *after = restore ? old : fresh;
}

/* Whether `line` of `read` may be done the wide way, its fields' 32 bytes
** lying in the text. */
bool wide_fits(const script_lines &read, const patch_line &line)
{
    return wide_lines && read.in_text && line.new_size <= wide_line && line.new_from + 2 * wide_line <= read.text_size &&
           (line.old_ff || line.old_from + 2 * wide_line <= read.text_size);
}

/* The verdict of a line of `n` (at most 16) bytes `before` and `after` at
** `at` (16 bytes read), with the mask of its bytes. */
line_verdict wide_verdict_of(const char *at, bytes16 before, bytes16 after, bytes16 mask)
{
    bytes16 seen = load16(at);
    if (all_zero((seen ^ after) & mask))
        return line_verdict::already_done;
    return all_zero((seen ^ before) & mask) ? line_verdict::done_now : line_verdict::mismatched;
}

/* Write the masked bytes of `after` at `at` (16 bytes read and written). */
void blend16(char *at, bytes16 after, bytes16 mask)
{
    bytes16 v = (after & mask) | (load16(at) & ~mask);
    std::memcpy(at, &v, sizeof v);
}

/* The mask of the first `n` bytes of 16. */
bytes16 first_bytes(std::size_t n)
{
    const bytes16 lanes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    return reinterpret_cast<bytes16>(lanes < static_cast<unsigned char>(n));
}

/* Room for a line's bytes: on the stack for the short lines that nearly
** every script is made of, else in `spill`. */
constexpr std::size_t short_line = 64;

char *room_for(std::size_t n, char *on_stack, std::string &spill)
{
    if (n <= short_line)
        return on_stack;
    spill.resize(n);
    return &spill[0];
}

} // namespace

void begin_output(image_output *output, const char *view, std::uint64_t size, save_in_parts *save, bool all_or_nothing)
{
    output->view = view;
    output->size = size;
    output->save = save;
    output->all_or_nothing = all_or_nothing;
    output->writing = save != nullptr;
    output->part_at = 0;
    output->part_end = 0;
    output->flush_asked_at = 0;
    output->flush_asked = false;
    output->stopping = false;
    output->flush_error = 0;
    if (!output->writing)
        return;
    /* Room past the part's end for the 16 bytes of a line at its end. */
    output->part.resize(output_part + wide_line);
    if (size <= flush_every)
        return;
    /* With no thread to be had, the flush at the end does it all. */
    output->flusher.start_beside([output] { flush_parts_asked(output); });
}

bool finish_output(image_output *output)
{
    bool written = output->writing && give(output, output->part.data(), output->part_end - output->part_at) &&
                   give(output, output->view + output->part_end, output->size - output->part_end);
    output->part_at = output->part_end = output->size;
    end_output(output);
    if (written && output->flush_error != 0) {
        output->save->outcome = {save_step::flush, output->flush_error};
        written = false;
    }
    return written;
}

void end_output(image_output *output)
{
    if (output->flusher.beside()) {
        {
            std::lock_guard<std::mutex> hold(output->lock);
            output->stopping = true;
            output->moved.notify_all();
        }
        output->flusher.wait();
    }
    output->writing = false;
}

line_fault line_fault_of(const patch_line &line, std::uint64_t base, std::uint64_t image_size, std::uint64_t *address)
{
    if (line.walks != line_walks::both)
        return line_fault::one_walk;
    if (line.old_size != line.new_size)
        return line_fault::lengths;
    if (!line.located)
        return line_fault::location;
    *address = line.address;
    if (*address < base)
        return line_fault::below_base;
    if (size_of(line) != 0 && size_of(line) - 1 > UINT64_MAX - *address)
        return line_fault::past_top;
    if (*address - base > image_size || size_of(line) > image_size - (*address - base))
        return line_fault::outside;
    return line_fault::none;
}

std::vector<std::uint32_t> lines_by_address(const std::vector<line_place> &places)
{
    std::vector<std::uint32_t> order;
    for (std::uint32_t i = 0; i < places.size(); ++i)
        if (!fault_before_overlap(places[i]))
            order.push_back(i);
    auto by_offset = [&places](std::uint32_t a, std::uint32_t b) { return places[a].address < places[b].address; };
    if (!std::is_sorted(order.begin(), order.end(), by_offset))
        std::stable_sort(order.begin(), order.end(), by_offset);
    return order;
}

script_places place_lines(const script_lines &read, const char *text, std::uint64_t base, std::uint64_t image_size,
                          bool restore, bool exported_only)
{
    script_places placed{new_places(read.lines.size())};
    std::vector<line_place> &places = placed.places;
    for (std::size_t i = 0; i < read.lines.size(); ++i) {
        const patch_line &line = read.lines[i];
        line_place &p = places[i];
        p.verdict = line_verdict::mismatched;
        p.fault = line_fault_of(line, base, image_size, &p.address);
        if (p.fault != line_fault::none)
            p.verdict = line_verdict::invalid;
    }

    /* The sweep, over offsets rather than addresses: an address and its
    ** line's size may reach past 64 bits when the base is high.  A line
    ** that overlaps the furthest so far with other bytes is invalid, and
    ** left out of the sweep. */
    auto span_of = [&](std::size_t i, patched_span *span) {
        if (fault_before_overlap(places[i]))
            return false;
        std::uint64_t start = places[i].address - base;
        *span = {start, start + size_of(read.lines[i]) - 1, static_cast<std::uint32_t>(i)};
        return true;
    };
    /* The furthest line's bytes are decoded only once a later line
    ** overlaps it. */
    std::uint32_t decoded = UINT32_MAX;
    std::string furthest_bytes;
    std::string bytes;
    auto meet = [&](const patched_span &span, const patched_span &furthest) {
        if (decoded != furthest.line)
            compared_bytes(read, text, read.lines[furthest.line], restore, exported_only, furthest_bytes);
        decoded = furthest.line;
        compared_bytes(read, text, read.lines[span.line], restore, exported_only, bytes);
        if (agree(span.first, bytes, furthest.first, furthest_bytes, span.first,
                  std::min(span.last, furthest.last) + 1, exported_only))
            return true;
        line_place &p = places[span.line];
        p.fault = line_fault::overlap;
        p.verdict = line_verdict::invalid;
        p.other = furthest.line;
        line_place &f = places[furthest.line];
        if (f.fault == line_fault::none) {
            f.fault = line_fault::overlapped;
            f.verdict = line_verdict::invalid;
            f.other = span.line;
        }
        return false;
    };
    /* A sweep that meets a line out of order starts again: the overlap
    ** faults that it found are put back to none. */
    auto restart = [&places] {
        for (line_place &p : places) {
            if (p.fault == line_fault::overlap || p.fault == line_fault::overlapped) {
                p.fault = line_fault::none;
                p.verdict = line_verdict::mismatched;
                p.other = 0;
            }
        }
    };
    sweep_overlaps(places.size(), span_of, meet, restart);
    return placed;
}

void verify_lines(const script_lines &read, const char *text, script_places &placed, std::uint64_t base,
                  const char *image, bool restore)
{
    char before_here[short_line];
    char after_here[short_line];
    std::string before_spill;
    std::string after_spill;
    for (std::size_t i = 0; i < placed.places.size(); ++i) {
        line_place &p = placed.places[i];
        if (p.verdict == line_verdict::invalid)
            continue;
        const patch_line &line = read.lines[i];
        std::size_t n = line.new_size;
        char *before = room_for(n, before_here, before_spill);
        char *after = room_for(n, after_here, after_spill);
        line_bytes(read, text, line, !restore, before);
        line_bytes(read, text, line, restore, after);
        p.verdict = verdict_of(image + (p.address - base), before, after, n);
    }
}

std::uint64_t apply_lines(const script_lines &read, const char *text, const script_places &placed,
                          std::uint64_t base, char *image, bool restore)
{
    char after_here[short_line];
    std::string after_spill;
    std::uint64_t changed = 0;
    for (std::size_t i = 0; i < placed.places.size(); ++i) {
        const line_place &p = placed.places[i];
        if (p.verdict != line_verdict::done_now)
            continue;
        const patch_line &line = read.lines[i];
        char *after = room_for(line.new_size, after_here, after_spill);
        line_bytes(read, text, line, restore, after);
        changed += write_line(image + (p.address - base), after, line.new_size);
    }
    return changed;
}

namespace {

/* The lines of a one-pass application as they become ready: all of
** read.lines at once, or those of a reading beside it, seen only through
** its progress (the reading is still filling `read`), line i at
** lines[i & ring_mask]. */
struct line_feed {
    reading_progress *progress;
    const patch_line *lines;
    std::size_t ready;
    std::size_t ring_mask;
};

line_feed feed_of(const in_order_job &job)
{
    if (job.progress == nullptr)
        return {nullptr, job.read.lines.data(), job.read.lines.size(), SIZE_MAX};
    return {job.progress, nullptr, 0, job.progress->ring != 0 ? job.progress->ring - 1 : SIZE_MAX};
}

/* Line i, waiting for a reading beside to get to it; null past the last. */
const patch_line *line_at(line_feed *feed, std::size_t i)
{
    if (feed->progress != nullptr && i == feed->ready)
        feed->ready = lines_ready(feed->progress, i, i + 1, &feed->lines);
    return i == feed->ready ? nullptr : &feed->lines[i & feed->ring_mask];
}

/* Wait for a reading beside, if any, to end (it ends before the image is
** put back or the pass is done), *lines then where its lines are; returns
** whether the script was read whole, as the pass needs it. */
bool read_whole(line_feed *feed)
{
    if (feed->progress == nullptr)
        return true;
    lines_ready(feed->progress, SIZE_MAX, SIZE_MAX, &feed->lines);
    std::lock_guard<std::mutex> hold(feed->progress->lock);
    return feed->progress->taken;
}

/* Set aside line i, which is not done now, for the report; one that
** `failed` ends the writing of an all-or-nothing output. */
void set_aside(const in_order_job &job, script_outcome *outcome, std::size_t i, const line_place &p,
               const patch_line &line, bool failed)
{
    outcome->exceptions.push_back({static_cast<std::uint32_t>(i), p, line});
    if (failed && job.output != nullptr && job.output->all_or_nothing)
        job.output->writing = false;
}

/* Whether a wide line of `n` bytes at `offset` is blended into the part
** of `o` that holds it, *target set there (the part has room for 16 bytes
** past its end).  A line across the part's end goes the byte-wise way,
** unless the part could not be given (writing stopped): then it is only
** verified, *target left as it was. */
bool wide_in_part(image_output *o, std::uint64_t offset, std::size_t n, char **target)
{
    if (offset >= o->part_end)
        move_part(o, offset);
    bool in_part = offset + n <= o->part_end;
    if (in_part)
        *target = o->part.data() + (offset - o->part_at);
    return in_part || !o->writing;
}

/* The verdict of a wide line whose image bytes are at `seen`, its new
** bytes blended into `target` (unless null) when it is done now. */
line_verdict apply_wide(const in_order_job &job, const char *seen, const patch_line &line, char *target,
                        script_outcome *outcome)
{
    bytes16 before;
    bytes16 after;
    wide_bytes(job.text, line, job.restore, &before, &after);
    bytes16 mask = first_bytes(line.new_size);
    line_verdict verdict = wide_verdict_of(seen, before, after, mask);
    if (verdict == line_verdict::done_now) {
        outcome->changed += nonzero_bytes((before ^ after) & mask);
        if (target != nullptr)
            blend16(target, after, mask);
    }
    return verdict;
}

/* Room for the bytes of the lines that go the byte-wise way. */
struct line_room {
    char before_here[short_line];
    char after_here[short_line];
    std::string before_spill;
    std::string after_spill;
};

/* The verdict of a line at `offset` taken byte by byte, its new bytes
** written into the image, or given to the output, when it is done now. */
line_verdict apply_bytewise(const in_order_job &job, line_room *room, const char *seen, const patch_line &line,
                            std::uint64_t offset, script_outcome *outcome)
{
    std::size_t n = line.new_size;
    char *before = room_for(n, room->before_here, room->before_spill);
    char *after = room_for(n, room->after_here, room->after_spill);
    line_bytes(job.read, job.text, line, !job.restore, before);
    line_bytes(job.read, job.text, line, job.restore, after);
    line_verdict verdict = short_verdict_of(seen + offset, before, after, n);
    if (verdict != line_verdict::done_now)
        return verdict;
    if (job.output == nullptr) {
        outcome->changed += write_line(job.image + offset, after, n);
    } else {
        outcome->changed += count_changes(seen + offset, after, n);
        put_bytes(job.output, offset, after, n);
    }
    return verdict;
}

/* The verdict of a placed line at `offset`, written where the job writes
** when it is done now: the wide way where it fits, else byte by byte. */
line_verdict apply_placed(const in_order_job &job, line_room *room, const char *seen, const patch_line &line,
                          std::uint64_t offset, script_outcome *outcome)
{
    bool wide = wide_fits(job.read, line) && offset + wide_line <= job.image_size;
    char *target = job.image == nullptr ? nullptr : job.image + offset;
    if (wide && job.output != nullptr && job.output->writing)
        wide = wide_in_part(job.output, offset, line.new_size, &target);
    if (wide)
        return apply_wide(job, seen + offset, line, target, outcome);
    return apply_bytewise(job, room, seen, line, offset, outcome);
}

/* Put back what a pass wrote into the image before line `count`: the
** lines that are not among the exceptions (invalid, already done or
** mismatched) were written, each held its bytes before there, and no two
** of them overlap. */
void put_back(const in_order_job &job, const patch_line *lines, std::size_t count, const script_outcome &outcome)
{
    std::size_t next_exception = 0;
    for (std::size_t k = 0; k < count; ++k) {
        if (next_exception < outcome.exceptions.size() && outcome.exceptions[next_exception].line == k) {
            ++next_exception;
            continue;
        }
        const patch_line &line = lines[k];
        line_bytes(job.read, job.text, line, !job.restore, job.image + (line.address - job.base));
    }
}

} // namespace

in_order apply_in_order(const in_order_job &job, script_outcome *outcome)
{
    /* An empty image has no bytes (`seen` is null), and every line is
    ** outside it. */
    const char *seen = job.output != nullptr ? job.output->view : job.image;
    outcome->exceptions.clear();
    outcome->done_now = 0;
    outcome->changed = 0;
    line_room room;
    line_feed feed = feed_of(job);
    std::uint64_t reached = 0; /* the offset that the lines so far reach */
    std::size_t i = 0;
    bool went_back = false;
    for (const patch_line *line; (line = line_at(&feed, i)) != nullptr; ++i) {
        line_place p{0, 0, line_verdict::invalid, line_fault::none};
        p.fault = line_fault_of(*line, job.base, job.image_size, &p.address);
        if (p.fault != line_fault::none || seen == nullptr) {
            set_aside(job, outcome, i, p, *line, true);
            continue;
        }
        std::uint64_t offset = p.address - job.base;
        if (offset < reached) {
            went_back = true;
            break;
        }
        reached = offset + line->new_size;
        p.verdict = apply_placed(job, &room, seen, *line, offset, outcome);
        if (p.verdict == line_verdict::done_now)
            ++outcome->done_now;
        else
            set_aside(job, outcome, i, p, *line, p.verdict == line_verdict::mismatched);
    }
    bool whole = read_whole(&feed);
    if (!went_back && whole)
        return in_order::applied;
    if (job.output == nullptr)
        put_back(job, feed.lines, i, *outcome);
    return whole ? in_order::went_back : in_order::not_read;
}
