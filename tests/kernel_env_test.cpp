/*
** Every kernel through the driver's load of scripts: generated scripts of
** each size at which the load changes (copied, mapped, read into a huge
** page, mapped with a front that grows many times), in both modes, give
** the reference scanner's bytes under every kernel, loaded and converted
** in process with each kernel forced, and through the built dravik with
** DRAVIK_KERNEL set to each kernel's name and to values that name none,
** which are ignored: every run writes the same file and says the same.
*/
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "convert.h"
#include "script_gen.h"
#include "script_load.h"
#include "script_scan.h"
#include "support.h"
#include "wholefile.h"

namespace {

/* A generated script, and the load that its size gets. */
struct generated_case {
    std::size_t size;
    std::uint64_t seed;
    bench::script_shape shape;
    const char *load;
};

const generated_case generated_cases[] = {
    {std::size_t{40} << 10, 1, bench::script_shape::typical, "copied"},
    {(std::size_t{200} << 10) + 13, 2, bench::script_shape::typical, "mapped"},
    {(std::size_t{3} << 19) + 7, 3, bench::script_shape::typical, "read into a huge page"},
    {(std::size_t{2} << 20) + 4096, 4, bench::script_shape::one_byte_fields, "mapped across a huge page"},
    {(std::size_t{9} << 20) + 777, 5, bench::script_shape::typical, "mapped, the front grown many times"},
    {std::size_t{5} << 20, 6, bench::script_shape::long_fields, "mapped"},
    {std::size_t{3} << 20, 7, bench::script_shape::old_equal_ff, "mapped"},
    {std::size_t{3} << 20, 8, bench::script_shape::single_line, "mapped, one line"},
    {(std::size_t{2} << 20) + 99, 9, bench::script_shape::odd_digit_counts, "mapped"},
    {std::size_t{3} << 20, 10, bench::script_shape::mostly_comments, "mapped"},
    {(std::size_t{1} << 20) - 1, 11, bench::script_shape::sixteen_byte_fields, "mapped, just below a huge page's size"},
};

std::string describe(const generated_case &g)
{
    return std::to_string(g.size) + " bytes, " + bench::shape_name(g.shape) + ", " + g.load;
}

const char *mode_name(patch_mode mode) { return mode == patch_mode::apply ? "apply" : "restore"; }

/* The kernels that this processor runs. */
std::vector<conversion_kernel> kernels()
{
    std::vector<conversion_kernel> found;
    for (conversion_kernel k : {conversion_kernel::portable, conversion_kernel::sse2, conversion_kernel::avx2,
                                conversion_kernel::avx512})
        if (kernel_available(k))
            found.push_back(k);
    return found;
}

TEST(kernels_load, every_kernel_gives_the_reference_bytes_from_the_mapped_load)
{
    const conversion_kernel saved = current_conversion_kernel();
    test::temp_dir dir;
    const std::string path = dir.path("script.vkp");
    slack_count = 4;
    for (const generated_case &g : generated_cases) {
        const std::string text = bench::make_patch_script(g.size, g.seed, g.shape);
        test::write_file(path, text);
        for (patch_mode mode : {patch_mode::apply, patch_mode::restore}) {
            const std::string expected = scan_script(text, mode).bytes;
            ASSERT_FALSE(expected.empty()) << describe(g);
            for (conversion_kernel k : kernels()) {
                SCOPED_TRACE(describe(g) + ", " + mode_name(mode) + ", " + kernel_name(k));
                ASSERT_TRUE(force_conversion_kernel(k));
                char *block = load_script(path.c_str());
                ASSERT_NE(block, nullptr);
                std::size_t count = 0;
                EXPECT_TRUE(convert_script(block, mode, path.c_str(), &count));
                ASSERT_EQ(count, expected.size());
                EXPECT_TRUE(std::string(block, count) == expected) << "the bytes differ";
                release_script(block);
            }
        }
    }
    slack_count = 0;
    force_conversion_kernel(saved);
}

/* DRAVIK_KERNEL's values: each kernel's name, then values that name none
** (empty, another case, a prefix, a blank after a name, another name). */
const char *const kernel_values[] = {"portable", "sse2", "avx2", "avx512", "", "AVX2", "avx", "sse2 ", "neon", "auto"};

TEST(kernels_env, the_built_dravik_gives_the_same_output_under_every_value)
{
    /* The run without the variable is the one that the others match. */
    unsetenv("DRAVIK_KERNEL");
    test::temp_dir dir;
    const std::string script = dir.path("script.vkp");
    const std::string output = dir.path("script.bin");
    for (const generated_case &g : generated_cases) {
        const std::string text = bench::make_patch_script(g.size, g.seed, g.shape);
        test::write_file(script, text);
        for (patch_mode mode : {patch_mode::apply, patch_mode::restore}) {
            std::vector<std::string> args;
            if (mode == patch_mode::restore)
                args.emplace_back("0");
            args.push_back(script);
            const std::string expected = scan_script(text, mode).bytes;
            test::run_result plain = test::run(DRAVIK_BINARY, args, dir.root);
            ASSERT_EQ(plain.status, 0) << describe(g) << ", " << mode_name(mode) << ": " << plain.err;
            EXPECT_EQ(plain.out, test::created(output));
            EXPECT_EQ(plain.err, "");
            ASSERT_TRUE(test::read_file(output) == expected)
                << describe(g) << ", " << mode_name(mode) << ": the output is not the reference scanner's";
            for (const char *value : kernel_values) {
                SCOPED_TRACE(describe(g) + ", " + mode_name(mode) + ", DRAVIK_KERNEL=\"" + value + "\"");
                test::write_file(output, "");
                test::run_result r = test::run(DRAVIK_BINARY, args, dir.root, {std::string("DRAVIK_KERNEL=") + value});
                EXPECT_EQ(r.status, plain.status);
                EXPECT_EQ(r.out, plain.out);
                EXPECT_EQ(r.err, plain.err);
                ASSERT_TRUE(test::read_file(output) == expected) << "the output differs";
            }
        }
    }
}

} // namespace
