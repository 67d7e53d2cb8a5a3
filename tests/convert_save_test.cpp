/*
** dravik's conversion and save of a loaded script, in process: scripts on
** either side of overlap_from, in both modes, with threads and without
** (the writer beside the conversion cannot be had, and the run takes the
** plain way), give the output that the reference scanner gives, saved
** under its name over an earlier output, and nothing else in the
** directory; an output that cannot be made is not saved, with nothing
** left behind.
*/
#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "convert_save.h"
#include "script_gen.h"
#include "script_load.h"
#include "script_scan.h"
#include "side_work.h"
#include "support.h"
#include "trace_support.h"
#include "wholefile.h"

namespace {

/* Puts threads back for the later tests. */
struct threads_restorer {
    threads_restorer() = default;
    threads_restorer(const threads_restorer &) = delete;
    threads_restorer &operator=(const threads_restorer &) = delete;
    ~threads_restorer() { allow_threads(true); }
};

/* Load `script` and convert and save it as `output`. */
convert_saved convert_and_save_file(const std::string &script, const std::string &output, patch_mode mode)
{
    char *block = load_script(script.c_str());
    EXPECT_NE(block, nullptr);
    if (block == nullptr)
        return convert_saved::refused;
    convert_saved saved = convert_and_save(block, mode, script.c_str(), output.c_str());
    release_script(block);
    return saved;
}

TEST(convert_and_save, the_output_of_every_way)
{
    threads_restorer restore;
    slack_count = 4;
    const struct {
        std::size_t size;
        bool threads;
    } cases[] = {
        {overlap_from + (std::size_t{3} << 20), true},
        {overlap_from + (std::size_t{3} << 20), false},
        {overlap_from - 1, true},
        {std::size_t{200} << 10, true},
    };
    for (const auto &c : cases) {
        const std::string script = bench::make_patch_script(c.size, 11);
        for (patch_mode mode : {patch_mode::apply, patch_mode::restore}) {
            SCOPED_TRACE(std::to_string(script.size()) + " bytes, threads " + (c.threads ? "on" : "off") +
                         (mode == patch_mode::apply ? ", apply" : ", restore"));
            test::temp_dir dir;
            test::write_file(dir.path("s.vkp"), script);
            test::write_file(dir.path("s.bin"), "earlier");
            allow_threads(c.threads);
            EXPECT_EQ(convert_and_save_file(dir.path("s.vkp"), dir.path("s.bin"), mode), convert_saved::saved);
            allow_threads(true);
            EXPECT_TRUE(test::read_file(dir.path("s.bin")) == scan_script(script, mode).bytes) << "bytes differ";
            EXPECT_EQ(test::names_in(dir.root), (std::vector<std::string>{"s.bin", "s.vkp"}));
        }
    }
}

TEST(convert_and_save, an_output_that_cannot_be_made_is_not_saved)
{
    slack_count = 4;
    const std::string script = bench::make_patch_script(overlap_from + 1000, 12);
    test::temp_dir dir;
    test::write_file(dir.path("s.vkp"), script);
    EXPECT_EQ(convert_and_save_file(dir.path("s.vkp"), dir.path("missing/s.bin"), patch_mode::apply),
              convert_saved::not_saved);
    EXPECT_EQ(test::names_in(dir.root), (std::vector<std::string>{"s.vkp"}));
}

} // namespace
