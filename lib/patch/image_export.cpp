/*
** The export's runs and the records of both formats, made as the lines
** come, and the three ways through a script's lines: streamed while they
** go up the addresses, else indexed and sorted, else read whole and
** placed.
*/
#include "image_export.h"

#include <algorithm>
#include <cstring>
#include <deque>

#include "line_overlaps.h"
#include "patch_reading.h"

namespace {

const char digits[] = "0123456789ABCDEF";

/* The text is given to the sink in parts of about this many bytes. */
constexpr std::size_t export_part = std::size_t{4} << 20;

/* Exports place their bytes in 32 bits. */
constexpr std::uint64_t export_space = std::uint64_t{1} << 32;

void put_byte(std::string &out, unsigned byte)
{
    out += digits[(byte >> 4) & 15];
    out += digits[byte & 15];
}

/* One Intel HEX record: its fields, then the checksum. */
void intel_record(std::string &out, unsigned type, unsigned address, const char *data, std::size_t count)
{
    unsigned sum = static_cast<unsigned>(count) + (address >> 8) + (address & 0xFF) + type;
    out += ':';
    put_byte(out, static_cast<unsigned>(count));
    put_byte(out, address >> 8);
    put_byte(out, address & 0xFF);
    put_byte(out, type);
    for (std::size_t i = 0; i < count; ++i) {
        unsigned byte = static_cast<unsigned char>(data[i]);
        put_byte(out, byte);
        sum += byte;
    }
    put_byte(out, (0x100 - (sum & 0xFF)) & 0xFF);
    out += '\n';
}

/* One S-record of type `type` with an address of `address_bytes` bytes. */
void motorola_record(std::string &out, char type, unsigned address_bytes, std::uint32_t address, const char *data,
                     std::size_t count)
{
    unsigned length = address_bytes + static_cast<unsigned>(count) + 1;
    unsigned sum = length;
    out += 'S';
    out += type;
    put_byte(out, length);
    for (unsigned i = address_bytes; i-- > 0;) {
        unsigned byte = (address >> (8 * i)) & 0xFF;
        put_byte(out, byte);
        sum += byte;
    }
    for (std::size_t i = 0; i < count; ++i) {
        unsigned byte = static_cast<unsigned char>(data[i]);
        put_byte(out, byte);
        sum += byte;
    }
    put_byte(out, ~sum & 0xFF);
    out += '\n';
}

/* The bytes of the S-records' addresses for an export whose highest
** address is `highest`. */
unsigned address_bytes_for(std::uint64_t highest) { return highest <= 0xFFFF ? 2 : highest <= 0xFFFFFF ? 3 : 4; }

/* The S-records' data type for addresses of `address_bytes` bytes (S1,
** S2, S3), and the termination type that goes with it (S9, S8, S7). */
char data_type(unsigned address_bytes) { return static_cast<char>('0' + address_bytes - 1); }
char end_type(unsigned address_bytes) { return static_cast<char>('0' + 11 - address_bytes); }

/* Give the sink the text so far once it is a part long, or, `all`, what
** there is. */
void give_text(export_writer *w, bool all)
{
    if (w->text.size() >= export_part || (all && !w->text.empty())) {
        w->sink(w->context, w->text.data(), w->text.size());
        w->text.clear();
    }
}

/* The data record of the bytes waiting in w->record, with the extended
** linear address record before it when it opens a segment. */
void put_record(export_writer *w)
{
    auto address = static_cast<std::uint32_t>(w->record_at);
    if (address >> 16 != w->segment) {
        w->segment = address >> 16;
        ++w->segments;
        if (!w->counting && w->intel) {
            const char upper[2] = {static_cast<char>(w->segment >> 8), static_cast<char>(w->segment & 0xFF)};
            intel_record(w->text, 4, 0, upper, 2);
        }
    }
    ++w->records;
    if (!w->counting) {
        if (w->intel)
            intel_record(w->text, 0, address & 0xFFFF, w->record, w->pending);
        else
            motorola_record(w->text, data_type(w->address_bytes), w->address_bytes, address, w->record, w->pending);
        give_text(w, false);
    }
    w->record_at += w->pending;
    w->pending = 0;
}

export_writer new_writer(bool counting, bool intel, unsigned address_bytes, export_sink sink, void *context)
{
    export_writer w{counting, intel, address_bytes, sink, context, {}, false, 0, 0, 0, {}, 0, 0, 0, 0, 0};
    return w;
}

} // namespace

export_writer counting_export() { return new_writer(true, true, 2, nullptr, nullptr); }

export_writer writing_export(bool intel, std::uint64_t highest, export_sink sink, void *context)
{
    export_writer w = new_writer(false, intel, address_bytes_for(highest), sink, context);
    w.text.reserve(export_part + 64);
    if (!intel)
        motorola_record(w.text, '0', 2, 0, nullptr, 0);
    return w;
}

void export_bytes(export_writer *w, std::uint64_t offset, const char *bytes, std::size_t count)
{
    if (w->any && offset <= w->run_end) {
        /* Touching, or overlapping with the same bytes: what reaches past
        ** the run's end extends it. */
        if (offset + count <= w->run_end)
            return;
        std::size_t into = w->run_end - offset;
        bytes += w->counting ? 0 : into;
        count -= into;
    } else {
        if (w->pending != 0)
            put_record(w);
        w->any = true;
        w->run_end = w->record_at = offset;
    }
    w->bytes += count;
    w->highest = w->run_end + count - 1;
    while (count != 0) {
        std::size_t room = 16 - w->record_at % 16 - w->pending;
        std::size_t take = std::min(room, count);
        if (!w->counting)
            std::memcpy(w->record + w->pending, bytes, take);
        w->pending += take;
        w->run_end += take;
        bytes += w->counting ? 0 : take;
        count -= take;
        if (take == room)
            put_record(w);
    }
}

void end_export(export_writer *w)
{
    if (w->pending != 0)
        put_record(w);
    if (w->counting)
        return;
    if (w->intel) {
        intel_record(w->text, 1, 0, nullptr, 0);
    } else {
        if (w->records <= 0xFFFF)
            motorola_record(w->text, '5', 2, static_cast<std::uint32_t>(w->records), nullptr, 0);
        else if (w->records <= 0xFFFFFF)
            motorola_record(w->text, '6', 3, static_cast<std::uint32_t>(w->records), nullptr, 0);
        motorola_record(w->text, end_type(w->address_bytes), w->address_bytes, 0, nullptr, 0);
    }
    give_text(w, true);
}

std::uint64_t export_size(const export_writer &w, bool intel)
{
    /* A record of n data bytes is 12 + 2n characters in Intel HEX (the
    ** colon, count, address, type, data, checksum and LF), and 7 + 2 (a +
    ** n) as an S-record with an address of a bytes (the type's two, the
    ** count, address, data, checksum and LF). */
    if (intel)
        return w.records * 12 + 2 * w.bytes + w.segments * 16 + 12;
    std::uint64_t a = address_bytes_for(w.highest);
    std::uint64_t count_record = w.records <= 0xFFFF ? 11 : w.records <= 0xFFFFFF ? 13 : 0;
    return 11 + w.records * (7 + 2 * a) + 2 * w.bytes + count_record + 7 + 2 * a;
}

namespace {

/* Whether `line`, whose bytes start at offset `first`, agrees on the
** bytes that it shares with `furthest`, which starts at `furthest_first`
** and ends at or past `first` (both read from `read` and `text`). */
bool agrees(const script_lines &read, const char *text, const patch_line &line, std::uint64_t first,
            const patch_line &furthest, std::uint64_t furthest_first, bool restore)
{
    std::string bytes(line.new_size, '\0');
    std::string furthest_bytes(furthest.new_size, '\0');
    line_bytes(read, text, line, restore, &bytes[0]);
    line_bytes(read, text, furthest, restore, &furthest_bytes[0]);
    std::uint64_t end = std::min(first + line.new_size, furthest_first + furthest.new_size);
    return std::memcmp(bytes.data(), furthest_bytes.data() + (first - furthest_first), end - first) == 0;
}

/* How a streamed plan ended: with every line planned; at the first valid
** line that goes back, or one that overlaps another with other bytes; or
** with the script declined by the quick reading. */
enum class streamed_plan { planned, went_back, overlap, not_read };

/* The place of line `i` in the export, in *p; false, the line kept among
** the plan's exceptions with its fault, when it has none there. */
bool placed_in_export(const patch_line &line, std::size_t i, std::uint64_t base, export_plan *plan, line_place *p)
{
    *p = {0, 0, line_verdict::invalid, line_fault::none};
    p->fault = line_fault_of(line, base, export_space, &p->address);
    if (p->fault == line_fault::none)
        return true;
    plan->outcome.exceptions.push_back({static_cast<std::uint32_t>(i), *p, line});
    return false;
}

/* The plan of an export whose lines are streamed: each line's fault, and
** the overlap sweep, which for lines in ascending order keeps only the
** furthest-reaching line, as they come. */
streamed_plan plan_streamed(const script_run &s, std::uint64_t base, bool restore, export_plan *plan)
{
    line_source l;
    begin_lines(s, &l);
    streamed_plan result = streamed_plan::planned;
    bool any = false;
    std::uint64_t last_first = 0;
    patch_line furthest{};
    std::uint64_t furthest_first = 0;
    std::uint64_t furthest_last = 0;
    std::size_t i = 0;
    for (const patch_line *line; (line = line_at(&l, i)) != nullptr; ++i) {
        line_place p{};
        if (!placed_in_export(*line, i, base, plan, &p))
            continue;
        std::uint64_t first = p.address - base;
        std::uint64_t last = first + line->new_size - 1;
        if (first < last_first) {
            result = streamed_plan::went_back;
            break;
        }
        if (any && first <= furthest_last &&
            !agrees(l.reading.quick, s.text, *line, first, furthest, furthest_first, restore)) {
            result = streamed_plan::overlap;
            break;
        }
        if (!any || last > furthest_last) {
            furthest = *line;
            furthest_first = first;
            furthest_last = last;
        }
        any = true;
        last_first = first;
        ++plan->outcome.done_now;
        export_bytes(&plan->counted, first, nullptr, line->new_size);
    }
    end_lines(&l);
    return l.taken ? result : streamed_plan::not_read;
}

/* The bytes of an indexed line, to `out`, which has room for them. */
void indexed_bytes(const char *text, const indexed_line &line, char *out)
{
    std::uint32_t count = line.size & 0x7FFFFFFF;
    if (line.size >> 31 != 0)
        std::memset(out, 0xFF, count);
    else
        decode_pairs(reinterpret_cast<const unsigned char *>(text) + line.from, count,
                     reinterpret_cast<unsigned char *>(out));
}

/* The plan of an export whose lines go back, by the index of its valid
** lines: the lines' faults as they come, then the index sorted by offset
** (script order among equal ones) and swept for overlaps.  False when the
** quick reading declines the script, or lines overlap with other bytes:
** its lines must then be placed. */
bool plan_indexed(const script_run &s, std::uint64_t base, bool restore, export_plan *plan)
{
    line_source l;
    begin_lines(s, &l);
    std::size_t i = 0;
    for (const patch_line *line; (line = line_at(&l, i)) != nullptr; ++i) {
        line_place p{};
        if (!placed_in_export(*line, i, base, plan, &p))
            continue;
        bool ff = restore && line->old_ff;
        std::uint32_t from = restore && !ff ? line->old_from : line->new_from;
        plan->index.push_back({static_cast<std::uint32_t>(p.address - base), from,
                               line->new_size | (ff ? std::uint32_t{1} << 31 : 0)});
        ++plan->outcome.done_now;
    }
    end_lines(&l);
    if (!l.taken)
        return false;
    std::sort(plan->index.begin(), plan->index.end(), [](const indexed_line &a, const indexed_line &b) {
        return a.offset != b.offset ? a.offset < b.offset : a.from < b.from;
    });
    const std::deque<indexed_line> &index = plan->index;
    auto span_of = [&index](std::size_t n, patched_span *span) {
        std::uint64_t count = index[n].size & 0x7FFFFFFF;
        *span = {index[n].offset, index[n].offset + count - 1, static_cast<std::uint32_t>(n)};
        return count != 0;
    };
    bool agree = true;
    std::string bytes;
    std::string furthest_bytes;
    auto meet = [&](const patched_span &span, const patched_span &furthest) {
        const indexed_line &line = index[span.line];
        const indexed_line &far = index[furthest.line];
        bytes.resize(line.size & 0x7FFFFFFF);
        furthest_bytes.resize(far.size & 0x7FFFFFFF);
        indexed_bytes(s.text, line, &bytes[0]);
        indexed_bytes(s.text, far, &furthest_bytes[0]);
        std::uint64_t shared = std::min(span.last, furthest.last) - span.first + 1;
        if (std::memcmp(bytes.data(), furthest_bytes.data() + (span.first - furthest.first), shared) != 0)
            agree = false;
        return true;
    };
    /* Sorted already, so swept in one pass: nothing to undo. */
    sweep_overlaps(index.size(), span_of, meet, [] {});
    if (!agree)
        return false;
    for (const indexed_line &line : index)
        export_bytes(&plan->counted, line.offset, nullptr, line.size & 0x7FFFFFFF);
    return true;
}

void to_save(void *context, const char *text, std::size_t count)
{
    save_part(static_cast<save_in_parts *>(context), text, count);
}

void to_string(void *context, const char *text, std::size_t count)
{
    static_cast<std::string *>(context)->append(text, count);
}

/* A save begun; abandoned unless it was ended, so that a run that ends by
** an exception leaves no new file behind. */
struct begun_save {
    save_in_parts save{};
    bool open = false;
    begun_save() = default;
    begun_save(const begun_save &) = delete;
    begun_save &operator=(const begun_save &) = delete;
    ~begun_save()
    {
        if (open)
            abandon_save(&save);
    }
};

/* A plan of nothing yet, to be made the `way` named. */
export_plan fresh_plan(export_way way)
{
    export_plan plan{};
    plan.counted = counting_export();
    plan.way = way;
    return plan;
}

} // namespace

export_plan plan_export(script_run *s, std::uint64_t base, bool restore)
{
    export_plan plan = fresh_plan(export_way::streamed);
    streamed_plan streamed = plan_streamed(*s, base, restore, &plan);
    if (streamed == streamed_plan::went_back) {
        plan = fresh_plan(export_way::indexed);
        if (!plan_indexed(*s, base, restore, &plan))
            streamed = streamed_plan::overlap;
    }
    if (streamed == streamed_plan::overlap || streamed == streamed_plan::not_read) {
        /* The general way: every line read and placed. */
        plan = fresh_plan(export_way::placed);
        s->read = read_patch_lines(s->text, s->size);
        script_places placed = place_lines(s->read, s->text, base, export_space, restore, true);
        for (line_place &p : placed.places)
            if (p.verdict != line_verdict::invalid)
                p.verdict = line_verdict::done_now;
        plan.outcome = outcome_of(s->read, placed);
        plan.order = lines_by_address(placed.places);
        plan.places = std::move(placed.places);
        for (std::uint32_t i : plan.order)
            if (plan.places[i].verdict != line_verdict::invalid)
                export_bytes(&plan.counted, plan.places[i].address - base, nullptr, s->read.lines[i].new_size);
    }
    end_export(&plan.counted);
    return plan;
}

bool write_export(const script_run &s, const export_plan &plan, std::uint64_t base, bool restore, export_writer *w)
{
    std::string bytes;
    auto put = [&](const script_lines &read, const patch_line &line, std::uint64_t offset) {
        bytes.resize(line.new_size);
        line_bytes(read, s.text, line, restore, &bytes[0]);
        export_bytes(w, offset, bytes.data(), bytes.size());
    };
    if (plan.way == export_way::placed) {
        for (std::uint32_t i : plan.order)
            if (plan.places[i].verdict != line_verdict::invalid)
                put(s.read, s.read.lines[i], plan.places[i].address - base);
        end_export(w);
        return true;
    }
    if (plan.way == export_way::indexed) {
        for (const indexed_line &line : plan.index) {
            bytes.resize(line.size & 0x7FFFFFFF);
            indexed_bytes(s.text, line, &bytes[0]);
            export_bytes(w, line.offset, bytes.data(), bytes.size());
        }
        end_export(w);
        return true;
    }
    /* The lines read again, as the plan found them: the valid ones in
    ** order and as many in all. */
    line_source l;
    begin_lines(s, &l);
    bool same = true;
    std::uint64_t reached = 0;
    std::size_t i = 0;
    for (const patch_line *line; same && (line = line_at(&l, i)) != nullptr; ++i) {
        std::uint64_t address = 0;
        if (line_fault_of(*line, base, export_space, &address) != line_fault::none)
            continue;
        same = address - base >= reached;
        reached = address - base;
        put(l.reading.quick, *line, address - base);
    }
    end_lines(&l);
    end_export(w);
    return same && l.taken && i == plan.outcome.done_now + plan.outcome.exceptions.size();
}

save_outcome save_export(const char *name, const save_options &options, const script_run &s,
                         const file_bytes &script, const export_plan &plan, std::uint64_t base, bool restore,
                         bool intel, bool *lost)
{
    *lost = false;
    begun_save out;
    save_outcome begun = begin_save(name, options, &out.save);
    if (begun.failed != save_step::done)
        return begun;
    if (out.save.direct) {
        /* A device or a FIFO takes the text whole, once it is all made. */
        std::string text;
        export_writer w = writing_export(intel, plan.counted.highest, to_string, &text);
        *lost = !write_export(s, plan, base, restore, &w) || lost_while_mapped(script);
        return *lost ? begun : save_file(name, text.data(), text.size(), options);
    }
    out.open = true;
    reserve_parts(&out.save, export_size(plan.counted, intel));
    export_writer w = writing_export(intel, plan.counted.highest, to_save, &out.save);
    *lost = !write_export(s, plan, base, restore, &w) || lost_while_mapped(script);
    if (*lost)
        return begun;
    out.open = false;
    return end_save(&out.save);
}
