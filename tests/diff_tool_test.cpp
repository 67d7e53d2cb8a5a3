/*
** dravik-diff from end to end.
**
** The scripts it makes are right by construction, and the other tools are
** the judges: over many generated image pairs (random changes, changes at
** the very start and end, runs longer than the width, runs a byte or two
** apart with and without joins, images that grow over erased bytes, the
** highest addresses) the built dravik-check finds nothing in any script,
** dravik-patch applies each to OLD and gives NEW byte for byte and undoes
** it on NEW and gives OLD, and dravik gives NEW's bytes of the lines in
** apply mode and OLD's in restore mode.  An image that grows is patched
** as OLD followed by the erased bytes, which is what the script takes it
** for.  Then the tool's own messages and statuses, exactly.
*/
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dravik_version.h"
#include "script_diff.h"
#include "support.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

struct pair_case {
    std::string old_bytes;
    std::string new_bytes;
    diff_options options;
};

std::string hex_address(std::uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(value));
    return text;
}

std::string random_bytes(std::mt19937 &rng, std::size_t count)
{
    std::string bytes(count, '\0');
    for (char &c : bytes)
        c = static_cast<char>(rng() & 0xFF);
    return bytes;
}

/* NEW as OLD with `runs` runs of random bytes, each at most `longest` long. */
std::string changed(std::mt19937 &rng, std::string bytes, int runs, std::size_t longest)
{
    for (int r = 0; r < runs && !bytes.empty(); ++r) {
        std::size_t at = rng() % bytes.size();
        std::size_t length = 1 + rng() % longest;
        for (std::size_t i = at; i < at + length && i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(rng() & 0xFF);
    }
    return bytes;
}

/* The pairs: every kind that the header comment names, a few hundred in
** all (fewer under Wine, where each run of a program is slow). */
std::vector<pair_case> generated_pairs()
{
    std::mt19937 rng(2024);
#if defined(_WIN32)
    const int rounds = 6;
#else
    const int rounds = 24;
#endif
    std::vector<pair_case> pairs;
    for (int round = 0; round < rounds; ++round) {
        diff_options o;
        o.width = 1 + rng() % 24;
        o.join = rng() % 4;
        o.header = round % 3 != 0;
        std::string old_bytes = random_bytes(rng, rng() % 300);
        /* Random changes. */
        pairs.push_back({old_bytes, changed(rng, old_bytes, static_cast<int>(rng() % 12), 40), o});
        /* The very first and last bytes, and runs at both ends as long as the
        ** width and one longer. */
        std::string ends = old_bytes.empty() ? std::string(3, '\0') : old_bytes;
        std::string ends_new = ends;
        ends_new[0] = static_cast<char>(ends[0] ^ 0x80);
        ends_new.back() = static_cast<char>(ends.back() ^ 0x01);
        pairs.push_back({ends, ends_new, o});
        std::string wide = random_bytes(rng, 4 * o.width + 8);
        std::string wide_new = wide;
        for (std::size_t i = 0; i < o.width + 1 && i < wide.size(); ++i) {
            wide_new[i] = static_cast<char>(~wide[i]);
            wide_new[wide.size() - 1 - i] = static_cast<char>(~wide[wide.size() - 1 - i]);
        }
        pairs.push_back({wide, wide_new, o});
        /* Every byte changed, across many widths. */
        std::string every = wide;
        for (char &b : every)
            b = static_cast<char>(~b);
        pairs.push_back({wide, every, o});
        /* Runs one, two or three bytes apart. */
        std::string apart(64, '\x10');
        std::string apart_new = apart;
        for (std::size_t i = rng() % 3; i < apart.size(); i += 2 + rng() % 3)
            apart_new[i] = '\x20';
        pairs.push_back({apart, apart_new, o});
        /* Growth over erased bytes: FF, 00 or any, with and without changes
        ** within OLD, with erased bytes among the new ones. */
        for (int erased : {0xFF, 0x00, static_cast<int>(rng() & 0xFF)}) {
            diff_options g = o;
            g.erased = erased;
            std::string tail = random_bytes(rng, 1 + rng() % 80);
            for (char &c : tail)
                if (rng() % 3 == 0)
                    c = static_cast<char>(erased);
            std::string grown = changed(rng, old_bytes, static_cast<int>(rng() % 3), 10) + tail;
            pairs.push_back({old_bytes, grown, g});
            pairs.push_back({old_bytes, old_bytes + tail, g});
        }
        /* The highest addresses, and those that cross 2^32. */
        for (std::uint64_t base : {0xFFFFFFFFFFFFF000ULL, 0xFFFFF800ULL}) {
            diff_options top = o;
            top.base = base;
            std::string image = random_bytes(rng, 4096);
            std::string image_new = changed(rng, image, 6, 30);
            image_new.back() = static_cast<char>(~image.back());
            image_new[2047] = static_cast<char>(~image[2047]);
            image_new[2048] = static_cast<char>(~image[2048]);
            pairs.push_back({image, image_new, top});
        }
    }
    /* A few large pairs. */
    for (int large = 0; large < 3; ++large) {
        diff_options o;
        o.join = static_cast<std::size_t>(large);
        o.erased = large == 2 ? 0xFF : -1;
        std::string image = random_bytes(rng, std::size_t{1} << 20);
        std::string image_new = changed(rng, image, 3000, 50);
        if (large == 2)
            image_new += changed(rng, std::string(std::size_t{1} << 18, '\xFF'), 500, 20);
        pairs.push_back({image, image_new, o});
    }
    /* A pair that the random changes left alike makes a script of its
    ** header alone, which converts to nothing and which the checks so
    ** refuse (no-bytes): the same images are a case of their own. */
    pairs.erase(std::remove_if(pairs.begin(), pairs.end(),
                               [](const pair_case &p) { return p.old_bytes == p.new_bytes; }),
                pairs.end());
    return pairs;
}

/* OLD as the script takes it: followed by erased bytes up to NEW's size. */
std::string padded(const pair_case &p)
{
    return p.old_bytes + std::string(p.new_bytes.size() - p.old_bytes.size(), static_cast<char>(p.options.erased));
}

/* The bytes of the offsets that the lines cover, from `image`: the
** changed offsets, runs parted by at most `join` unchanged bytes taken
** with the bytes between them. */
std::string covered(const std::string &old_bytes, const std::string &new_bytes, std::size_t join,
                    const std::string &image)
{
    std::string out;
    std::size_t last = 0;
    bool any = false;
    for (std::size_t i = 0; i < new_bytes.size(); ++i) {
        if (old_bytes[i] == new_bytes[i])
            continue;
        if (any && i - last - 1 <= join)
            out.append(image, last + 1, i - last - 1);
        out += image[i];
        last = i;
        any = true;
    }
    return out;
}

void append(void *context, const char *bytes, std::size_t count)
{
    static_cast<std::string *>(context)->append(bytes, count);
}

TEST(dravik_diff, scripts_are_right_by_construction)
{
    test::temp_dir dir;
    std::vector<pair_case> pairs = generated_pairs();
    std::vector<std::string> scripts;
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        const pair_case &p = pairs[k];
        std::string name = "p" + std::to_string(k);
        test::write_file(dir.path(name + ".old"), p.old_bytes);
        test::write_file(dir.path(name + ".new"), p.new_bytes);
        test::write_file(dir.path(name + ".img"), padded(p));
        std::vector<std::string> args = {name + ".old", name + ".new", "-o", name + ".vkp", "--width",
                                         std::to_string(p.options.width), "--join", std::to_string(p.options.join),
                                         "--base", hex_address(p.options.base)};
        if (!p.options.header)
            args.push_back("--no-header");
        if (p.options.erased >= 0)
            args.insert(args.end(), {"--erased", hex_address(static_cast<std::uint64_t>(p.options.erased))});
        /* The tool for a few, the library (the same maker) for the rest:
        ** each run of a program costs. */
        if (k % 8 == 0) {
            test::run_result made = test::run(DRAVIK_DIFF_BINARY, args, dir.root);
            ASSERT_EQ(made.status, 0) << made.err;
        } else {
            std::string text;
            diff_image a{name + ".old", reinterpret_cast<const unsigned char *>(p.old_bytes.data()),
                         p.old_bytes.size()};
            diff_image b{name + ".new", reinterpret_cast<const unsigned char *>(p.new_bytes.data()),
                         p.new_bytes.size()};
            make_script(a, b, p.options, append, &text);
            test::write_file(dir.path(name + ".vkp"), text);
        }
        scripts.push_back(name + ".vkp");
    }

    std::vector<std::string> check_args = {"-q"};
    check_args.insert(check_args.end(), scripts.begin(), scripts.end());
    test::run_result checked = test::run(DRAVIK_CHECK_BINARY, check_args, dir.root);
    EXPECT_EQ(checked.status, 0);
    EXPECT_EQ(checked.out, "");
    EXPECT_EQ(checked.err, "");

    std::vector<std::string> apply_args = scripts;
    ASSERT_EQ(test::run_dravik(apply_args, dir.root).status, 0);
    std::vector<std::string> applied;
    for (std::size_t k = 0; k < pairs.size(); ++k)
        applied.push_back(test::read_file(dir.path("p" + std::to_string(k) + ".bin")));
    std::vector<std::string> restore_args = {"0"};
    restore_args.insert(restore_args.end(), scripts.begin(), scripts.end());
    ASSERT_EQ(test::run_dravik(restore_args, dir.root).status, 0);

    for (std::size_t k = 0; k < pairs.size(); ++k) {
        const pair_case &p = pairs[k];
        std::string name = "p" + std::to_string(k);
        SCOPED_TRACE(name + " (" + std::to_string(p.old_bytes.size()) + " to " + std::to_string(p.new_bytes.size()) +
                     " bytes, width " + std::to_string(p.options.width) + ", join " + std::to_string(p.options.join) +
                     ", erased " + std::to_string(p.options.erased) + ", base " + hex_address(p.options.base) + ")");
        const std::string old_image = padded(p);
        EXPECT_EQ(applied[k], covered(old_image, p.new_bytes, p.options.join, p.new_bytes));
        EXPECT_EQ(test::read_file(dir.path(name + ".bin")), covered(old_image, p.new_bytes, p.options.join, old_image));

        const std::string base = hex_address(p.options.base);
        test::run_result forward =
            test::run(DRAVIK_PATCH_BINARY, {"--base", base, name + ".img", name + ".vkp", "-o", name + ".x"}, dir.root);
        EXPECT_EQ(forward.status, 0) << forward.err;
        EXPECT_TRUE(test::read_file(dir.path(name + ".x")) == p.new_bytes);
        test::run_result back =
            test::run(DRAVIK_PATCH_BINARY, {"-R", "--base", base, name + ".new", name + ".vkp", "-o", name + ".y"},
                      dir.root);
        EXPECT_EQ(back.status, 0) << back.err;
        EXPECT_TRUE(test::read_file(dir.path(name + ".y")) == old_image);
    }
}

struct message_case {
    const char *name;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
};

std::string hint(const std::string &message)
{
    return "dravik-diff: " + message + "\nTry 'dravik-diff --help' for more.\n";
}

TEST(dravik_diff, messages_and_statuses)
{
    test::temp_dir dir;
    test::write_file(dir.path("a.bin"), std::string("\x01\x02\x03\x04", 4));
    test::write_file(dir.path("b.bin"), std::string("\x01\x09\x03\x04", 4));
    test::write_file(dir.path("short.bin"), std::string("\x01\x02", 2));
    test::write_file(dir.path("long.bin"), std::string("\x01\x02\x03\x04\xFF\x07", 6));
    test::write_file(dir.path("ff.bin"), std::string("\x01\x02\x03\x04\xFF\xFF", 6));
    const std::string ab = "; made by dravik-diff from a.bin (4 bytes) to b.bin (4 bytes)\r\n00000001: 02 09\r\n";
    const message_case cases[] = {
        {"a script on standard output", {"a.bin", "b.bin"}, 0, ab, ""},
        {"no header, a base", {"--no-header", "--base", "0x129000", "a.bin", "b.bin"}, 0, "00129001: 02 09\r\n", ""},
        {"the same images", {"a.bin", "a.bin"}, 0,
         "; made by dravik-diff from a.bin (4 bytes) to a.bin (4 bytes)\r\n", "dravik-diff: a.bin and a.bin are the same\n"},
        {"NEW shorter", {"a.bin", "short.bin"}, 1, "",
         "dravik-diff: short.bin (2 bytes) is shorter than a.bin (4 bytes): a patch script cannot shorten an image; "
         "nothing written\n"},
        {"NEW longer", {"a.bin", "long.bin"}, 1, "",
         "dravik-diff: long.bin (6 bytes) is longer than a.bin (4 bytes): its last 2 bytes have no old bytes to "
         "check; --erased XX takes them as XX (FF for erased flash); nothing written\n"},
        {"NEW longer over erased FF", {"--no-header", "--erased", "FF", "a.bin", "long.bin"}, 0,
         "00000005: FF 07\r\n", ""},
        {"erased bytes alone", {"--no-header", "--erased", "ff", "a.bin", "ff.bin"}, 0, "",
         "dravik-diff: ff.bin is a.bin followed by FF bytes alone: nothing to patch\n"},
        {"past the highest address", {"--base", "FFFFFFFFFFFFFFFE", "a.bin", "b.bin"}, 2, "",
         "dravik-diff: with --base the last byte of b.bin would lie past the highest address, 0xFFFFFFFFFFFFFFFF; "
         "nothing written\n"},
        {"a missing image", {"a.bin", "none.bin"}, 2, "", "dravik-diff: cannot read none.bin: No such file or directory\n"},
        {"an unknown option", {"--frob", "a.bin", "b.bin"}, 2, "", hint("unknown option '--frob'")},
        {"one image", {"a.bin"}, 2, "", hint("two images are needed, OLD and NEW")},
        {"three images", {"a.bin", "b.bin", "a.bin"}, 2, "", hint("two images are needed, OLD and NEW")},
        {"a bad width", {"--width", "0", "a.bin", "b.bin"}, 2, "",
         hint("option '--width' takes a number of bytes from 1 to 65536, not '0'")},
        {"a bad join", {"--join=x", "a.bin", "b.bin"}, 2, "",
         hint("option '--join' takes a number of bytes from 0 to 4294967295, not 'x'")},
        {"a bad erased byte", {"--erased", "100", "a.bin", "b.bin"}, 2, "",
         hint("option '--erased' takes a byte in hexadecimal (00 to FF), not '100'")},
        {"a bad base", {"--base", "12G", "a.bin", "b.bin"}, 2, "",
         hint("option '--base' takes a hexadecimal address, not '12G'")},
        {"an empty output name", {"-o", "", "a.bin", "b.bin"}, 2, "", hint("option '-o' needs a file name")},
        {"--version", {"--version"}, 0, "dravik-diff " DRAVIK_VERSION "\n", ""},
    };
    for (const message_case &c : cases) {
        SCOPED_TRACE(c.name);
        test::run_result r = test::run(DRAVIK_DIFF_BINARY, c.args, dir.root);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    test::run_result help = test::run(DRAVIK_DIFF_BINARY, {"--help"}, dir.root);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: dravik-diff [options] OLD NEW\n", 0), 0u);
}

TEST(dravik_diff, output_file_all_or_nothing)
{
    test::temp_dir dir;
    test::write_file(dir.path("a.bin"), std::string("\x01\x02\x03\x04", 4));
    test::write_file(dir.path("b.bin"), std::string("\x01\x09\x03\x05", 4));
    test::write_file(dir.path("short.bin"), std::string("\x01", 1));
    test::run_result r = test::run(DRAVIK_DIFF_BINARY, {"-o", "s.vkp", "--no-header", "a.bin", "b.bin"}, dir.root);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "dravik-diff: wrote s.vkp (2 patch lines, 2 bytes changed)\n");
    EXPECT_EQ(test::read_file(dir.path("s.vkp")), "00000001: 02 09\r\n00000003: 04 05\r\n");
    /* A refused pair and a missing image leave the output as it was, and
    ** make none where there was none. */
    for (const char *other : {"short.bin", "none.bin"}) {
        SCOPED_TRACE(other);
        EXPECT_NE(test::run(DRAVIK_DIFF_BINARY, {"-o", "s.vkp", "a.bin", other}, dir.root).status, 0);
        EXPECT_EQ(test::read_file(dir.path("s.vkp")), "00000001: 02 09\r\n00000003: 04 05\r\n");
        EXPECT_NE(test::run(DRAVIK_DIFF_BINARY, {"-o", "t.vkp", "a.bin", other}, dir.root).status, 0);
        EXPECT_FALSE(test::exists(dir.path("t.vkp")));
    }
    /* An output in a directory that does not exist. */
    r = test::run(DRAVIK_DIFF_BINARY, {"-o", "no/s.vkp", "a.bin", "b.bin"}, dir.root);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("dravik-diff: cannot write no/s.vkp: no new file can be made beside it: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - 18), "; nothing written\n");
#ifndef _WIN32
    /* A name that cannot be resolved is told as the name's fault, with no
    ** link in it; a loop of links as the links'. */
    const std::string long_name = std::string(300, 'x') + ".vkp";
    r = test::run(DRAVIK_DIFF_BINARY, {"-o", long_name, "a.bin", "b.bin"}, dir.root);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "dravik-diff: cannot write " + long_name + ": its name cannot be resolved: " +
                         std::strerror(ENAMETOOLONG) + "; nothing written\n");
    ASSERT_EQ(symlink("loop2", dir.path("loop1").c_str()), 0);
    ASSERT_EQ(symlink("loop1", dir.path("loop2").c_str()), 0);
    r = test::run(DRAVIK_DIFF_BINARY, {"-o", "loop1", "a.bin", "b.bin"}, dir.root);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("dravik-diff: cannot write loop1: its symbolic links cannot be followed: ", 0), 0u) << r.err;
#endif
}

TEST(dravik_diff, images_that_cannot_be_read)
{
    test::temp_dir dir;
    test::write_file(dir.path("a.bin"), "x");
    test::run_result r = test::run(DRAVIK_DIFF_BINARY, {"-o", "s.vkp", ".", "a.bin"}, dir.root);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("dravik-diff: cannot read .: ", 0), 0u) << r.err;
    EXPECT_FALSE(test::exists(dir.path("s.vkp")));
}

} // namespace
