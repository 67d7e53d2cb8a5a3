/*
** The patch script conversion: the format's edge cases in both modes, the
** digit values, and the bound on how far past a script the scan reads,
** for every kernel that the processor runs, each against the reference
** scanner; and the fast kernels on generated scripts of several MiB and on
** scripts with bytes planted where the kernels' reading changes gear.
*/
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "convert.h"
#include "convert_internal.h"
#include "script_scan.h"
#include "script_gen.h"
#include "support.h"

using namespace std::string_literals;

namespace {

/* Convert `script` with the tool's conversion, from a block of exactly
** the script's length plus four, so that a read beyond the four zeros
** faults. */
std::string convert(const std::string &script, patch_mode mode)
{
    test::exact_block block(script, script.size() + 4);
    std::size_t count = convert_patch_script(block.data(), mode);
    return std::string(block.data(), count);
}

/* The kernels that this processor runs, the fastest last. */
std::vector<conversion_kernel> kernels()
{
    std::vector<conversion_kernel> found;
    for (conversion_kernel k : {conversion_kernel::portable, conversion_kernel::sse2, conversion_kernel::avx2,
                                conversion_kernel::avx512})
        if (kernel_available(k))
            found.push_back(k);
    return found;
}

/* Puts back the kernel in use before the test. */
struct kernel_restorer {
    conversion_kernel saved = current_conversion_kernel();
    kernel_restorer() = default;
    kernel_restorer(const kernel_restorer &) = delete;
    kernel_restorer &operator=(const kernel_restorer &) = delete;
    ~kernel_restorer() { force_conversion_kernel(saved); }
};

/* Every kernel but the AVX-512 one, which only the newer processors run
** (where it runs, every case below runs it too). */
TEST(conversion_kernels, the_processor_runs_every_kernel)
{
    for (conversion_kernel k : {conversion_kernel::portable, conversion_kernel::sse2, conversion_kernel::avx2}) {
        if (!kernel_available(k))
            DRAVIK_SKIP("the " << kernel_name(k) << " kernel does not run here; its cases are not run");
    }
}

/* The processor that choose_kernel is shown in the choice cases: the
** kernels whose bits are set in `processor_runs`. */
unsigned processor_runs = 0;

bool runs_on_that_processor(conversion_kernel k) { return (processor_runs >> static_cast<unsigned>(k) & 1U) != 0; }

constexpr unsigned portable_bit = 1U << static_cast<unsigned>(conversion_kernel::portable);
constexpr unsigned sse2_bit = 1U << static_cast<unsigned>(conversion_kernel::sse2);
constexpr unsigned avx2_bit = 1U << static_cast<unsigned>(conversion_kernel::avx2);
constexpr unsigned avx512_bit = 1U << static_cast<unsigned>(conversion_kernel::avx512);
constexpr unsigned every_bit = portable_bit | sse2_bit | avx2_bit | avx512_bit;

/* DRAVIK_KERNEL's value (null: not set), the kernels that the processor
** runs, and the kernel chosen: the named one where it runs, else the
** fastest that does. */
struct choice_case {
    const char *named;
    unsigned runs;
    conversion_kernel chosen;
};

const choice_case choice_cases[] = {
    {nullptr, every_bit, conversion_kernel::avx512},
    {"avx2", every_bit, conversion_kernel::avx2},
    {"sse2", every_bit, conversion_kernel::sse2},
    {"avx512", every_bit, conversion_kernel::avx512},
    {"avx512", portable_bit | sse2_bit | avx2_bit, conversion_kernel::avx2},
    {"AVX512", every_bit, conversion_kernel::avx512},
    {"avx51", every_bit, conversion_kernel::avx512},
    {nullptr, portable_bit | sse2_bit | avx2_bit, conversion_kernel::avx2},
    {nullptr, portable_bit | sse2_bit, conversion_kernel::sse2},
    {nullptr, portable_bit, conversion_kernel::portable},
    {nullptr, 0, conversion_kernel::portable},
    {"portable", portable_bit | sse2_bit | avx2_bit, conversion_kernel::portable},
    {"sse2", portable_bit | sse2_bit | avx2_bit, conversion_kernel::sse2},
    {"avx2", portable_bit | sse2_bit | avx2_bit, conversion_kernel::avx2},
    /* A kernel that the processor lacks: the fastest that it runs. */
    {"avx2", portable_bit | sse2_bit, conversion_kernel::sse2},
    {"avx2", portable_bit, conversion_kernel::portable},
    {"sse2", portable_bit, conversion_kernel::portable},
    {"sse2", portable_bit | avx2_bit, conversion_kernel::avx2},
    {"portable", 0, conversion_kernel::portable},
    /* Values that name no kernel. */
    {"", portable_bit | sse2_bit | avx2_bit, conversion_kernel::avx2},
    {"AVX2", portable_bit | sse2_bit | avx2_bit, conversion_kernel::avx2},
    {"avx", portable_bit | sse2_bit | avx2_bit, conversion_kernel::avx2},
    {"avx2 ", portable_bit | sse2_bit | avx2_bit, conversion_kernel::avx2},
    {"sse2x", portable_bit | sse2_bit, conversion_kernel::sse2},
    {"neon", portable_bit | sse2_bit, conversion_kernel::sse2},
    {"Portable", portable_bit | sse2_bit | avx2_bit, conversion_kernel::avx2},
};

TEST(conversion_kernels, a_named_kernel_is_chosen_where_the_processor_runs_it)
{
    for (const choice_case &c : choice_cases) {
        SCOPED_TRACE(std::string(c.named == nullptr ? "(not set)" : "\"" + std::string(c.named) + "\"") +
                     ", processor runs " + std::to_string(c.runs));
        processor_runs = c.runs;
        EXPECT_STREQ(kernel_name(choose_kernel(c.named, runs_on_that_processor)), kernel_name(c.chosen));
    }
}

/* The kernel in use at start-up is the one that this process's
** DRAVIK_KERNEL chooses on this processor (the built dravik under every
** value is run by kernel_env_test). */
TEST(conversion_kernels, the_start_up_choice_follows_the_environment)
{
    EXPECT_EQ(current_conversion_kernel(), choose_kernel(std::getenv("DRAVIK_KERNEL"), kernel_available));
    EXPECT_TRUE(kernel_available(current_conversion_kernel()));
}

TEST(conversion_kernels, each_has_its_name_and_only_a_kernel_can_be_forced)
{
    kernel_restorer restore;
    EXPECT_STREQ(kernel_name(conversion_kernel::portable), "portable");
    EXPECT_STREQ(kernel_name(conversion_kernel::sse2), "sse2");
    EXPECT_STREQ(kernel_name(conversion_kernel::avx2), "avx2");
    EXPECT_STREQ(kernel_name(conversion_kernel::avx512), "avx512");
    const auto none = static_cast<conversion_kernel>(4);
    EXPECT_STREQ(kernel_name(none), "");
    EXPECT_FALSE(kernel_available(none));
    const conversion_kernel before = current_conversion_kernel();
    EXPECT_FALSE(force_conversion_kernel(none));
    EXPECT_EQ(current_conversion_kernel(), before);
    EXPECT_TRUE(kernel_available(conversion_kernel::portable));
    for (conversion_kernel k : kernels()) {
        EXPECT_TRUE(force_conversion_kernel(k));
        EXPECT_EQ(current_conversion_kernel(), k);
    }
}

struct format_case {
    const char *name;
    std::string script;
    const char *apply;
    const char *restore;
};

const format_case format_cases[] = {
    {"plain script", "00001000: 0102 0304\r\n00001002: 0506 0708\r\n", "03 04 07 08", "01 02 05 06"},
    {"last line without CR LF", "00001000: 0102 0304\r\n00001002: 0506 0708", "03 04 07 08", "01 02 05 06"},
    {"flag on, one-field lines", "#pragma enable old_equal_ff\r\n00001000: 0304\r\n00001002: 0708\r\n",
     "03 04 07 08", "FF FF FF FF"},
    {"flag on, two-field lines", "#pragma enable old_equal_ff\r\n00001000: 0102 0304\r\n00001002: 0506 0708\r\n",
     "01 02 05 06", "FF FF FF FF"},
    {"longer pragma text", "#pragma disable warn_no_old_on_apply\r\n00001000: 0304\r\n", "03 04", "FF FF"},
    {"flag switched back after a patch line",
     "#pragma enable old_equal_ff\r\n00001000: 0304\r\n#pragma enable warn_no_old\r\n00001002: 0506 0708\r\n",
     "03 04 07 08", "FF FF 05 06"},
    {"second of two pragmas not obeyed",
     "#pragma disable warn_no_old\r\n#pragma enable warn_no_old\r\n00001000: 0304\r\n", "03 04", "FF FF"},
    {"pragma after a comment not obeyed",
     "; header\r\n#pragma enable old_equal_ff\r\n00001000: 0304\r\n00001002: 0708\r\n", "00 00 01 00 20",
     "03 04 07 08"},
    {"pragma in other letter case", "#Pragma enable old_equal_ff\r\n00001000: 0102 0304\r\n", "03 04", "01 02"},
    {"pragma indented", " #pragma enable old_equal_ff\r\n00001000: 0102 0304\r\n", "03 04", "01 02"},
    {"two comment lines, the second with a colon", "; first\r\n; see: 0A0B 0C0D\r\n00001000: 0102 0304\r\n",
     "0C 0D 03 04", "0A 0B 01 02"},
    {"comment with a colon after a patch line",
     "00001000: 0102 0304\r\n; see: 0A0B 0C0D\r\n00001002: 0506 0708\r\n", "03 04 07 08", "01 02 05 06"},
    {"text after the comment's close", "/* c */ x: 0A0B 0C0D\r\n00001000: 0102 0304\r\n", "0C 0D 03 04",
     "0A 0B 01 02"},
    {"block comment never closed", "/* open\r\n00001000: 0102 0304\r\n", "none", "none"},
    {"line beginning with two slashes and holding a colon", "// see: 0A0B 0C0D\r\n00001000: 0102 0304\r\n",
     "0C 0D 03 04", "0A 0B 01 02"},
    {"leading blanks", "   00001000: 0102 0304\r\n", "03 04", "01 02"},
    {"lower-case and other non-digits", "00001000: 0102 aBAb\r\n", "0B A0", "01 02"},
    {"one-field line with the flag off", "00001000: 0304\r\n00001002: 0506 0708\r\n", "00 00 01 00 20",
     "03 04 05 06"},
    {"odd digit count in the new field", "00001000: 0102 030\r\n00001002: 0506 0708\r\n",
     "03 00 00 00 01 00 20", "01 02 05 06"},
    {"odd digit count in the old field", "00001000: 010 0304\r\n00001002: 0506 0708\r\n", "03 04 07 08",
     "01 00 03 04 05 06"},
    {"no separator after the colon", "00001000:0102 0304\r\n", "03 04", "10 20 03 04"},
    {"two blanks after the colon", "00001000:  0102 0304\r\n", "01 02", "none"},
    {"two blanks between the fields", "00001000: 0102  0304\r\n00001002: 0506 0708\r\n", "07 08",
     "01 02 05 06"},
    {"tab between the fields", "00001000: 0102\t0304\r\n", "00", "01 02 00 30 40 00"},
    {"location and colon only", "00001000:\r\n00001002: 0506 0708\r\n", "05 06", "00 00 01 00 20"},
    {"lines ended by LF alone", "00001000: 0102 0304\n00001002: 0506 0708\n", "03 04 00 00 01 00 20", "01 02"},
    {"lines ended by CR alone", "00001000: 0102 0304\r00001002: 0506 0708\r", "03 04 07 08", "01 02 05 06"},
    {"zero byte inside the location field", "0000\0 0102 0304\r\n"s, "03 04", "01 02"},
    {"zero byte at a line start", "00001000: 0102 0304\r\n\0" "00001002: 0506 0708\r\n"s, "03 04", "01 02"},
    {"comments only", "; one\r\n; two\r\n/* three */\r\n", "none", "none"},
    {"empty script", "", "none", "none"},
    {"comment line starts are not seen after a bare CR", "00001000: 0102 0304\r; x: 0A0B 0C0D\r", "03 04 0C 0D",
     "01 02 0A 0B"},
    {"a slash without a star is a patch line", "/x: 0A0B 0C0D\r\n", "0C 0D", "0A 0B"},
    {"a comment closed at once", "/**/ x: 0A0B 0C0D\r\n", "0C 0D", "0A 0B"},
    {"a slash after the opening does not close", "/*/ x: 0A0B 0C0D */ y: 0102 0304\r\n", "03 04", "01 02"},
    {"zero byte inside the old field stops it", "x: 01\0" "2 0304\r\n"s, "20 03 04", "01"},
    {"zero byte as the second digit of a pair", "x: 1\0" "2 0304\r\n"s, "20 03 04", "10 20 03 04"},
    {"flag on ignores the second field", "#pragma disable warn_no_old\r\nx: 0102 0304\r\n", "01 02", "FF FF"},
    {"a comment line after a comment line is read for its colon",
     "00001000: 0102 0304\r\n; one\r\n; two: 0A0B 0C0D\r\n", "03 04 0C 0D", "01 02 0A 0B"},
    {"a colon that begins the line after a comment is not its colon",
     "00001000: 0102 0304\r\n; note\r\n:1: 0A0B 0C0D\r\n", "03 04 0C 0D", "01 02 0A 0B"},
    {"a CR right after a line's CR", "00001000: 0102 0304\r\r\n00001002: 0506 0708\r\n", "03 04 07 08",
     "01 02 05 06"},
    {"three fields", "00001000: 01 02 03\r\n00001002: 0506 0708\r\n", "02 07 08", "01 05 06"},
    {"a blank after the new field", "00001000: 0102 0304 \r\n00001002: 0506 0708\r\n", "03 04 07 08",
     "01 02 05 06"},
};

TEST(convert_patch_script, format_cases_in_both_modes)
{
    kernel_restorer restore;
    for (const format_case &c : format_cases) {
        SCOPED_TRACE(std::string(c.name) + ": \"" + c.script + "\"");
        EXPECT_EQ(test::hex(scan_script(c.script, patch_mode::apply).bytes), c.apply);
        EXPECT_EQ(test::hex(scan_script(c.script, patch_mode::restore).bytes), c.restore);
        for (conversion_kernel k : kernels()) {
            SCOPED_TRACE(kernel_name(k));
            force_conversion_kernel(k);
            EXPECT_EQ(test::hex(convert(c.script, patch_mode::apply)), c.apply);
            EXPECT_EQ(test::hex(convert(c.script, patch_mode::restore)), c.restore);
        }
    }
}

/* Patch lines of exactly `length` bytes (0, or 10 and more), the last
** with a location of its own length so that any length can be made. */
std::string patch_lines(std::size_t length)
{
    std::string lines;
    if (length == 0)
        return lines;
    for (std::size_t whole = (length - 10) / 21; whole > 0; --whole)
        lines += "00001000: 0A0B 0C0D\r\n";
    lines += std::string(length - lines.size() - 9, '0') + ": 01 02\r\n";
    return lines;
}

/* Scripts whose searches and fields run long: past what one look at the
** classified text covers, over many 64-byte blocks, across a window. */
const std::string long_scripts[] = {
    "x: " + std::string(80, '1') + " " + std::string(80, 'E') + "\r\nx: 01 02\r\n",
    "x: " + std::string(81, 'A') + " " + std::string(79, '2') + "\r\ny: 0102 0304\r\n",
    std::string(300, 'L') + ": 0102 0304\r\n",
    "; " + std::string(5000, 'c') + "\r\nx: 0A0B 0C0D\r\n",
    "/* " + std::string(4500, '*') + " */ x: 0A0B 0C0D\r\n",
    "#pragma disable warn_no_old\r\nx: " + std::string(200, 'F') + "\r\n",
    "x: 0102 " + std::string(70, '9') + std::string(4200, ' ') + "tail\r\ny: 0304 0506\r\n",
    "x: 0102 0304" + std::string(3000, 'q') + "\0"s + std::string(200, 'r') + ": 0506 0708\r\n",
    std::string(4100, '\n') + ": 0102 0304\r\n",
};

/* Lengths of patch lines to put before a script: none, each offset of a
** block and a few more, and each offset around the end of a window. */
std::vector<std::size_t> block_and_window_leads()
{
    std::vector<std::size_t> leads = {0};
    for (std::size_t lead = 10; lead < 10 + 64 + 8; ++lead)
        leads.push_back(lead);
    for (std::size_t lead = 4096 - 80; lead < 4096 + 16; ++lead)
        leads.push_back(lead);
    return leads;
}

/*
** The conversion looks at the text 64 bytes at a time, in windows of 4 KiB,
** and byte by byte only near a zero byte.  Every format case and every long
** script is converted again behind patch lines that put it at each offset
** of a block and across the edge of a window, with enough patch lines
** behind it for the whole-line form to be taken (it needs a few blocks of
** text after the line), from a block of exactly its length plus four; the
** result must be the reference scanner's.
*/
TEST(convert_patch_script, scripts_at_every_offset_of_a_block_and_a_window)
{
    std::vector<std::string> scripts;
    for (const format_case &c : format_cases)
        scripts.push_back(c.script);
    scripts.insert(scripts.end(), std::begin(long_scripts), std::end(long_scripts));
    /* Searches and fields that end just past one look at the text. */
    for (std::size_t length = 50; length <= 70; ++length) {
        scripts.push_back(std::string(length, 'L') + ": 0102 0304\r\n");
        scripts.push_back("x: " + std::string(length, '1') + " " + std::string(length, '2') + "\r\n");
    }
    /* Lines whose CR, which gives the next line's start, lies on either side
    ** of one look from the line's start, past short fields; and CRs that
    ** stand before the end of the field to read, with a colon after them
    ** that a scan gone on from one of them would take. */
    for (std::size_t blanks = 30; blanks <= 110; blanks += 4)
        scripts.push_back("x: 0102 0304" + std::string(blanks, ' ') + "\r\n");
    for (const char *early_cr : {"x:\r01:2 0304\r\n", "x: 01\r02 03:4 0506\r\n", "x: 0102\r0304 05:6 0708\r\n"})
        scripts.emplace_back(early_cr);
    const std::vector<std::size_t> leads = block_and_window_leads();
    const std::string tail = patch_lines(600);

    kernel_restorer restore;
    for (const std::string &script : scripts) {
        for (std::size_t lead : leads) {
            std::string text = patch_lines(lead);
            text += script;
            text += tail;
            SCOPED_TRACE("\"" + script.substr(0, 80) + "\" after " + std::to_string(lead) + " bytes");
            for (patch_mode mode : {patch_mode::apply, patch_mode::restore}) {
                std::string expected = scan_script(text, mode).bytes;
                for (conversion_kernel k : kernels()) {
                    force_conversion_kernel(k);
                    std::string got = convert(text, mode);
                    ASSERT_EQ(got.size(), expected.size()) << kernel_name(k);
                    ASSERT_TRUE(got == expected) << "bytes differ, " << kernel_name(k);
                }
            }
        }
    }
}

/*
** The long scripts again as the end of the text, behind patch lines that
** put that end at each offset of a block, and long fields that end a few
** bytes before the text does, after locations of many lengths: a field
** that runs long ends in the last classified block, close to the zeros
** after the script, where only the bytes up to them may be read.
*/
TEST(convert_patch_script, long_scripts_at_the_end_of_the_text)
{
    kernel_restorer restore;
    std::vector<std::string> scripts(std::begin(long_scripts), std::end(long_scripts));
    for (std::size_t length = 20; length <= 48; ++length)
        scripts.push_back(std::string(length, 'L') + ": " + std::string(98, '1') + "\r\n00000: 0102 03040506\r\n");
    for (const std::string &script : scripts) {
        for (std::size_t lead : block_and_window_leads()) {
            const std::string text = patch_lines(lead) + script;
            SCOPED_TRACE("\"" + script.substr(0, 80) + "\" after " + std::to_string(lead) + " bytes");
            for (patch_mode mode : {patch_mode::apply, patch_mode::restore}) {
                const std::string expected = scan_script(text, mode).bytes;
                for (conversion_kernel k : kernels()) {
                    force_conversion_kernel(k);
                    ASSERT_TRUE(convert(text, mode) == expected) << "bytes differ, " << kernel_name(k);
                }
            }
        }
    }
}

/* Generated scripts of several MiB: thousands of windows and many of the
** 16 KiB steps in which the zero-free run is extended. */
TEST(convert_patch_script, generated_scripts_of_several_mib)
{
    kernel_restorer restore;
    const struct {
        std::size_t size;
        std::uint64_t seed;
    } scripts[] = {{std::size_t{6} << 20, 1}, {std::size_t{1} << 20, 2}, {(std::size_t{1} << 20) + 777, 3}};
    for (const auto &g : scripts) {
        const std::string script = bench::make_patch_script(g.size, g.seed);
        SCOPED_TRACE(std::to_string(script.size()) + " bytes, seed " + std::to_string(g.seed));
        for (patch_mode mode : {patch_mode::apply, patch_mode::restore}) {
            const std::string expected = scan_script(script, mode).bytes;
            for (conversion_kernel k : kernels()) {
                force_conversion_kernel(k);
                std::string got = convert(script, mode);
                ASSERT_EQ(got.size(), expected.size()) << kernel_name(k);
                ASSERT_TRUE(got == expected) << "bytes differ, " << kernel_name(k);
            }
        }
    }
}

/*
** A conversion given a progress publishes its output's end as it goes: a
** reader on another thread that loads the count finds the bytes before it
** final (as the script's bytes say) while the pass goes on, the count never
** goes back, and it ends at most at the output's length, past 0 for a
** script of several MiB of lines with output (not for one line of that
** length; lines ended by LF alone make one comment, with no output).
** Every kernel, every shape.
*/
TEST(convert_patch_script, published_output_is_final_while_the_pass_goes_on)
{
    kernel_restorer restore;
    for (bench::script_shape shape : bench::all_shapes) {
        const std::string script = bench::make_patch_script(std::size_t{5} << 20, 9, shape);
        SCOPED_TRACE(bench::shape_name(shape));
        for (patch_mode mode : {patch_mode::apply, patch_mode::restore}) {
            const std::string expected = scan_script(script, mode).bytes;
            for (conversion_kernel k : kernels()) {
                SCOPED_TRACE(kernel_name(k));
                force_conversion_kernel(k);
                test::exact_block block(script, script.size() + 4);
                conversion_progress progress;
                std::atomic<bool> ended{false};
                std::size_t looks = 0;
                std::size_t wrong = 0;
                std::size_t went_back = 0;
                std::thread reader([&] {
                    std::size_t last = 0;
                    while (!ended.load()) {
                        std::size_t done = progress.done.load(std::memory_order_acquire);
                        if (done < last)
                            ++went_back;
                        if (done > expected.size() || std::memcmp(block.data(), expected.data(), done) != 0)
                            ++wrong;
                        last = done;
                        ++looks;
                    }
                });
                std::size_t count = convert_patch_script(block.data(), mode, &progress);
                ended.store(true);
                reader.join();
                ASSERT_TRUE(std::string(block.data(), count) == expected) << "bytes differ";
                EXPECT_EQ(wrong, 0U) << "bytes before the published end were not final, in " << looks << " looks";
                EXPECT_EQ(went_back, 0U);
                const std::size_t published = progress.done.load();
                EXPECT_LE(published, count);
                if (shape == bench::script_shape::lf_line_ends) {
                    EXPECT_EQ(published, 0U);
                } else if (shape != bench::script_shape::single_line) {
                    EXPECT_GT(published, 0U);
                }
            }
        }
    }
}

/*
** Scripts of every shape the generator makes, cut to whole lines below
** sizes over a window's length, so that their ends fall at every offset of a
** block: the last lines
** before the end, where a field or a search that runs into the next line
** (odd counts of digits, long fields) nears the end of the last window.
*/
TEST(convert_patch_script, every_shape_ending_at_each_offset_of_a_block)
{
    kernel_restorer restore;
    for (bench::script_shape shape : bench::all_shapes) {
        std::string last;
        for (std::size_t size = 3000; size < 3000 + window_blocks * block_size; ++size) {
            const std::string script = bench::make_patch_script(size, 5, shape);
            if (script == last)
                continue;
            last = script;
            SCOPED_TRACE(std::string(bench::shape_name(shape)) + ", " + std::to_string(script.size()) + " bytes");
            for (patch_mode mode : {patch_mode::apply, patch_mode::restore}) {
                const std::string expected = scan_script(script, mode).bytes;
                for (conversion_kernel k : kernels()) {
                    force_conversion_kernel(k);
                    ASSERT_TRUE(convert(script, mode) == expected) << "bytes differ, " << kernel_name(k);
                }
            }
        }
    }
}

/*
** Bytes that change how the kernels read, planted at every offset around
** the step by which the zero-free run grows (the zero byte ends the run
** there), over the end of the first window, where lookups and then quick
** lines stop being served from it (up to a line's length and a lookup's
** reach before its end), and around later multiples of a window: a zero
** byte, a CR, a blank, a colon and a lone LF, in a generated script.
*/
TEST(convert_patch_script, bytes_planted_around_run_steps_and_window_edges)
{
    kernel_restorer restore;
    const std::string script = bench::make_patch_script(20000, 7);
    constexpr std::size_t window = window_blocks * block_size;
    ASSERT_GT(script.size(), run_step + 72) << "the script reaches past the first run step";
    std::vector<std::size_t> places;
    for (std::size_t at = run_step - 72; at <= run_step + 72; ++at)
        places.push_back(at);
    for (std::size_t at = window - 160; at < window - 8; ++at)
        places.push_back(at);
    for (std::size_t edge = window; edge < run_step; edge += window)
        for (std::size_t at = edge - 8; at <= edge + 8; ++at)
            places.push_back(at);
    for (std::size_t at : places) {
        for (char planted : {'\0', '\r', ' ', ':', '\n'}) {
            std::string text = script;
            text[at] = planted;
            SCOPED_TRACE("byte " + std::to_string(static_cast<unsigned char>(planted)) + " at " + std::to_string(at));
            for (patch_mode mode : {patch_mode::apply, patch_mode::restore}) {
                const std::string expected = scan_script(text, mode).bytes;
                for (conversion_kernel k : kernels()) {
                    force_conversion_kernel(k);
                    ASSERT_TRUE(convert(text, mode) == expected) << "bytes differ, " << kernel_name(k);
                }
            }
        }
    }
}

TEST(convert_patch_script, output_stands_at_the_front_of_the_block)
{
    kernel_restorer restore;
    std::string script = "00001000: 0102 0304\r\n";
    for (conversion_kernel k : kernels()) {
        SCOPED_TRACE(kernel_name(k));
        force_conversion_kernel(k);
        test::exact_block block(script, script.size() + 4);
        ASSERT_EQ(convert_patch_script(block.data(), patch_mode::apply), 2U);
        EXPECT_EQ(test::hex(std::string(block.data(), 2)), "03 04");
        EXPECT_EQ(std::string(block.data() + 2, script.size() - 2), script.substr(2))
            << "bytes behind the output changed";
    }
}

TEST(hex_nibble, every_byte_value)
{
    const std::string digits = "0123456789ABCDEF";
    for (int c = 0; c < 256; ++c) {
        SCOPED_TRACE(c);
        std::size_t i = c == 0 ? std::string::npos : digits.find(static_cast<char>(c));
        EXPECT_EQ(hex_nibble(static_cast<unsigned char>(c)), i == std::string::npos ? 0 : static_cast<int>(i));
    }
}

/* Scripts whose prefixes end inside a location, inside each field, inside
** a comment, a block comment and a pragma, and after a lone CR. */
const std::string bound_scripts[] = {
    "00001000: 0102 0304\r\n00001002: 0506 0708\r\n",
    "#pragma disable old_equal_ff\r\n#pragma enable old_equal_ff\r\nx: 0102\r\n",
    "#pragma disable warn_no_old_on_apply\r\n00001000: 0304\r\n#pragma enable warn_no_old\r\ny: 01 02\r\n",
    "; note\r\n/* block * / */ x:0A0B 0C0D\r// y: 01\r\n",
    "00001000: 010 030\r\n\r\r\n:\r:: 1 2\r",
    "0000\0 01\0" "02 0304\r\n#\r\n/\r\n/*"s,
};

TEST(convert_patch_script, no_prefix_reads_past_four_slack_bytes)
{
    kernel_restorer restore;
    std::size_t most_past_end = 0;
    for (const std::string &script : bound_scripts) {
        for (std::size_t length = 0; length <= script.size(); ++length) {
            std::string prefix = script.substr(0, length);
            SCOPED_TRACE("\"" + prefix + "\"");
            for (patch_mode mode : {patch_mode::apply, patch_mode::restore}) {
                script_scan steps = scan_script(prefix, mode);
                for (conversion_kernel k : kernels()) {
                    force_conversion_kernel(k);
                    EXPECT_EQ(test::hex(convert(prefix, mode)), test::hex(steps.bytes)) << kernel_name(k);
                }
                ASSERT_LT(steps.highest_read, length + 4);
                if (steps.highest_read >= length)
                    most_past_end = std::max(most_past_end, steps.highest_read - length);
            }
        }
    }
    /* A script that ends inside a location, converted in apply mode, reads
    ** the fourth zero; the slack of four is all needed. */
    EXPECT_EQ(most_past_end, 3U);
    EXPECT_EQ(scan_script("0000", patch_mode::apply).highest_read, 4U + 3U);
}

} // namespace
