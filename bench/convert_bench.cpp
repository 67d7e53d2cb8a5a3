/*
** Throughput of the conversion over scripts held in memory: a 4 KiB, a
** 1 MiB and a 100 MiB generated script, in both modes, reported in bytes
** of script per second.
**
** The conversion rewrites its block, so every block is refreshed from a
** clean copy before it is converted again, outside the timed span.  Small
** scripts are converted in batches of fresh copies, so that the clock is
** read once per batch rather than once per microsecond of work; each block
** is allocated at exactly its length plus the four zeros, as the loader
** hands it out.
*/
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "convert.h"
#include "script_gen.h"

namespace {

/* The same script is reused by both modes. */
const std::string &script_of_size(std::size_t size)
{
    static std::vector<std::pair<std::size_t, std::string>> made;
    for (const auto &entry : made)
        if (entry.first == size)
            return entry.second;
    made.emplace_back(size, bench::make_patch_script(size));
    return made.back().second;
}

void convert_in_memory(benchmark::State &state, patch_mode mode)
{
    const std::string &script = script_of_size(static_cast<std::size_t>(state.range(0)));
    const std::size_t batch = script.size() < (std::size_t{64} << 10) ? (std::size_t{256} << 10) / script.size() : 1;
    std::vector<char *> blocks(batch);
    for (char *&block : blocks)
        block = static_cast<char *>(std::malloc(script.size() + 4));

    std::size_t output = 0;
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop's idiom
        for (char *block : blocks) {
            std::memcpy(block, script.data(), script.size());
            std::memset(block + script.size(), 0, 4);
        }
        auto start = std::chrono::steady_clock::now();
        for (char *block : blocks) {
            output = convert_patch_script(block, mode);
            benchmark::DoNotOptimize(output);
        }
        auto stop = std::chrono::steady_clock::now();
        benchmark::ClobberMemory();
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * batch * script.size()));
    state.counters["output_bytes"] = static_cast<double>(output);
    for (char *block : blocks)
        std::free(block);
}

void apply(benchmark::State &state) { convert_in_memory(state, patch_mode::apply); }
void restore(benchmark::State &state) { convert_in_memory(state, patch_mode::restore); }

constexpr std::int64_t kib = 1024;

BENCHMARK(apply)->Arg(4 * kib)->Arg(kib * kib)->Arg(100 * kib * kib)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(restore)->Arg(4 * kib)->Arg(kib * kib)->Arg(100 * kib * kib)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
