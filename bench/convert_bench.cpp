/*
** Throughput of the conversion over scripts held in memory: a 4 KiB, a
** 1 MiB and a 100 MiB typical generated script, and a 32 MiB script of
** every shape that the generator makes, in both modes, reported in bytes
** of script per second (and, for the shapes, in lines per second).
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
#include <iterator>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "convert.h"
#include "script_gen.h"

namespace {

/* The same script is reused by both modes. */
const std::string &script_of(std::size_t size, bench::script_shape shape)
{
    struct made_script {
        std::size_t size;
        bench::script_shape shape;
        std::string text;
    };
    static std::vector<made_script> made;
    for (const made_script &entry : made)
        if (entry.size == size && entry.shape == shape)
            return entry.text;
    made.push_back({size, shape, bench::make_patch_script(size, 1, shape)});
    return made.back().text;
}

/* Range 0 is the size, range 1 (when given) the shape's index in
** all_shapes. */
void convert_in_memory(benchmark::State &state, patch_mode mode)
{
    bench::script_shape shape = bench::script_shape::typical;
    if (state.range(1) >= 0) {
        shape = bench::all_shapes[state.range(1)];
        state.SetLabel(bench::shape_name(shape));
    }
    const std::string &script = script_of(static_cast<std::size_t>(state.range(0)), shape);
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
    if (state.range(1) >= 0) {
        std::size_t lines = 0;
        for (char c : script)
            lines += c == '\n' ? 1 : 0;
        state.counters["lines"] = benchmark::Counter(static_cast<double>(state.iterations() * lines),
                                                     benchmark::Counter::kIsRate);
    }
    for (char *block : blocks)
        std::free(block);
}

void apply(benchmark::State &state) { convert_in_memory(state, patch_mode::apply); }
void restore(benchmark::State &state) { convert_in_memory(state, patch_mode::restore); }

constexpr std::int64_t kib = 1024;
constexpr std::int64_t shape_size = 32 * kib * kib;

void sizes_and_shapes(benchmark::internal::Benchmark *b)
{
    for (std::int64_t size : {4 * kib, kib * kib, 100 * kib * kib})
        b->Args({size, -1});
    for (std::int64_t shape = 0; shape < static_cast<std::int64_t>(std::size(bench::all_shapes)); ++shape)
        b->Args({shape_size, shape});
    b->ArgNames({"size", "shape"});
}

BENCHMARK(apply)->Apply(sizes_and_shapes)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(restore)->Apply(sizes_and_shapes)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
