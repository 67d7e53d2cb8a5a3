/*
** The export's runs and the records of both formats.
*/
#include "image_export.h"

#include <algorithm>

namespace {

const char digits[] = "0123456789ABCDEF";

void put_byte(std::string &out, unsigned byte)
{
    out += digits[(byte >> 4) & 15];
    out += digits[byte & 15];
}

/* Calls `record(address, from, count)` for each data record of `runs`:
** up to 16 bytes, ending at a multiple of 16 or at the run's end. */
template <typename F> void for_each_record(const std::vector<byte_run> &runs, F record)
{
    for (const byte_run &run : runs) {
        std::size_t done = 0;
        while (done < run.bytes.size()) {
            std::uint64_t address = std::uint64_t{run.address} + done;
            std::size_t count = std::min<std::size_t>(16 - address % 16, run.bytes.size() - done);
            record(static_cast<std::uint32_t>(address), run.bytes.data() + done, count);
            done += count;
        }
    }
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

} // namespace

std::vector<byte_run> join_runs(const script_lines &read, const char *text, const std::vector<line_place> &places,
                                std::uint64_t base, bool restore)
{
    std::vector<byte_run> runs;
    std::string bytes;
    for (std::uint32_t i : lines_by_address(places)) {
        if (places[i].verdict == line_verdict::invalid)
            continue;
        const patch_line &line = read.lines[i];
        bytes.resize(line.new_size);
        line_bytes(read, text, line, restore, &bytes[0]);
        auto address = static_cast<std::uint32_t>(places[i].address - base);
        if (!runs.empty() && std::uint64_t{runs.back().address} + runs.back().bytes.size() >= address) {
            /* Touching, or overlapping with the same bytes: what reaches
            ** past the run's end extends it. */
            byte_run &run = runs.back();
            std::size_t into = address - run.address;
            if (into + bytes.size() > run.bytes.size())
                run.bytes.append(bytes, run.bytes.size() - into, std::string::npos);
        } else {
            runs.push_back({address, bytes});
        }
    }
    return runs;
}

std::string intel_hex_records(const std::vector<byte_run> &runs)
{
    std::string out;
    std::uint32_t segment = 0;
    for_each_record(runs, [&](std::uint32_t address, const char *data, std::size_t count) {
        if (address >> 16 != segment) {
            segment = address >> 16;
            const char upper[2] = {static_cast<char>(segment >> 8), static_cast<char>(segment & 0xFF)};
            intel_record(out, 4, 0, upper, 2);
        }
        intel_record(out, 0, address & 0xFFFF, data, count);
    });
    intel_record(out, 1, 0, nullptr, 0);
    return out;
}

std::string motorola_records(const std::vector<byte_run> &runs)
{
    std::uint64_t highest = 0;
    for (const byte_run &run : runs)
        highest = std::max<std::uint64_t>(highest, run.address + run.bytes.size() - 1);
    unsigned address_bytes = highest <= 0xFFFF ? 2 : highest <= 0xFFFFFF ? 3 : 4;
    char data_type = static_cast<char>('0' + address_bytes - 1);
    char end_type = static_cast<char>('0' + 11 - address_bytes);

    std::string out;
    motorola_record(out, '0', 2, 0, nullptr, 0);
    std::size_t records = 0;
    for_each_record(runs, [&](std::uint32_t address, const char *data, std::size_t count) {
        motorola_record(out, data_type, address_bytes, address, data, count);
        ++records;
    });
    if (records <= 0xFFFF)
        motorola_record(out, '5', 2, static_cast<std::uint32_t>(records), nullptr, 0);
    else if (records <= 0xFFFFFF)
        motorola_record(out, '6', 3, static_cast<std::uint32_t>(records), nullptr, 0);
    motorola_record(out, end_type, address_bytes, 0, nullptr, 0);
    return out;
}
